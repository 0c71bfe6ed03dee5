// zinth-provision's process: no core file first, then its terminal and signals, then the HTTP
// library, then the run itself.
#include <cstdio>
#include <string>
#include <exception>

#include "provision_cli/cli.h"
#include "provision_cli/terminal.h"
#include "provisioning/http_client.h"
#include "provisioning/process_guard.h"

namespace {

// EX_SOFTWARE: the program itself could not go on (no thread, no memory).
constexpr int kCouldNotStart = 70;

int could_not_start(const char* why) {
    // stdio, not the terminal: the terminal may be what failed.
    std::fprintf(stderr, "zinth-provision: could not start: %s\n", why);
    std::fflush(stderr);
    return kCouldNotStart;
}

int provision(int argc, char* argv[]) {
    int status = 0;
    int stop_signal = 0;
    {
        zinth::cli::Terminal terminal;
        zinth::cli::Io io{[&](std::size_t limit) { return terminal.read_line(limit); },
                          [&](const std::string& prompt, std::size_t limit) {
                              return terminal.read_secret(prompt, limit);
                          },
                          [&](const std::string& text) { return terminal.out(text); },
                          [&](const std::string& text) { return terminal.err(text); },
                          [&] { return terminal.interrupt_status(); }};
        if (const std::string why = zinth::http_setup_failure(); !why.empty()) {
            io.err("zinth-provision: " + why + "\n");
            return zinth::cli::kConnectionFailed;
        }
        status = zinth::cli::run(terminal.arguments(argc, argv), io, {}, terminal.interrupt());
        stop_signal = terminal.stop_signal();
    }
    return zinth::cli::end_process(status, stop_signal);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before the password can be read: no crash leaves a copy of it.
    zinth::keep_memory_private();
    // A thread that cannot start (a process limit) or no memory: a message and a status, not
    // an abort. Whatever threw, it threw before the next step, so nothing is sent after it.
    try {
        return provision(argc, argv);
    } catch (const std::exception& error) {
        return could_not_start(error.what());
    } catch (...) {
        return could_not_start("an unexpected error");
    }
}

// zinth-provision's process: its terminal and signals first, then the HTTP library, then the
// run itself.
#include "provision_cli/cli.h"
#include "provision_cli/terminal.h"
#include "provisioning/http_client.h"

int main(int argc, char* argv[]) {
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
        if (!zinth::initialise_http()) {
            io.err("zinth-provision: the HTTP library could not be set up\n");
            return zinth::cli::kConnectionFailed;
        }
        status = zinth::cli::run(terminal.arguments(argc, argv), io, {}, terminal.interrupt());
        stop_signal = terminal.stop_signal();
    }
    return zinth::cli::end_process(status, stop_signal);
}

#pragma once

// zinth-provision: the window's setup from a command line. Everything but the process's own
// streams and signals lives here, so that the tests run it on a device of their own.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "provision_cli/terminal.h"
#include "provisioning/endpoints.h"

namespace zinth::cli {

// Exit statuses, by outcome.
inline constexpr int kDelivered = 0;
inline constexpr int kNotFound = 2;
inline constexpr int kRefused = 3;
inline constexpr int kConnectionFailed = 4;
inline constexpr int kStillAnswering = 5;  // --count: a device set up did not go away
inline constexpr int kUsage = 64;
inline constexpr int kInterrupted = 130;  // Ctrl+C; other signals give 128 + their number

// The longest password line taken, in bytes.
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// Each exit status with the "outcome" of the --json object that goes with it (none for 70,
// which main() gives before any output). --help, the README and the manual page list these
// rows.
struct ExitStatus {
    int status;
    std::string_view outcome;
    std::string_view meaning;
};
inline constexpr std::array<ExitStatus, 12> kExitStatuses{{
    {kDelivered, "delivered", "the device took the settings (with --count: every device)"},
    {kNotFound, "device_not_found", "no device was found"},
    {kRefused, "device_refused", "the device refused the settings"},
    {kConnectionFailed, "connection_failed", "the connection to the device failed"},
    {kStillAnswering, "still_answering",
     "with --count: a device set up did not stop answering within --wait"},
    {kUsage, "usage_error", "a usage error or a malformed value; nothing was sent"},
    {kUsage, "missing_fields", "the password line was empty; nothing was sent"},
    {70, "", "could not start (a thread it needs, or memory, refused); nothing was sent"},
    {128 + 1, "interrupted", "ended by SIGHUP (not on Windows)"},
    {kInterrupted, "interrupted", "interrupted by Ctrl+C (SIGINT; Ctrl+Break on Windows)"},
    {128 + 3, "interrupted", "ended by SIGQUIT, Ctrl+\\ (not on Windows)"},
    {128 + 15, "interrupted", "ended by SIGTERM (not on Windows)"},
}};

// What the program reads and writes, as UTF-8.
struct Io {
    std::function<ReadResult(std::size_t limit)> read_line;
    std::function<ReadResult(const std::string& prompt, std::size_t limit)> read_secret;
    std::function<bool(const std::string&)> out;
    std::function<bool(const std::string&)> err;
    // The status to end with once the stop token has been requested.
    std::function<int()> interrupt_status = [] { return kInterrupted; };
};

// Runs zinth-provision with these arguments (the program's name left out). `stop` is what
// Ctrl+C requests: nothing is sent after it.
int run(const std::vector<std::string>& args, const Io& io, const DeviceEndpoints& endpoints,
        std::stop_token stop);

// Why a value cannot be sent as typed (a NUL, another control character, invalid UTF-8), or
// nothing when it can.
std::optional<std::string> value_fault(const std::string& text);

}  // namespace zinth::cli

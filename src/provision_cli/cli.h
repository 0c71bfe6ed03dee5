#pragma once

// zinth-provision: the window's setup from a command line. Everything but the process's own
// streams and signals lives here, so that the tests run it on a device of their own.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "provisioning/endpoints.h"

namespace zinth::cli {

// Exit statuses, by outcome.
inline constexpr int kDelivered = 0;
inline constexpr int kNotFound = 2;
inline constexpr int kRefused = 3;
inline constexpr int kConnectionFailed = 4;
inline constexpr int kUsage = 64;

// What the program reads and writes, as UTF-8.
struct Io {
    // One line of standard input, without its line ending; nothing at its end.
    std::function<std::optional<std::string>()> read_line;
    // One line at a prompt that does not echo what is typed; nothing when there is no
    // terminal to prompt on.
    std::function<std::optional<std::string>(const std::string& prompt)> read_secret;
    std::function<void(const std::string&)> out;
    std::function<void(const std::string&)> err;
};

// Runs zinth-provision with these arguments (the program's name left out). `stop` is what
// Ctrl+C requests: no POST starts after it.
int run(const std::vector<std::string>& args, const Io& io, const DeviceEndpoints& endpoints,
        std::stop_token stop);

// The text of a JSON string, quotes included.
std::string json_string(const std::string& text);

}  // namespace zinth::cli

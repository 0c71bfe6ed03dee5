#pragma once

// zinth-provision's options: one CLI11 table, which the parse, --help and the tests all read.

#include <chrono>
#include <string>
#include <vector>

namespace zinth::cli {

struct Options {
    std::string ssid, wallet, server;
    bool password_stdin = false;
    bool json = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    bool password_argument = false;     // --password was given: refused, never read
    std::string wait_text, count_text;  // as typed, once the table's checks have passed
    bool wait_given = false, count_given = false;
};

struct ParsedOptions {
    Options options;
    // The usage error, in our words, naming the option at fault and what it needs, or the
    // argument by its position; never an argument's text beyond a known option's name.
    std::string error;
    bool json = false;  // --json was among the arguments, even when they could not be read
};

ParsedOptions parse_options(const std::vector<std::string>& args);

// One option of the table as --help shows it.
struct OptionRow {
    std::vector<std::string> names;  // "-v", "--verbose"
    std::string value;               // "SSID", or empty for a flag
    std::string help;
    bool shown = true;  // in --help and the manual page; --password alone is not
};
std::vector<OptionRow> option_rows();

std::string help_text();

// What a value given to --wait and --count must be.
inline constexpr double kMaxWaitSeconds = 86400;
inline constexpr int kMaxCount = 10000;
inline constexpr const char* kWaitNeeds =
    "--wait needs a number of seconds above 0 and at most 86400";
inline constexpr const char* kCountNeeds = "--count needs a whole number from 1 to 10000";

}  // namespace zinth::cli

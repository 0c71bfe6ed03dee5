/*
 * Reads the command line by one table of options and makes the help from that same table.
 * parse_options() builds a Table, lets CLI11 fill its Options, and on failure looks for the reason
 * again itself, so that the message holds none of the values typed. option_rows() reads a fresh
 * Table back as plain rows, and help_text() lays them out between the fixed texts and the exit
 * statuses. An option added to the Table constructor thus reaches both the parser and the help.
 */
#include "provision_cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>

#include "provision_cli/cli.h"

namespace zinth::cli {

namespace {

// Not made from the table: an option that belongs in the usage line has to be added here by hand.
constexpr const char* kSynopsis =
    "Usage: zinth-provision --ssid SSID --wallet WALLET --server URL [--password-stdin]\n"
    "                       [-v] [--json] [--wait SECONDS [--count N]]\n"
    "Gives a ZINTH device on this computer's network its Wi-Fi network, wallet and server,\n"
    "as ZINTH Device Setup does.\n";

// The 1024 repeats kMaxPasswordBytes and has to change with it.
constexpr const char* kAfterOptions =
    "An option takes its value after a space or an equals sign (--ssid=Home), a value that\n"
    "begins with a dash only after the equals sign; -- ends the options.\n"
    "The values and the password may not hold control characters or invalid UTF-8, and the\n"
    "password line is at most 1024 bytes.\n"
    "\n"
    "The password is never taken as an argument: other users can read a process's arguments.\n";

// Checks that CLI11 has no ready validator for.
const CLI::Validator kWholeNumber{
    [](const std::string& text) {
        // Refuses signs, spaces and fractions. The range check used with it compares as floating
        // point and would let "2.5" through. The test for empty text is needed because all_of is
        // true of no characters.
        const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        return digits ? std::string{} : std::string{"not a whole number"};
    },
    "WHOLE NUMBER"};
const CLI::Validator kFiniteNumber{
    [](const std::string& text) {
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars accepts "inf" and "nan", and it stops quietly at the "s" of "5s"; the last
        // two tests refuse those.
        return error == std::errc{} && end == text.data() + text.size() && std::isfinite(value)
                   ? std::string{}
                   : std::string{"not a number"};
    },
    "NUMBER"};

// The table. CLI11 reads the arguments by it; the help and the messages are made from it.
// `fault` receives our words for the first value that fails a check.
struct Table {
    // The options write into the members below by reference and the checks capture `this`, so a
    // Table has to stay where it was built.
    CLI::App app{"zinth-provision"};
    Options o;
    std::string fault;
    std::string password_value;
    // These four point at options that `app` owns. They are kept because parse_options() asks
    // whether each one was given.
    CLI::Option* json = nullptr;
    CLI::Option* password = nullptr;
    CLI::Option* wait = nullptr;
    CLI::Option* count = nullptr;

    // A check that, when the value fails it, says what the option needs.
    CLI::Validator needs(const std::string& words, const CLI::Validator& check) {
        // `words` and `check` are captured by copy, since the check runs during parsing, long
        // after needs() has returned.
        return CLI::Validator{[this, words, check](std::string& value) {
                                  // A CLI11 validator may rewrite the text it is given; working on
                                  // a copy leaves the option's value as typed.
                                  std::string copy = value;
                                  std::string why = check(copy);
                                  // Keeps the first failure, so a bad --wait and a bad --count
                                  // together do not overwrite each other's words.
                                  if (!why.empty() && fault.empty()) {
                                      fault = words;
                                  }
                                  return why;
                              },
                              ""};  // --help says what the value must be in its own words
    }

    // The order in which options are added here is the order in which the help lists them.
    Table() {
        app.set_help_flag();
        // An option given no value (the next argument is an option, or there is none) gets
        // an empty one, which the checks of the values refuse by name.
        const auto value = [this](const char* name, std::string& into, const char* type,
                                  const char* help) {
            // Accepting zero values is what lets a bare "--ssid" through the parser to the later
            // checks.
            return app.add_option(name, into, help)->type_name(type)->expected(0, 1);
        };
        value("--ssid", o.ssid, "SSID", "the Wi-Fi network the device is to join");
        value("--wallet", o.wallet, "WALLET", "the wallet ID");
        value("--server", o.server, "URL", "the server URL");
        app.add_flag("--password-stdin", o.password_stdin,
                     "read the network's password as one line of standard input; without it,\n"
                     "the password is asked for on the terminal");
        app.add_flag("-v,--verbose", o.verbose,
                     "print each step of the send to stderr as it is taken, one line each with\n"
                     "its time in ms: the computer's networks, each probe, each reply and\n"
                     "whether it was taken, the fallback address tried or why not, the\n"
                     "device's answer; never a value typed");
        json = app.add_flag("--json", o.json,
                            "print one JSON object per device, as the JSON Schema\n"
                            "zinth-provision.schema.json describes: outcome, title, message,\n"
                            "address exactly when a device was found, and \"steps\", each step\n"
                            "as an object with \"t_ms\", \"step\" and its fields; a usage error\n"
                            "too is one object");
        // The checks are joined with &, so all of them have to pass: a finite number, above 0, and
        // no more than kMaxWaitSeconds. Any failure gives the same words, kWaitNeeds.
        wait = value("--wait", o.wait_text, "SECONDS",
                     "look for a device until one answers or SECONDS have passed (more than 0,\n"
                     "at most 86400), so that a script can wait while the computer joins the\n"
                     "next device's network; the steps then hold the first round of discovery\n"
                     "whole, and a later round only when it differs from the one before (at\n"
                     "most 20), counting those left out")
                   ->check(needs(kWaitNeeds, kFiniteNumber & CLI::PositiveNumber &
                                                 CLI::Range(0.0, kMaxWaitSeconds)));
        count = value("--count", o.count_text, "N",
                      "with --wait: set up N devices one after another; after each, wait (again\n"
                      "at most SECONDS) until it stops answering, then look for the next; stops\n"
                      "at the first that is not set up")
                    ->check(needs(kCountNeeds,
                                  kWholeNumber & CLI::Range(1.0, static_cast<double>(kMaxCount))));
        app.add_flag("-h,--help", o.help, "show this help");
        app.add_flag("-V,--version", o.version, "show the version");
        // Known so that it is refused by name, and not shown: the password is no argument.
        password = value("--password", password_value, "PASSWORD", "")->group("");
    }

    // Takes the name with its dashes, "--ssid" or "-v", and gives null when the table has no such
    // option.
    const CLI::Option* find(const std::string& name) const { return app.get_option_no_throw(name); }
    static bool is_flag(const CLI::Option* option) { return option->get_items_expected_max() == 0; }

    // Whether CLI11 reads this argument as an option rather than a value.
    static bool looks_like_option(const std::string& a) {
        // A dash followed by a digit counts as a value, so "--wait -5" is refused for its number
        // and not as a missing value. A lone "-" is a value too.
        return a.size() > 1 && a[0] == '-' && std::isdigit(static_cast<unsigned char>(a[1])) == 0;
    }

    // The first argument that is no use of the table, in our words: its position and, when it
    // begins with a known option, that option. Empty when every argument is one.
    std::string argument_at_fault(const std::vector<std::string>& args) const {
        // Walks the arguments afresh, independently of how far CLI11 got. Positions are counted
        // from 1, the program's name left out.
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            const std::string at = "argument " + std::to_string(i + 1) + ": ";
            if (a == "--") {
                return i + 1 < args.size()
                           ? "argument " + std::to_string(i + 2) + ": nothing is taken after --"
                           : std::string{};
            }
            if (a.rfind("--", 0) == 0) {
                const std::string name = a.substr(0, a.find('='));
                const CLI::Option* option = find(name);
                if (option == nullptr) {
                    // The name itself is not repeated, since a value may have been typed straight
                    // onto it; only the part that matches a known option is shown.
                    return at + "unknown option" + beginning(name);
                }
                // Catches a flag with an equals sign, such as "--json=1".
                if (is_flag(option) && name != a) {
                    return at + name + " takes no value";
                }
                if (!is_flag(option) && name == a) {
                    // With "--ssid --wallet W" the next argument is an option, so the message is
                    // "--ssid needs a value" and the wallet is not taken for the network.
                    if (i + 1 == args.size() || looks_like_option(args[i + 1]) ||
                        args[i + 1] == "--") {
                        return name + " needs a value";  // (one that begins with a dash: --x=-y)
                    }
                    // Without this step the value would be examined as an argument of its own and
                    // reported as a stray word.
                    ++i;  // its value
                }
                continue;
            }
            if (looks_like_option(a)) {
                // Short flags, alone or run together ("-vh").
                const bool flags = std::all_of(a.begin() + 1, a.end(), [this](char c) {
                    const CLI::Option* option = find(std::string{'-', c});
                    return option != nullptr && is_flag(option);
                });
                if (!flags) {
                    // Shows at most the first letter: "-pSecret" is reported as beginning with -p.
                    // A byte of 0x80 or above is left out, since alone it would be a broken piece
                    // of a UTF-8 character.
                    const auto first = static_cast<unsigned char>(a[1]);
                    return at + "unknown option" +
                           (std::isalnum(first) != 0 && first < 0x80
                                ? " beginning with -" + std::string(1, a[1])
                                : std::string{});
                }
                continue;
            }
            // Gives the position and not the word, which may be a value that lost its option.
            return at + "not an option, nor the value of one";
        }
        return {};
    }

    // " beginning with --password" for "--passwordhunter2": the longest known option that
    // the name begins with.
    std::string beginning(const std::string& name) const {
        // The longest match matters where one name begins another: "--password-stdinx" begins with
        // both --password and --password-stdin, and the second is reported.
        std::string longest;
        for (const CLI::Option* option : app.get_options()) {
            for (const std::string& lname : option->get_lnames()) {
                const std::string known = "--" + lname;
                if (name.rfind(known, 0) == 0 && known.size() > longest.size()) {
                    longest = known;
                }
            }
        }
        return longest.empty() ? std::string{} : " beginning with " + longest;
    }

    std::string given_twice() const {
        for (const CLI::Option* option : app.get_options()) {
            // Flags are passed over, so a repeated flag such as "-v -v" is not reported here.
            if (!is_flag(option) && option->count() > 1) {
                return option->get_name() + " was given twice";
            }
        }
        return {};
    }
};

}  // namespace

// Reports a bad command line through `error` and not by an exception. When `error` is set the
// options may be filled only in part.
ParsedOptions parse_options(const std::vector<std::string>& args) {
    Table table;
    ParsedOptions parsed;
    try {
        table.app.parse(
            std::vector<std::string>(args.rbegin(), args.rend()));  // CLI11 reads from the back
    } catch (const CLI::ParseError&) {
        // CLI11's own words are never shown: they repeat what was typed.
        std::string why = table.argument_at_fault(args);
        // The reasons are tried from the most specific place to the least: an argument that does
        // not fit the table, an option given twice, then a value that failed its check. The
        // general sentence remains for anything else.
        if (why.empty()) {
            why = table.given_twice();
        }
        if (why.empty()) {
            why = table.fault;
        }
        parsed.error = why.empty() ? "the arguments could not be read" : why;
    }
    // Taken from the option's count and not from the bound variable, which a failed parse may
    // leave unwritten; the caller can then learn of --json even when there is an error.
    parsed.json = table.json->count() > 0;
    // Replaces whatever error was found before, so that a password on the command line is what the
    // user hears about first.
    if (table.password->count() > 0) {
        parsed.error = "the password is not taken as an argument: use --password-stdin";
    }
    parsed.options = table.o;
    // Tells "--wait" without a value from no --wait at all; the text is empty in both cases.
    parsed.options.wait_given = table.wait->count() > 0;
    parsed.options.count_given = table.count->count() > 0;
    return parsed;
}

// The rows hold copies of the strings, so they remain valid after the table is gone.
std::vector<OptionRow> option_rows() {
    const Table table;
    std::vector<OptionRow> rows;
    for (const CLI::Option* option : table.app.get_options()) {
        OptionRow row;
        // Short names come first, which gives "-v, --verbose" in the help.
        for (const std::string& s : option->get_snames()) {
            row.names.push_back("-" + s);
        }
        for (const std::string& l : option->get_lnames()) {
            row.names.push_back("--" + l);
        }
        // A flag's row keeps an empty `value`, by which help_text() knows to print no placeholder
        // after the name.
        if (!Table::is_flag(option)) {
            row.value = option->get_type_name();
        }
        row.help = option->get_description();
        row.shown = !option->get_group().empty();  // CLI11's way of hiding an option
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string help_text() {
    std::string text = std::string{kSynopsis} + "\n";
    for (const OptionRow& row : option_rows()) {
        if (!row.shown) {
            continue;
        }
        std::string names;
        for (const std::string& name : row.names) {
            names += (names.empty() ? "" : ", ") + name;
        }
        if (!row.value.empty()) {
            names += " " + row.value;
        }
        std::string left = "  " + names;
        // Descriptions start at column 22, or two spaces after a longer name: "  --ssid SSID" has
        // 13 characters and is padded with 9.
        left.resize(std::max<std::size_t>(left.size() + 2, 22), ' ');
        std::size_t from = 0;
        // Each line break in a description starts a new output line. The names stand on the first;
        // after it `left` is 22 spaces, so the rest lines up below. The piece after the last break
        // is added once the loop ends.
        for (std::size_t to; (to = row.help.find('\n', from)) != std::string::npos; from = to + 1) {
            text += left + row.help.substr(from, to - from) + "\n";
            left.assign(22, ' ');
        }
        text += left + row.help.substr(from) + "\n";
    }
    text += kAfterOptions;
    text += "\nExit status: the --json outcome that goes with it, and what it means:\n";
    for (const ExitStatus& row : kExitStatuses) {
        std::string line = "  " + std::to_string(row.status);
        // Statuses are padded to 7 characters, so outcomes of one-digit and three-digit statuses
        // start in the same column.
        line.resize(7, ' ');
        // A status without a JSON outcome, such as 70, shows a dash.
        line += row.outcome.empty() ? "-" : row.outcome;
        // The longest outcome, "connection_failed", ends at 7 + 17 = 24, so two spaces bring the
        // meanings to column 26. A longer one would push its own meaning to the right instead of
        // being cut.
        line.resize(std::max<std::size_t>(line.size() + 2, 26), ' ');
        text += line + std::string{row.meaning} + "\n";
    }
    return text;
}

}  // namespace zinth::cli

/*
 * Takes a command line through to an exit status: it checks the options, reads the password, sends
 * the settings and reports what came of it. run() drives the sequence and stops at the first step
 * that fails, so nothing is sent until the options and the password have passed. Report words the
 * results as text or as JSON lines, and value_fault() vets both the option values and the
 * password. With a device count, run() repeats send, report and wait-until-gone for one device
 * after another, sharing one password and one stop token.
 */
#include "provision_cli/cli.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>

#include "provisioning/send.h"

namespace zinth::cli {

namespace {

using Json = nlohmann::ordered_json;

// Written by hand, so the limits and statuses in it repeat what is set elsewhere: 1024 is
// kMaxPasswordBytes, 86400 is the upper bound run() tests, and the exit statuses are the constants
// of cli.h. A change to one of those needs a change here.
constexpr const char* kUsageText =
    "Usage: zinth-provision --ssid SSID --wallet WALLET --server URL [--password-stdin]\n"
    "                       [-v] [--json] [--wait SECONDS [--count N]]\n"
    "Gives a ZINTH device on this computer's network its Wi-Fi network, wallet and server,\n"
    "as ZINTH Device Setup does.\n"
    "\n"
    "  --ssid SSID         the Wi-Fi network the device is to join\n"
    "  --wallet WALLET     the wallet ID\n"
    "  --server URL        the server URL\n"
    "  --password-stdin    read the network's password as one line of standard input;\n"
    "                      without it, the password is asked for on the terminal\n"
    "  -v, --verbose       print each step of the send to stderr as it is taken, one line\n"
    "                      each with its time in ms: the computer's networks, each probe,\n"
    "                      each reply and whether it was taken, the fallback address tried\n"
    "                      or why not, the device's answer; never a value typed\n"
    "  --json              print one JSON object per device: outcome, title, message,\n"
    "                      address, and \"steps\", those steps as objects with \"t_ms\",\n"
    "                      \"step\" and the step's fields; \"interrupted\" with \"sent\"\n"
    "                      after Ctrl+C\n"
    "  --wait SECONDS      look for a device until one answers or SECONDS have passed\n"
    "                      (more than 0, at most 86400), so that a script can wait while the\n"
    "                      computer joins the next device's network; the steps then hold the\n"
    "                      first round of discovery whole, and a later round only when it\n"
    "                      differs from the one before (at most 20), counting those left out\n"
    "  --count N           with --wait: set up N devices one after another; after each, wait\n"
    "                      (again at most SECONDS) until it stops answering, then look for\n"
    "                      the next; stops at the first that is not set up\n"
    "  -h, --help          show this help\n"
    "  -V, --version       show the version\n"
    "An option takes its value after a space or an equals sign (--ssid=Home); -- ends\n"
    "the options.\n"
    "The values and the password may not hold control characters or invalid UTF-8, and the\n"
    "password line is at most 1024 bytes.\n"
    "\n"
    "The password is never taken as an argument: other users can read a process's arguments.\n"
    "\n"
    "Exit status:\n"
    "  0    delivered (with --count: to every device)\n"
    "  2    device not found\n"
    "  3    refused by the device\n"
    "  4    connection failed\n"
    "  5    with --count: a device set up did not stop answering within --wait\n"
    "  64   a usage error, an empty or malformed value, or no password\n"
    "  129  ended by SIGHUP (not on Windows)\n"
    "  130  interrupted by Ctrl+C (SIGINT; Ctrl+Break on Windows)\n"
    "  131  ended by SIGQUIT, Ctrl+\\ (not on Windows)\n"
    "  143  ended by SIGTERM (not on Windows)\n";

constexpr const char* kVersion = "zinth-provision 0.1.0\n";

// The switch has no default, so that a compiler can warn when an outcome is added without a
// status. The return after it covers a value outside the enumerators.
int status_of(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::delivered:
            return kDelivered;
        case OutcomeKind::device_not_found:
            return kNotFound;
        case OutcomeKind::device_refused:
            return kRefused;
        // Counts as a usage error (64): a needed value was empty, which is a fault of the input
        // and not of the device.
        case OutcomeKind::missing_fields:
            return kUsage;
        case OutcomeKind::connection_failed:
            return kConnectionFailed;
    }
    return kConnectionFailed;
}

// What run() works from once the arguments are parsed. The wait and the count are filled in after
// their text has been checked, so until then they hold the zeros that stand for an option not
// given.
struct Options {
    std::string ssid, wallet, server;
    bool password_stdin = false;
    bool json = false;
    bool verbose = false;
    std::chrono::milliseconds wait{0};
    int count = 0;  // 0: no --count, one device
};

// Length of the UTF-8 sequence that starts with `lead`, 0 when it cannot start one.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start an overlong form
    // of an ASCII character, so two-byte leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    // 0xF5 and above would encode code points past 0x10FFFF. 0xF4 can still do so with a high
    // second byte, which value_fault() finds after decoding.
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// What the run prints: text for people, or one JSON object per line.
class Report {
  public:
    // Keeps a reference to `io`, which must outlive the report. A count of 0 leaves out the device
    // numbering, in text and in JSON alike.
    Report(const Io& io, bool json, int count) : io_(io), json_(json), count_(count) {}

    // Prints the end of one send. JSON goes to standard output whatever the outcome, while text
    // goes there for a delivery and to stderr otherwise.
    void outcome(int device, const SendReport& sent) {
        if (json_) {
            Json line = start(device);
            line["outcome"] = outcome_name(sent.outcome.kind);
            line["title"] = sent.outcome.title;
            line["message"] = sent.outcome.message;
            // The key is left out when there is no address, rather than printed as null.
            if (sent.address) {
                line["address"] = *sent.address;
            }
            line["steps"] = steps(sent.outcome.record);
            print(true, line);
        } else if (count_ > 0) {
            // With a count each device gets a single line of text, so the line breaks inside the
            // message become spaces.
            std::string message = sent.outcome.message;
            std::replace(message.begin(), message.end(), '\n', ' ');
            text(sent.outcome.kind == OutcomeKind::delivered,
                 prefix(device) + sent.outcome.title + ": " + message + "\n");
        } else {
            text(sent.outcome.kind == OutcomeKind::delivered,
                 sent.outcome.title + "\n" + sent.outcome.message + "\n");
        }
    }

    // `record` is null when the interruption came outside a send, at the password or between two
    // devices; the JSON object then has no "steps" at all, which differs from an empty list.
    void interrupted(int device, bool sent, const SendRecord* record = nullptr) {
        const std::string message = sent ? "interrupted; the device may have received the settings"
                                         : "interrupted; nothing was sent";
        if (json_) {
            Json line = start(device);
            line["outcome"] = "interrupted";
            line["sent"] = sent;
            line["message"] = message;
            if (record != nullptr) {
                line["steps"] = steps(*record);
            }
            print(true, line);
        } else {
            io_.err("zinth-provision: " + prefix(device) + message + "\n");
        }
    }

    // Reports the device just set up, not the one that was to follow. Without an address the
    // sentence falls back to "its address" and the JSON key is left out.
    void still_answering(int device, const DeviceAddress& address, std::chrono::milliseconds wait) {
        const std::string message = "the device set up at " + address.value_or("its address") +
                                    " still answers after " + seconds(wait) +
                                    " s; it has not reset, so the next device cannot be told apart";
        if (json_) {
            Json line = start(device);
            line["outcome"] = "still_answering";
            line["message"] = message;
            if (address) {
                line["address"] = *address;
            }
            print(true, line);
        } else {
            io_.err("zinth-provision: " + prefix(device) + message + "\n");
        }
    }

    // One step as --verbose prints it, as it is taken.
    void step(int device, const SendStep& taken) {
        // Goes to stderr with JSON output too, so that standard output holds nothing but the JSON
        // lines.
        io_.err(prefix(device) + step_line(taken) + "\n");
    }

  private:
    static Json steps(const SendRecord& record) {
        // Created as an array so that a record without steps prints as [] and not as null.
        Json list = Json::array();
        for (const SendStep& s : record.steps) {
            Json object = Json::object();
            object["t_ms"] = s.at.count();
            for (const StepField& field : step_fields(s.detail)) {
                // A step's fields arrive as text with a type beside it; the type decides whether
                // the JSON value is a string, a number or a boolean.
                switch (field.type) {
                    case StepField::Type::text:
                        object[field.key] = field.value;
                        break;
                    case StepField::Type::number:
                        // std::stoll throws when the text does not begin with an integer, so a
                        // field marked as a number must hold one.
                        object[field.key] = std::stoll(field.value);
                        break;
                    case StepField::Type::boolean:
                        object[field.key] = field.value == "true";
                        break;
                }
            }
            list.push_back(std::move(object));
        }
        return list;
    }

    // Writes milliseconds as seconds without trailing zeros: 60000 gives "60", 1500 gives "1.5".
    static std::string seconds(std::chrono::milliseconds wait) {
        std::string text = std::to_string(wait.count() / 1000);
        if (const auto ms = wait.count() % 1000; ms != 0) {
            // Adding 1000 keeps the leading zeros: for 1050 ms the remainder 50 becomes "1050",
            // then "050", then "05", and the result is "1.05". The remainder is not 0 here, so
            // there is a digit at which the trimming stops.
            std::string part = std::to_string(1000 + ms).substr(1);
            part.erase(part.find_last_not_of('0') + 1);
            text += "." + part;
        }
        return text;
    }

    std::string prefix(int device) const {
        return count_ > 0
                   ? "device " + std::to_string(device) + " of " + std::to_string(count_) + ": "
                   : std::string{};
    }

    // The keys shared by the JSON objects of a run. The JSON type keeps insertion order, so these
    // come first and the callers' keys follow in the order they are set.
    Json start(int device) const {
        Json line = Json::object();
        if (count_ > 0) {
            line["device"] = device;
            line["count"] = count_;
        }
        return line;
    }

    void print(bool to_out, const Json& line) {
        // An indent of -1 keeps the object on one line, and text outside ASCII is written as it
        // is. Bytes that are not valid UTF-8, as a device's answer might hold, are replaced
        // instead of making dump() throw.
        text(to_out, line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
    }

    // The outcome goes to standard output when it is a success or JSON, else to stderr. When
    // it cannot be written the run goes on: its exit status still says what the device did.
    void text(bool to_out, const std::string& words) {
        if (to_out) {
            // Each outcome is still tried after a failure, but the failure is reported once per
            // run, not once per device.
            if (!io_.out(words) && !out_failed_) {
                out_failed_ = true;
                io_.err("zinth-provision: the outcome could not be written to standard output\n");
            }
        } else {
            io_.err(words);
        }
    }

    const Io& io_;
    bool json_;
    int count_;
    bool out_failed_ = false;
};

}  // namespace

std::optional<std::string> value_fault(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequence_length(lead);
        // The second test refuses a sequence cut off by the end of the text, and keeps the loop
        // below from reading past it.
        if (length == 0 || i + length > text.size()) {
            return "is not valid UTF-8";
        }
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For C3 A9 the lead gives 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9.
        char32_t code = length == 1 ? lead : lead & (0x7FU >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0U) != 0x80U) {
                return "is not valid UTF-8";
            }
            code = (code << 6U) | (next & 0x3FU);
        }
        // Overlong forms, UTF-16 surrogates and code points past Unicode's end.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return "is not valid UTF-8";
        }
        // Tested before the other control characters, which include 0, so that a NUL gets its own
        // message.
        if (code == 0) {
            return "holds a NUL byte";
        }
        // The second range covers DEL and the controls up to 0x9F. The latter take two bytes in
        // UTF-8, so they show up only in the decoded code.
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
            return "holds a control character";
        }
        i += length;
    }
    return std::nullopt;
}

namespace {

// "unknown option --colour", "unknown options --colour, -x", or, for stray words alone, a
// sentence that does not repeat them.
std::string unknown_options(const std::vector<std::string>& args) {
    // The options whose next argument is a value and must be passed over, or a value that begins
    // with a dash would be named as an unknown option.
    static const std::set<std::string> with_value{"--ssid", "--wallet", "--server", "--wait",
                                                  "--count", "--password"};
    static const std::set<std::string> flags{"--password-stdin", "--json", "-h", "--help",
                                             "-V", "--version"};
    std::string unknown;
    int named = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            break;
        }
        // Cut at the equals sign, so that "--colour=red" is named as "--colour" and the value is
        // not printed.
        const std::string name = a.substr(0, a.find('='));
        if (with_value.count(name) > 0) {
            // "--ssid Home" uses up two arguments, "--ssid=Home" one.
            i += name == a ? 1U : 0U;  // its value follows it
        } else if (a.size() > 1 && a[0] == '-' && flags.count(a) == 0) {
            unknown += (named++ == 0 ? "" : ", ") + name;
        }
    }
    if (named == 0) {
        return "unexpected arguments: every value follows the option it belongs to";
    }
    return (named == 1 ? "unknown option " : "unknown options ") + unknown;
}

}  // namespace

// Returns the exit status. The order is fixed: options first, so that nobody is asked for a
// password that a usage error would waste; then the password; then the sends.
int run(const std::vector<std::string>& args, const Io& io, const DeviceEndpoints& endpoints,
        std::stop_token stop) {
    // Ends the run from wherever it is called: it prints the reason with a pointer to --help and
    // gives the status for the caller to return.
    const auto usage = [&](const std::string& why) {
        io.err("zinth-provision: " + why + "\nTry 'zinth-provision --help'.\n");
        return kUsage;
    };

    // An option with an empty value after its equals sign ("--ssid=$SSID" with SSID unset)
    // would take the next argument for its value; it is refused as empty instead.
    for (const std::string& a : args) {
        // What follows -- is no option, so "--ssid=" after it is not looked at here.
        if (a == "--") {
            break;
        }
        for (const char* name : {"--ssid", "--wallet", "--server", "--wait", "--count"}) {
            if (a == std::string{name} + "=") {
                return usage(std::string{name} + " is empty");
            }
        }
    }

    Options o;
    // The two numbers are taken as text so that their syntax and range are checked below and
    // refused in this program's words.
    std::string wait_text;
    std::string count_text;
    std::string password_argument;
    bool help = false;
    bool version = false;
    CLI::App app{"zinth-provision"};
    // Called without a name, this removes CLI11's built-in help option. -h then becomes an
    // ordinary flag, and the help is printed below through `io`.
    app.set_help_flag();
    auto* ssid = app.add_option("--ssid", o.ssid);
    auto* wallet = app.add_option("--wallet", o.wallet);
    auto* server = app.add_option("--server", o.server);
    auto* wait = app.add_option("--wait", wait_text);
    auto* count = app.add_option("--count", count_text);
    // Registered so that CLI11 recognises it and its use can be refused with advice, on whichever
    // path parsing ends.
    auto* password = app.add_option("--password", password_argument);
    app.add_flag("--password-stdin", o.password_stdin);
    app.add_flag("--json", o.json);
    app.add_flag("-v,--verbose", o.verbose);
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    try {
        // CLI11 takes the arguments of a vector from its back, so they are handed over in reverse.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        // ExtrasError is a kind of ParseError, so its handler has to stand first. A password
        // argument outranks the other complaints in both handlers.
        if (password->count() > 0) {
            return usage("the password is not taken as an argument: use --password-stdin");
        }
        // Only the unknown options are named: a word after a mistyped option may be the
        // password that was meant for it.
        return usage(unknown_options(args));
    } catch (const CLI::ParseError& error) {
        if (password->count() > 0) {
            return usage("the password is not taken as an argument: use --password-stdin");
        }
        return usage(error.what());
    }
    // Comes before the test for missing options, so that --help works alone. It also comes before
    // --version, so help is printed when both are given.
    if (help) {
        io.out(kUsageText);
        return 0;
    }
    if (version) {
        io.out(kVersion);
        return 0;
    }
    if (password->count() > 0) {
        return usage("the password is not taken as an argument: use --password-stdin");
    }
    std::string missing;
    // Collects the names before refusing, so one message covers them: "missing --ssid, --server".
    for (const auto* option : {ssid, wallet, server}) {
        if (option->count() == 0) {
            missing += (missing.empty() ? "" : ", ") + option->get_name();
        }
    }
    if (!missing.empty()) {
        return usage("missing " + missing);
    }
    for (const auto& [name, value] :
         {std::pair{"--ssid", &o.ssid}, std::pair{"--wallet", &o.wallet},
          std::pair{"--server", &o.server}}) {
        if (value->empty()) {
            return usage(std::string{name} + " is empty");
        }
        if (auto fault = value_fault(*value)) {
            return usage(std::string{name} + " " + *fault);
        }
    }
    if (wait->count() > 0) {
        double seconds = 0;
        const char* end = wait_text.data() + wait_text.size();
        const auto [last, error] = std::from_chars(wait_text.data(), end, seconds);
        // from_chars stops at the first character it cannot use, so "5s" is caught by `last !=
        // end`. It also accepts "inf" and "nan"; a NaN would pass both range comparisons, hence
        // the test for a finite number.
        if (error != std::errc{} || last != end || !std::isfinite(seconds) || seconds <= 0 ||
            seconds > 86400) {
            return usage("--wait takes a number of seconds above 0 and at most 86400, not '" +
                         wait_text + "'");
        }
        // Rounds up so that a small wait does not turn into 0, the value for no --wait: 0.0004 s
        // becomes 1 ms.
        o.wait =
            std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    }
    if (count->count() > 0) {
        const char* end = count_text.data() + count_text.size();
        const auto [last, error] = std::from_chars(count_text.data(), end, o.count);
        if (error != std::errc{} || last != end || count_text.empty() || o.count < 1 ||
            o.count > kMaxCount) {
            return usage("--count takes a number of devices from 1 to " +
                         std::to_string(kMaxCount));
        }
        if (wait->count() == 0) {
            return usage("--count needs --wait, the time to look for each device");
        }
    }

    // Made after the count is known, because the report copies it and numbers its lines by it.
    Report report{io, o.json, o.count};
    const ReadResult line =
        o.password_stdin ? io.read_line(kMaxPasswordBytes)
                         : io.read_secret("Password for " + o.ssid + ": ", kMaxPasswordBytes);
    switch (line.end) {
        case ReadEnd::line:
            break;
        case ReadEnd::interrupted:
            // Nothing has been sent at this point, so the interruption is reported for the first
            // device.
            report.interrupted(1, false);
            return io.interrupt_status();
        case ReadEnd::end_of_input:
            return usage(o.password_stdin ? "no password on standard input"
                                          : "no password was typed (end of input)");
        case ReadEnd::too_long:
            return usage("the password is longer than " + std::to_string(kMaxPasswordBytes) +
                         " bytes");
        case ReadEnd::no_terminal:
            return usage("no terminal to ask for the password: use --password-stdin");
        case ReadEnd::failed:
            return usage(o.password_stdin ? "standard input could not be read"
                                          : "the password could not be read from the terminal");
    }
    if (stop.stop_requested()) {  // Ctrl+C just as Enter was pressed
        report.interrupted(1, false);
        return io.interrupt_status();
    }
    // An empty line passes this check, as value_fault() finds no fault in empty text.
    if (auto fault = value_fault(line.text)) {
        return usage("the password " + *fault);
    }
    // Positional, with the password second. The values are all strings, so a swapped pair would
    // compile unnoticed.
    const DeviceSettings settings{o.ssid, line.text, o.wallet, o.server};

    // Without --count the count is 0 and the loop runs once.
    const int devices = std::max(o.count, 1);
    for (int device = 1; device <= devices; ++device) {
        // Stays empty unless --verbose is given. The steps in the JSON output come from the record
        // in the send's report and do not depend on it.
        SendObserver observer;
        if (o.verbose) {
            observer = [&report, device](const SendStep& taken) { report.step(device, taken); };
        }
        const SendReport sent = send_settings(settings, endpoints, {o.wait}, stop, observer);
        // Tested before the outcome is reported, so an interrupted send prints the interruption
        // alone. `posted` decides whether the message says the device may have received the
        // settings.
        if (sent.stopped) {
            report.interrupted(device, sent.posted, &sent.outcome.record);
            return io.interrupt_status();
        }
        report.outcome(device, sent);
        // The first device that is not set up ends the run with its own status; the remaining ones
        // are not tried.
        if (sent.outcome.kind != OutcomeKind::delivered) {
            return status_of(sent.outcome.kind);
        }
        // After the last device there is none to tell apart from it, so a run without --count does
        // not wait for a departure.
        if (device == devices) {
            break;
        }
        // The device just set up still answers for a moment: the next one is looked for only
        // once it has gone.
        switch (wait_until_gone(endpoints, o.wait, stop)) {
            case Departure::gone:
                break;
            case Departure::stopped:
                // The device before this one is done and reported; the interruption belongs to the
                // next, which has been sent nothing.
                report.interrupted(device + 1, false);
                return io.interrupt_status();
            case Departure::still_answering:
                report.still_answering(device, sent.address, o.wait);
                return kStillAnswering;
        }
    }
    return kDelivered;
}

}  // namespace zinth::cli

/*
 * Runs the command-line client inside the test process, against fake UDP and HTTP servers on
 * loopback, and checks exit statuses, printed words, JSON objects and the requests that reached
 * the device. Runs go through provision(), which stands in for the standard streams and returns
 * what was printed. It also appends JSON lines to the string behind json_printed(), which
 * SchemaCheck hands to a Python schema checker once the tests are over. kValues, kPassword and
 * with() supply a valid command line that single tests extend or break, so argument positions and
 * the leak checks depend on their order. The last part, for Linux, counts thread wake-ups to show
 * that a wait sleeps and does not poll.
 */
#include "provision_cli/cli.h"
#include "provision_cli/options.h"
#include "provision_cli/report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

#include <chrono>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <future>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "fake_device/fake_device.h"
#include "fake_device/form_decoding.h"

namespace zinth {
namespace {

using namespace std::chrono_literals;
using fake::FakeHttpServer;
using fake::FakeUdpResponder;
using testing::Clock;
using testing::seconds_since;
using Json = nlohmann::ordered_json;

// Options sit at even indexes and their values at 1, 3 and 5, which expect_no_value relies on. The
// SSID holds a two-byte UTF-8 letter, spaces and an ampersand, so a delivery that skips form
// encoding yields a different body.
const std::vector<std::string> kValues{"--ssid", "Caf\xC3\xA9 & Co", "--wallet", "wallet-42",
                                       "--server", "http://pool.example/api"};
// Holds the characters that mean something in a form body (&, =, +, %), a space and a two-byte
// UTF-8 letter; one left unescaped would split or alter the pass field.
const std::string kPassword = "p&ss=+% \xC3\xBC";

// The lines of a text, without their breaks.
std::vector<std::string> lines_of(const std::string& text) {
    // std::getline yields no extra line after a final break: "a\nb\n" gives two lines and an empty
    // text gives none, so the result's size can be compared with a number of steps or objects.
    std::vector<std::string> lines;
    std::istringstream in{text};
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every JSON line the runs of this process printed, checked against the schema at its end.
std::string& json_printed() {
    // A function-local static is built on first use, so there is no initialisation order to mind
    // between the tests that append and the environment that reads it at the end.
    static std::string lines;
    return lines;
}

// GoogleTest calls an environment's TearDown once, after the last test, so one Python process
// checks the lines of all the tests run. A failed expectation there fails the whole run, though it
// belongs to no single test.
class SchemaCheck : public ::testing::Environment {
  public:
    void TearDown() override {
#ifndef _WIN32  // under wine: the Windows end-to-end scripts check the .exe's JSON instead
        // A run filtered down to tests that print no JSON has nothing to check and needs no
        // Python.
        if (json_printed().empty()) {
            return;
        }
        // The process id keeps test processes that run in parallel from overwriting each other's
        // file.
        const std::string file = ::testing::TempDir() + "zinth-provision-json-" +
                                 std::to_string(::getpid()) + ".txt";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the script opens it.
        std::ofstream{file} << json_printed();
        // ZINTH_SOURCE_DIR has to be a string literal for this concatenation to compile. popen
        // reads standard output only, so 2>&1 brings the script's error messages into the failure
        // text as well.
        const std::string command = "python3 " ZINTH_SOURCE_DIR "/tests/support/check_json_schema.py " ZINTH_SOURCE_DIR
                                    "/docs/zinth-provision.schema.json " + file + " 2>&1";
        std::string said;
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        // Reads until the script closes its end. Closing the pipe earlier could cut off its
        // message or stop it while it is still writing.
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
            said.append(buffer, n);
        }
        // pclose waits for the script and returns its wait status, which is 0 only for a normal
        // exit with code 0. The file is removed before the expectation, so it goes away on failure
        // too.
        const int status = ::pclose(pipe);
        std::remove(file.c_str());
        EXPECT_EQ(status, 0) << said;
#endif
    }
};
// Initialising this constant registers the environment before main starts, as it must be before
// RUN_ALL_TESTS. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kSchemaCheck = ::testing::AddGlobalTestEnvironment(new SchemaCheck);

// One run of zinth-provision: what it printed and how it ended.
struct Printed {
    int status = -1;
    std::string out;
    std::string err;
};

Printed provision(std::vector<std::string> args, const DeviceEndpoints& endpoints,
              std::optional<std::string> stdin_line = kPassword, std::stop_token stop = {}) {
    Printed r;
    // The client passes the limit and this reader answers too_long instead of cutting the line. A
    // 1024-byte password thus gets through, while a longer one leads to the usage error that names
    // the limit.
    cli::Io io{[&](std::size_t limit) {
                   if (!stdin_line) {
                       return cli::ReadResult{cli::ReadEnd::end_of_input, {}};
                   }
                   if (stdin_line->size() > limit) {
                       return cli::ReadResult{cli::ReadEnd::too_long, {}};
                   }
                   return cli::ReadResult{cli::ReadEnd::line, *stdin_line};
               },
               [](const std::string&, std::size_t) { return cli::ReadResult{cli::ReadEnd::no_terminal, {}}; },
               [&](const std::string& s) {
                   r.out += s;
                   return true;
               },
               [&](const std::string& s) {
                   r.err += s;
                   return true;
               }};
    r.status = cli::run(args, io, endpoints, std::move(stop));
    // An object is recognised by a brace in the first column, so plain text never reaches the
    // schema check. A --count run prints several objects, one to a line, and each is collected
    // separately.
    for (const std::string& line : lines_of(r.out)) {
        if (line.rfind('{', 0) == 0) {
            json_printed() += line + "\n";
        }
    }
    return r;
}

// kValues takes positions 1 to 6 and --password-stdin position 7, so the first extra argument is
// number 8. The messages expected in the usage table count on this.
std::vector<std::string> with(std::vector<std::string> extra) {
    std::vector<std::string> args = kValues;
    args.push_back("--password-stdin");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// What a --verbose line of each step starts with, after its time.
std::string words_of(const std::string& step) {
    // An empty string means that only the time in front is compared. A step name absent from the
    // map, reply_left_unread for one, gives a text that matches no line, so the comparison fails
    // instead of passing unnoticed.
    static const std::map<std::string, std::string> words{
        {"interface", "network "}, {"probe", "probe to "}, {"reply", "reply from "},
        {"no_reply", ""}, {"fallback", "fallback GET "}, {"fallback_skipped", "fallback "},
        {"post", "POST "}, {"done", "done: "}, {"rounds_left_out", ""}};
    const auto found = words.find(step);
    return found == words.end() ? "(no such step)" : found->second;
}

// A --verbose run's step lines (the rest of stderr, the outcome's words, left out) against the
// same run's --json steps: one line per step, in order, with the step's time in ms.
void expect_lines_match_steps(const std::vector<std::string>& lines, const Json& steps) {
    // ASSERT_ leaves only this helper, not the test that called it; the caller goes on with its
    // own checks.
    ASSERT_TRUE(steps.is_array());
    // Equal sizes are required before the loop, since it indexes both sequences with the same i.
    ASSERT_EQ(lines.size(), steps.size());
    long long previous = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& step = steps[i];
        ASSERT_TRUE(step.is_object());
        ASSERT_TRUE(step.contains("t_ms") && step.at("t_ms").is_number_integer()) << step;
        ASSERT_TRUE(step.contains("step") && step.at("step").is_string()) << step;
        // Json is ordered_json, which keeps fields in the order they were read, so begin() is the
        // first field as printed. With plain nlohmann::json the keys would be sorted and this
        // check would mean nothing.
        EXPECT_EQ(step.begin().key(), "t_ms");
        EXPECT_EQ(std::next(step.begin()).key(), "step");
        const long long t = step.at("t_ms");
        // Two steps may fall within the same millisecond, so equal times are accepted and only a
        // step back in time fails.
        EXPECT_GE(t, previous) << "the steps in the order they were taken";
        previous = t;
        char time[32];
        // Right-aligned in six columns: 5 becomes five spaces, "5 ms" and two spaces. Up to 999999
        // ms the text " ms" therefore starts at index 6, which the outcome test looks for. Even a
        // 20-character number fits in the 32 bytes.
        std::snprintf(time, sizeof time, "%6lld ms  ", t);
        // rfind with position 0 can match only at the start, so this is a prefix test; the details
        // after the words are left unchecked.
        EXPECT_EQ(lines[i].rfind(time + words_of(step.at("step")), 0), 0U)
            << "line " << i << ": " << lines[i] << "\nstep: " << step;
    }
}

// The names of the steps, in order.
std::vector<std::string> step_names(const Json& steps) {
    std::vector<std::string> names;
    for (const auto& step : steps) {
        // A step without a name adds an empty string, which then shows up as a difference in the
        // compared list instead of throwing.
        names.push_back(step.value("step", ""));
    }
    return names;
}

// Neither the password nor any of the other values typed.
void expect_no_value(const std::string& printed, const char* row) {
    // Takes the values at the odd indexes of kValues; the option names at the even ones may well
    // appear in a message.
    for (const std::string& value : {kPassword, kValues[1], kValues[3], kValues[5]}) {
        EXPECT_EQ(printed.find(value), std::string::npos) << row << ": a typed value printed: " << value;
    }
    // JSON or percent escaping could change the accented letter or the "://" and so hide a leaked
    // value from the search above. These pieces contain only characters that both kinds of
    // escaping leave alone.
    EXPECT_EQ(printed.find("Caf"), std::string::npos) << row << ": the SSID, escaped or not";
    EXPECT_EQ(printed.find("pool.example"), std::string::npos) << row << ": the server, escaped or not";
}

// One row of the outcome table. The same row drives four runs (plain, --json, both options, -v),
// so its text and steps have to hold for all of them.
struct OutcomeCase {
    const char* name;
    int udp_replies;        // 0: the device ignores the broadcast
    bool http_listening;    // false: nothing takes the POST
    int connect_status;
    int status;
    // The part before the first newline is the title, the rest the message: "Error\nDevice
    // response: 500" gives "Error" and "Device response: 500". For connection_failed it is only
    // the beginning, as the HTTP client's own words follow.
    std::string text;       // the title and message, as the window's box shows them
    const char* kind;
    std::vector<std::string> steps;  // the steps taken, in order
    friend void PrintTo(const OutcomeCase& row, std::ostream* out) { *out << row.name; }
};

class EachOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(EachOutcome, PrintsTheBoxsWordsOrJsonAndExitsWithItsStatus) {
    const auto& c = GetParam();
    // Any count above 0 gives one ZINTH_OK reply. With the empty list the port is still bound but
    // stays silent, so the client has to wait for its reply time to run out.
    FakeUdpResponder udp{{.replies = c.udp_replies > 0 ? std::vector<std::string>{"ZINTH_OK"}
                                                       : std::vector<std::string>{}}};
    FakeHttpServer http;
    http.set_behaviour("/connect", fake::answer(c.connect_status));
    // Kept for the whole test so that its port number stays usable. Rows with http_listening false
    // point both the POST and the fallback GET at it, which is why the unanswered row ends as
    // device_not_found.
    const fake::ClosedTcpPort closed;
    const auto endpoints = fake::loopback_endpoints(
        udp.port(), c.http_listening ? http.port() : closed.port());

    const Printed text = provision(with({}), endpoints);
    EXPECT_EQ(text.status, c.status);
    // Joining the two streams lets one comparison serve success and failure alike, and also proves
    // that the other stream stayed empty.
    if (c.status != cli::kConnectionFailed) {
        EXPECT_EQ(text.out + text.err, c.text + "\n");
    } else {  // and then the HTTP client's words
        EXPECT_EQ(text.err.rfind(c.text, 0), 0U) << text.err;
        // One character is the newline, so something longer than that must follow the title and
        // message: the reason for the failure.
        EXPECT_GT(text.err.size(), c.text.size() + 1);
    }
    const Printed json = provision(with({"--json"}), endpoints);
    EXPECT_EQ(json.status, c.status);
    // Parses the whole of standard output as one value; a second object or a stray line of text
    // would make the parse throw.
    const auto object = Json::parse(json.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    // The field order is part of what is checked. The address comes between message and steps, and
    // only when a device replied, which includes the row where the POST then fails.
    std::vector<std::string> expected_keys{"outcome", "title", "message"};
    if (c.udp_replies > 0) {
        expected_keys.push_back("address");
        EXPECT_EQ(object.at("address"), "127.0.0.1");
    }
    expected_keys.push_back("steps");
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(object.at("outcome"), c.kind);
    EXPECT_EQ(object.at("title"), c.text.substr(0, c.text.find('\n')));
    if (c.status != cli::kConnectionFailed) {
        EXPECT_EQ(object.at("message"), c.text.substr(c.text.find('\n') + 1));
    } else {
        // Compares just the opening of the message, "Connection failed:" and its line break,
        // because the words after it come from the HTTP client.
        EXPECT_EQ(object.at("message").get<std::string>().rfind(c.text.substr(c.text.find('\n') + 1), 0), 0U);
    }
    EXPECT_EQ(step_names(object.at("steps")), c.steps);
    // The last step has to tell the same ending as the object's own outcome field.
    EXPECT_EQ(object.at("steps").back().at("outcome"), c.kind);

    // --verbose with --json: the lines on stderr as the steps, before the outcome.
    const Printed both = provision(with({"--verbose", "--json"}), endpoints);
    EXPECT_EQ(both.status, c.status);
    const auto steps = Json::parse(both.out).at("steps");
    // With --json the outcome goes to standard output, so standard error holds nothing but step
    // lines and can be compared whole.
    expect_lines_match_steps(lines_of(both.err), steps);
    EXPECT_EQ(step_names(steps), c.steps);
    const Printed verbose = provision(with({"-v"}), endpoints);
    EXPECT_EQ(verbose.status, c.status);
    const auto lines = lines_of(verbose.err);
    // Guards the loop below. With too few lines find would return npos, and adding 1 would wrap it
    // round to 0, the start of the text.
    ASSERT_GE(lines.size(), c.steps.size()) << verbose.err;
    // Ends up just past the newline of the last step line. With five steps the loop moves over
    // five newlines, and what follows is the outcome alone.
    std::size_t steps_end = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        steps_end = verbose.err.find('\n', steps_end) + 1;
    }
    // (curl's words name the time a connection took)
    const std::regex took{"after [0-9]+ ms"};
    // Two separate runs are compared, so the measured connection time is replaced by N on both
    // sides before the texts can be equal.
    EXPECT_EQ(std::regex_replace(verbose.err.substr(steps_end), took, "after N ms"),
              std::regex_replace(text.err, took, "after N ms"))
        << "the steps, then the outcome as without -v";
    EXPECT_EQ(verbose.out, text.out);
    // Index 6 is where the six-column time ends. The loopback interface comes first since these
    // endpoints offer only loopback.
    EXPECT_EQ(lines[0].find(" ms  network lo 127.0.0.1/"), 6U) << lines[0];
    EXPECT_EQ(lines[c.steps.size() - 1].find(" ms  done: "), 6U) << "the steps, then the outcome";
    // The final step may hold these four fields and no others, so a detail added to it has to be
    // allowed here deliberately.
    for (const auto& [key, value] : steps.back().items()) {
        EXPECT_TRUE(key == "t_ms" || key == "step" || key == "outcome" || key == "device") << key;
    }
    for (const Printed& r : {text, json, both, verbose}) {
        expect_no_value(r.out + r.err, c.name);
    }
}

// In the device_not_found and connection_failed rows the 200 is never served, as the endpoints
// name the closed port. The steps lists show where the paths part: after the probe, a reply leads
// to a POST, and silence leads to the fallback.
INSTANTIATE_TEST_SUITE_P(
    Table, EachOutcome,
    ::testing::Values(
        OutcomeCase{"delivered", 1, true, 200, cli::kDelivered,
                    "Successful\nThe information has been sent and the device will be reset.",
                    "delivered", {"interface", "probe", "reply", "post", "done"}},
        OutcomeCase{"device_not_found", 0, false, 200, cli::kNotFound,
                    "Error\nDevice not found. Make sure you are connected to ZINTH's Wi-Fi.",
                    "device_not_found", {"interface", "probe", "no_reply", "fallback", "done"}},
        OutcomeCase{"refused", 1, true, 500, cli::kRefused, "Error\nDevice response: 500",
                    "device_refused", {"interface", "probe", "reply", "post", "done"}},
        OutcomeCase{"connection_failed", 1, false, 200, cli::kConnectionFailed,
                    "Error\nConnection failed:\n", "connection_failed",
                    {"interface", "probe", "reply", "post", "done"}}),
    testing::RowName{});

TEST(Provision, ThePasswordFromStandardInputArrivesWholeAndTheValuesAsTyped) {
    FakeUdpResponder udp;
    FakeHttpServer http;
    http.set_behaviour("/connect", fake::answer(200));
    const Printed r = provision(with({}), fake::loopback_endpoints(udp.port(), http.port()));
    ASSERT_EQ(r.status, cli::kDelivered) << r.err;
    const auto requests = http.requests();
    // The UDP reply already named the device, so no fallback GET is made and the POST is the
    // single request.
    ASSERT_EQ(requests.size(), 1U);
    // A space becomes + while a real + becomes %2B, and % becomes %25, so decoding gives back
    // exactly what was typed. The accented letters go out as their two UTF-8 bytes, and the fields
    // keep the order ssid, pass, wallet, server.
    EXPECT_EQ(requests[0].body, "ssid=Caf%C3%A9+%26+Co&pass=p%26ss%3D%2B%25+%C3%BC&wallet=wallet-42"
                                "&server=http%3A%2F%2Fpool.example%2Fapi");
}

// Each usage error word for word: the option at fault and what it needs, or the argument by
// its position; never a word typed that is not an option's name.
TEST(Provision, UsageErrorsAndMalformedValuesExitWith64BeforeAnyTraffic) {
    // Both servers are up although no row should reach them; the checks after the loop use them to
    // prove that nothing was sent.
    FakeUdpResponder udp;
    FakeHttpServer http;
    const auto endpoints = fake::loopback_endpoints(udp.port(), http.port());
    struct Case {
        std::vector<std::string> args;
        // What standard input offers as the password; nullopt stands for input that ends at once.
        std::optional<std::string> line;
        std::string says;  // after "zinth-provision: ", before "Try ..."
    };
    const std::string wait_needs = "--wait needs a number of seconds above 0 and at most 86400";
    const std::string count_needs = "--count needs a whole number from 1 to 10000";
    const std::vector<std::string> no_server{"--ssid", "s", "--wallet", "w", "--password-stdin"};
    // Positions count from 1, and with() fills the first seven, so --colour after --verbose is
    // argument 9. Strings with a NUL byte are given a length, as a plain literal would end there.
    // "a\xC2\x85" "b" is split because b is a hex digit and would be read as part of the escape.
    // The invalid UTF-8 rows cover a lone 0xFF, an overlong form and a surrogate.
    const Case cases[] = {
        {no_server, kPassword, "--server needs a value"},
        {{"--password-stdin"}, kPassword, "--ssid needs a value"},
        {{"--ssid", "a", "--wallet", "--server", "s", "--password-stdin"}, kPassword, "--wallet needs a value"},
        {{"--wallet=w", "--server=s", "--password-stdin", "--ssid=", "--verbose"}, kPassword, "--ssid needs a value"},
        {{"--ssid", "", "--wallet", "w", "--server", "s", "--password-stdin"}, kPassword, "--ssid needs a value"},
        {with({"--ssid", "hunter2"}), kPassword, "--ssid was given twice"},
        {with({"--password", "hunter2"}), kPassword, "the password is not taken as an argument: use --password-stdin"},
        {with({"--password=hunter2"}), kPassword, "the password is not taken as an argument: use --password-stdin"},
        {with({"--wait", "soon"}), kPassword, wait_needs},
        {with({"--wait", "nan"}), kPassword, wait_needs},
        {with({"--wait=inf"}), kPassword, wait_needs},
        {with({"--wait", "0"}), kPassword, wait_needs},
        {with({"--wait=-1"}), kPassword, wait_needs},
        {with({"--wait", "1e9"}), kPassword, wait_needs},
        {with({"--wait=", "--verbose"}), kPassword, wait_needs},
        {with({"--wait"}), kPassword, wait_needs},
        {with({"--count", "2"}), kPassword, "--count needs --wait, the time to look for each device"},
        {with({"--count", "0", "--wait", "5"}), kPassword, count_needs},
        {with({"--count", "0x10", "--wait", "5"}), kPassword, count_needs},
        {with({"--count", " 3", "--wait", "5"}), kPassword, count_needs},
        {with({"--count", "10001", "--wait", "5"}), kPassword, count_needs},
        {with({"--colour"}), kPassword, "argument 8: unknown option"},
        {with({"--verbose", "--colour"}), kPassword, "argument 9: unknown option"},
        {with({"--passwrd", "hunter2"}), kPassword, "argument 8: unknown option"},
        {with({"--colour=hunter2"}), kPassword, "argument 8: unknown option"},
        {{"--ssid", "-hunter2", "--wallet", "w", "--server", "s", "--password-stdin"}, kPassword,
         "--ssid needs a value"},
        {with({"--ssidx=hunter2"}), kPassword, "argument 8: unknown option beginning with --ssid"},
        {with({"-phunter2"}), kPassword, "argument 8: unknown option beginning with -p"},
        {with({"-vhunter2"}), kPassword, "argument 8: unknown option beginning with -v"},
        {with({"--passwordhunter2"}), kPassword, "argument 8: unknown option beginning with --password"},
        {with({"--json=hunter2"}), kPassword, "argument 8: --json takes no value"},
        {with({"--password-stdin=hunter2"}), kPassword, "argument 8: --password-stdin takes no value"},
        {with({"hunter2"}), kPassword, "argument 8: not an option, nor the value of one"},
        {with({"--", "hunter2"}), kPassword, "argument 9: nothing is taken after --"},
        {with({}), std::nullopt, "no password on standard input"},
        {kValues, kPassword, "no terminal to ask for the password: use --password-stdin"},
        {{"--ssid", std::string{"a\0b", 3}, "--wallet", "w", "--server", "s", "--password-stdin"}, kPassword,
         "--ssid holds a NUL byte"},
        {{"--ssid", "s", "--wallet", "w\x1b[2J", "--server", "s", "--password-stdin"}, kPassword,
         "--wallet holds a control character"},
        {{"--ssid", "a\xC2\x85" "b", "--wallet", "w", "--server", "s", "--password-stdin"}, kPassword,
         "--ssid holds a control character"},
        {{"--ssid", "s", "--wallet", "w", "--server", "\xC3(", "--password-stdin"}, kPassword,
         "--server is not valid UTF-8"},
        {with({}), std::string{"p\0ss", 4}, "the password holds a NUL byte"},
        {with({}), std::string{"p\xFFss"}, "the password is not valid UTF-8"},
        {with({}), std::string{"\xC0\xAF"}, "the password is not valid UTF-8"},
        {with({}), std::string{"\xED\xA0\x80"}, "the password is not valid UTF-8"},
        {with({}), std::string{"\x04"}, "the password holds a control character"},
        {with({}), std::string(2 << 20, 'x'), "the password is longer than 1024 bytes"},
    };
    for (const auto& c : cases) {
        // Only a label for failure messages; long arguments are cut at 40 bytes to keep it
        // readable.
        std::string row;
        for (const std::string& a : c.args) {
            row += a.size() > 40 ? a.substr(0, 40) + "... " : a + ' ';
        }
        const Printed r = provision(c.args, endpoints, c.line);
        EXPECT_EQ(r.status, cli::kUsage) << row;
        EXPECT_EQ(r.err, "zinth-provision: " + c.says + "\nTry 'zinth-provision --help'.\n") << row;
        // Matches by prefix, so --json=hunter2 counts as given: its value is refused, yet the
        // error is still printed as an object on standard output.
        const bool json_given = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
            return a.rfind("--json", 0) == 0;
        });
        EXPECT_EQ(r.out.empty(), !json_given) << row;
        // With --json (first, so the positions move by one): the same words as one object.
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Printed json = provision(args, endpoints, c.line);
        EXPECT_EQ(json.status, cli::kUsage) << row;
        std::string moved = c.says;
        // "argument " is nine characters long, so the number runs from index 9 to the colon:
        // "argument 8: unknown option" becomes "argument 9: unknown option". Messages that name an
        // option stay as they are.
        if (moved.rfind("argument ", 0) == 0) {
            const std::size_t colon = moved.find(':');
            moved = "argument " + std::to_string(std::stoi(moved.substr(9, colon - 9)) + 1) +
                    moved.substr(colon);
        }
        const Json object{{"outcome", "usage_error"}, {"title", "Error"}, {"message", moved}};
        // Compares the exact text, so the object has these three fields in this order, with no
        // steps, and ends in one newline.
        EXPECT_EQ(json.out, object.dump() + "\n") << row;
        for (const Printed& p : {r, json}) {
            // Passwords of one or two bytes are passed over, as such a short text proves little
            // when found. Only the first 64 bytes are searched for, so a password echoed in part
            // would be noticed as well.
            if (c.line && c.line->size() > 2) {
                EXPECT_EQ(p.err.find(c.line->substr(0, 64)), std::string::npos) << row << ": the password shown";
            }
            // Searched without its first letter, so the word is still found if parsing something
            // like -phunter2 took a letter off the front.
            EXPECT_EQ((p.out + p.err).find("unter2"), std::string::npos) << row << ": a word typed shown";
        }
    }
    // Has to come before the run below, which gets past the usage checks and does send something.
    EXPECT_TRUE(udp.received().empty());
    EXPECT_EQ(http.connections(), 0);
    // The limit is inclusive. No answer was set for /connect, so the run's real outcome is left
    // open and only a usage error is ruled out.
    EXPECT_NE(provision(with({}), endpoints, std::string(1024, 'x')).status, cli::kUsage)
        << "a 1024-byte password is taken";
    for (const char* version : {"--version", "-V"}) {
        // Answered with no other option given, so the version does not depend on the required
        // values or a password.
        EXPECT_EQ(provision({version}, endpoints).out, "zinth-provision 0.1.0\n");
    }
}

// Each kind of step as --json gives it: its fields by name and type, as the schema has them.
TEST(Provision, EachKindOfStepHasItsJsonFields) {
    const SendRecord record{{
        {0ms, InterfaceStep{"Wi-Fi", 0xc0a80402U, 0xffffff00U, true, false, true}},
        {1ms, ProbeStep{"192.168.4.255", 41234, true}},
        {2ms, ReplyStep{"192.168.4.9", 41234, 3, "abc", false, "no ZINTH_OK in it"}},
        {3ms, ReplyStep{"192.168.4.1", 41234, 8, "ZINTH_OK", true, ""}},
        {4ms, ReplyLeftUnreadStep{"10.77.0.1", 41234, "eth0"}},
        {1001ms, NoReplyStep{"no reply within 1000 ms"}},
        {1002ms, FallbackStep{"http://192.168.4.1/", "Wi-Fi", "192.168.4.2/24", true, 404, ""}},
        {1003ms, FallbackSkippedStep{"192.168.4.1", "no link of this computer holds 192.168.4.1"}},
        {1004ms, PostStep{"http://192.168.4.1/connect", false, 0, "timed out"}},
        {1005ms, RoundsLeftOutStep{7}},
        {1006ms, DoneStep{OutcomeKind::connection_failed, "192.168.4.1"}},
    }};
    const auto steps = Json::parse(cli::steps_json_text(record));
    // Some fields appear only when they apply: a reply that was taken has no why_not, a fallback
    // that got status 404 has no failure, and a POST that timed out has a failure but no status.
    const std::vector<std::string> expected{
        R"({"t_ms":0,"step":"interface","name":"Wi-Fi","address":"192.168.4.2","prefix":24,"up":true,"loopback":false,"default_route":true})",
        R"({"t_ms":1,"step":"probe","destination":"192.168.4.255","port":41234,"sent":true})",
        R"({"t_ms":2,"step":"reply","from":"192.168.4.9","port":41234,"size":3,"excerpt":"abc","taken":false,"why_not":"no ZINTH_OK in it"})",
        R"({"t_ms":3,"step":"reply","from":"192.168.4.1","port":41234,"size":8,"excerpt":"ZINTH_OK","taken":true})",
        R"({"t_ms":4,"step":"reply_left_unread","from":"10.77.0.1","port":41234,"network":"eth0"})",
        R"({"t_ms":1001,"step":"no_reply","reason":"no reply within 1000 ms"})",
        R"({"t_ms":1002,"step":"fallback","url":"http://192.168.4.1/","via":"Wi-Fi","via_address":"192.168.4.2/24","status":404})",
        R"({"t_ms":1003,"step":"fallback_skipped","address":"192.168.4.1","reason":"no link of this computer holds 192.168.4.1"})",
        R"({"t_ms":1004,"step":"post","url":"http://192.168.4.1/connect","failure":"timed out"})",
        R"({"t_ms":1005,"step":"rounds_left_out","rounds":7})",
        R"({"t_ms":1006,"step":"done","outcome":"connection_failed","device":"192.168.4.1"})",
    };
    // The loop indexes both lists, so a step dropped or added by the conversion has to stop the
    // test here.
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
        EXPECT_EQ(steps[n].dump(), expected[n]);
    }
    // The whole as the schema says.
    Json object{{"outcome", "connection_failed"}, {"title", "Error"}, {"message", "Connection failed"},
                {"address", "192.168.4.1"}, {"steps", steps}};
    // This object does not pass through provision(), so it is added by hand for SchemaCheck to
    // see.
    json_printed() += object.dump() + "\n";
}

// --help, the manual page and the README all list the one option table and the one table of
// exit statuses: an option or a status in one and not in the others is caught here.
TEST(Provision, HelpManualPageAndReadmeListTheOneTable) {
    // Help needs neither device nor values, so empty endpoints are enough.
    const Printed help = provision({"--help"}, {});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(provision({"-h"}, {}).out, help.out);
    std::set<std::string> shown;
    std::set<std::string> hidden;
    for (const cli::OptionRow& row : cli::option_rows()) {
        std::string names;
        // Joins the aliases of one option with a comma and a space, as the help prints them, and
        // sorts each name into the shown or the hidden set.
        for (const std::string& name : row.names) {
            names += (names.empty() ? "" : ", ") + name;
            (row.shown ? shown : hidden).insert(name);
        }
        if (row.shown) {
            EXPECT_FALSE(row.help.empty()) << names << " has no help";
            // Looks for the entry as laid out: a new line, two spaces, the names, the value's
            // placeholder if there is one, then at least two spaces before the description. The
            // trailing spaces keep a longer name or value from matching.
            EXPECT_NE(help.out.find("\n  " + names + (row.value.empty() ? "" : " " + row.value) + "  "),
                      std::string::npos)
                << names << " is not in --help:\n" << help.out;
        }
    }
    EXPECT_EQ(hidden, (std::set<std::string>{"--password"})) << "only the refused --password is not shown";
    // Every option --help names is one of the table's.
    const std::regex option_word{"(^|[^-[:alnum:]])(--?[[:alpha:]][-[:alnum:]]*)"};
    // The second group is the option itself. The first demands that no letter, digit or hyphen
    // stands before it, so the "-provision" inside zinth-provision is not taken for an option.
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option_word);
         it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(shown.count((*it)[2]), 1U) << (*it)[2] << " is in --help but not in the table";
    }
    std::vector<std::string> statuses;
    for (const cli::ExitStatus& row : cli::kExitStatuses) {
        // Pads to seven characters so the outcome starts in a fixed column: for 64 this is two
        // spaces, the digits and three spaces.
        std::string line = "  " + std::to_string(row.status);
        line.resize(7, ' ');
        // A status without an outcome word is written as a hyphen, here and in both documents.
        const std::string outcome = row.outcome.empty() ? "-" : std::string{row.outcome};
        // The common form "status outcome meaning" is built in table order, so the two documents
        // have to list the same statuses in the same order and with the same words.
        statuses.push_back(std::to_string(row.status) + " " + outcome + " " +
                           std::string{row.meaning});
        EXPECT_NE(help.out.find("\n" + line + outcome), std::string::npos)
            << row.status << " " << row.outcome;
    }
#ifdef _WIN32
    // The help checks above have already run by this point; only the comparison with the documents
    // is skipped.
    GTEST_SKIP() << "the manual page and the README are checked on the build machine";
#else
    // A file that cannot be opened gives an empty string, which the checks on the results then
    // turn into a failure.
    const auto read = [](const char* name) {
        std::ifstream in{std::string{ZINTH_SOURCE_DIR} + "/" + name};
        return std::string{std::istreambuf_iterator<char>{in}, {}};
    };
    // The manual page: its OPTIONS entries are the shown options, its EXIT STATUS entries the
    // statuses with their outcomes and meanings.
    std::string page = read("packaging/linux/zinth-provision.1");
    ASSERT_FALSE(page.empty());
    // The page writes a hyphen as \- and a backslash as \e. Unless these are turned back first,
    // the option pattern would not recognise the names.
    page = std::regex_replace(page, std::regex{R"(\\-)"}, "-");
    page = std::regex_replace(page, std::regex{R"(\\e)"}, "\\");
    // Returns the text from a heading up to the next one. For the last section find gives npos,
    // the length becomes very large, and substr stops at the end of the page. An unknown heading
    // gives an empty string.
    const auto section = [&page](const std::string& name) {
        const auto from = page.find(".SH " + name + "\n");
        const auto to = page.find("\n.SH ", from + 1);
        return from == std::string::npos ? std::string{} : page.substr(from, to - from);
    };
    std::set<std::string> page_options;
    const auto options = lines_of(section("OPTIONS"));
    // Written as n + 1 < size because size - 1 would wrap to a huge number for an empty section.
    for (std::size_t n = 0; n + 1 < options.size(); ++n) {
        // In the man macros .TP starts an entry and the line after it is the tag, where the option
        // names stand. Options mentioned in the descriptions are thus not counted.
        if (options[n] == ".TP") {
            const std::string& entry = options[n + 1];
            for (auto it = std::sregex_iterator(entry.begin(), entry.end(), option_word);
                 it != std::sregex_iterator(); ++it) {
                page_options.insert((*it)[2]);
            }
        }
    }
    EXPECT_EQ(page_options, shown) << "the manual page's OPTIONS";
    std::vector<std::string> page_statuses;
    const auto exits = lines_of(section("EXIT STATUS"));
    // Matches a tag such as .BR 64 " usage_error"; the space inside the quotes separates the
    // number from the outcome when the page is displayed.
    const std::regex status_entry{R"re(^\.BR ([0-9]+) " ([a-z_]+|-)"$)re"};
    for (std::size_t n = 0; n + 2 < exits.size(); ++n) {
        std::smatch m;
        // The meaning is read from the single line below the tag, so in the page it has to stay on
        // one line to equal the table's text.
        if (exits[n] == ".TP" && std::regex_match(exits[n + 1], m, status_entry)) {
            page_statuses.push_back(m[1].str() + " " + m[2].str() + " " + exits[n + 2]);
        }
    }
    EXPECT_EQ(page_statuses, statuses) << "the manual page's EXIT STATUS";
    // The README's table of exit statuses.
    std::vector<std::string> readme_statuses;
    const std::string readme = read("README.md");
    const std::regex readme_row{R"re(\n\| ([0-9]+) \| `?([a-z_]+|-)`? \| ([^\n]*) \|)re"};
    // A match starts at the newline before a row and stops at the row's last bar. The next newline
    // is left over, so rows that follow each other directly are all found.
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), readme_row);
         it != std::sregex_iterator(); ++it) {
        // Backticks are only README formatting, so they are removed from the meaning before it is
        // compared.
        readme_statuses.push_back((*it)[1].str() + " " + (*it)[2].str() + " " +
                                  std::regex_replace((*it)[3].str(), std::regex{"`"}, ""));
    }
    EXPECT_EQ(readme_statuses, statuses) << "the README's exit statuses";
#endif
}

TEST(Provision, TakesOptionEqualsValueAndTheEndOfOptions) {
    FakeUdpResponder udp;
    FakeHttpServer http;
    http.set_behaviour("/connect", fake::answer(200));
    // Mixes both ways of giving a value and ends with a bare "--", which is accepted as long as
    // nothing comes after it.
    const Printed r = provision({"--ssid=X", "--wallet=w", "--server", "s", "--password-stdin", "--"},
                                fake::loopback_endpoints(udp.port(), http.port()));
    EXPECT_EQ(r.status, cli::kDelivered) << r.err;
    ASSERT_EQ(http.requests().size(), 1U);
    EXPECT_EQ(http.requests()[0].body, "ssid=X&pass=p%26ss%3D%2B%25+%C3%BC&wallet=w&server=s");
}

// The computer joins the next device's network while zinth-provision waits for it.
TEST(Provision, WaitFindsADeviceThatStartsAnsweringLaterAndGivesUpAtItsBound) {
    // Borrows a free port from a short-lived responder and releases it at the end of the block.
    // The client can then be pointed at a port where nobody answers yet and where the late
    // responder can bind.
    std::uint16_t port = 0;
    {
        const FakeUdpResponder probe{{}};
        port = probe.port();
    }
    FakeHttpServer http;
    http.set_behaviour("/connect", fake::answer(200));
    const auto endpoints = fake::loopback_endpoints(port, http.port());
    // The responder is returned through the future and so lives until late.get() below; if it
    // ended with the thread's function it would be gone before the client could probe it.
    auto late = std::async(std::launch::async, [port] {
        std::this_thread::sleep_for(2s);
        return std::make_unique<FakeUdpResponder>("127.0.0.1", port, FakeUdpResponder::Script{});
    });
    const auto start = Clock::now();
    const Printed found = provision(with({"--wait", "10"}), endpoints);
    const double took = seconds_since(start);
    EXPECT_EQ(found.status, cli::kDelivered) << found.err;
    // The two seconds began slightly before the clock was read, hence the small allowance. The
    // upper limit of 5 s shows that the client stopped on finding the device and did not use up
    // its 10 s.
    EXPECT_GT(took, 1.9);
    EXPECT_LT(took, 5.0);
    int posts = 0;
    for (const auto& request : http.requests()) {
        posts += request.method == "POST" ? 1 : 0;  // the rest: each round's fallback probe
    }
    EXPECT_EQ(posts, 1);
    late.get();

    // The port is bound but silent, and the fallback's HTTP port is closed, so neither way of
    // finding a device can succeed and only the time limit ends the run.
    FakeUdpResponder silent{{.replies = {}}};
    const fake::ClosedTcpPort closed;
    const auto nobody = fake::loopback_endpoints(silent.port(), closed.port());
    const auto again = Clock::now();
    EXPECT_EQ(provision(with({"--wait", "1.5"}), nobody).status, cli::kNotFound);
    EXPECT_GT(seconds_since(again), 1.4);
    // Within 0.2 s of the bound, with as much again for a busy scheduler.
    EXPECT_LT(seconds_since(again), 1.5 + 0.2 + 0.2);
}

// A wait of up to a day is a round of discovery a second: the steps keep the first round and
// then only what changes, with the rounds left out counted.
TEST(Provision, ALongWaitKeepsTheStepsBounded) {
    const fake::ClosedTcpPort closed;
    DeviceEndpoints endpoints = fake::loopback_endpoints(closed.port(), closed.port(),
                                                         "no-such-address", "127.0.0.1");
    // With no interfaces and an unusable broadcast address no probe goes out, and the fallback is
    // skipped because no link holds its address. That makes the rounds short, so many of them fit
    // into 3 s.
    endpoints.interfaces = [] { return std::vector<NetworkInterface>{}; };
    // No probe can be sent, so each round ends at once and the next follows 100 ms on.
    const Printed r = provision(with({"--wait", "3", "--json", "--verbose"}), endpoints);
    EXPECT_EQ(r.status, cli::kNotFound);
    const auto steps = Json::parse(r.out).at("steps");
    // Shows that shortening applies to both outputs alike: standard error leaves out the same
    // rounds as the JSON.
    expect_lines_match_steps(lines_of(r.err), steps);
    const std::vector<std::string> round{"probe", "no_reply", "fallback_skipped"};
    const auto names = step_names(steps);
    // At the least there are the three steps of the first round, one rounds_left_out and the final
    // done.
    ASSERT_GE(names.size(), round.size() + 2);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3), round) << "the first round whole";
    EXPECT_EQ(names.back(), "done");
    // Summed over the whole list, since rounds may be left out in more than one place.
    long long left_out = 0;
    for (const auto& step : steps) {
        if (step.at("step") == "rounds_left_out") {
            left_out += step.at("rounds").get<long long>();
        }
    }
    // About 30 rounds in 3 s; at least 5 on the slowest machine, and never more than one a
    // 100 ms: a round that ends at once is not repeated in a busy loop.
    EXPECT_GE(left_out, 5) << r.out;
    // 3000 ms at one round per 100 ms is 30, plus one for the round that starts at time zero.
    EXPECT_LE(left_out, 3000 / 100 + 1) << r.out;
    // Allows 2 * 3 + 3 = 9 steps: two whole rounds and three single steps, however many rounds
    // took place.
    EXPECT_LE(names.size(), 2 * round.size() + 3) << "a round that went as the one before is not kept";
}

TEST(Provision, AnInterruptWhileWaitingEndsItWithNoPost) {
    // Stays silent so that the client is still waiting for a reply when the interrupt comes.
    FakeUdpResponder silent{{.replies = {}}};
    FakeHttpServer http;
    http.set_behaviour("/", fake::answer(200));  // the fallback would find the device
    std::stop_source interrupt;
    // Destroying a future from std::async waits for its thread, and interrupt is declared before
    // it, so the captured reference stays valid even if the test ends early.
    auto ctrl_c = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(500ms);
        interrupt.request_stop();
    });
    const auto start = Clock::now();
    const Printed r = provision(with({"--wait", "30"}), fake::loopback_endpoints(silent.port(), http.port()),
                            kPassword, interrupt.get_token());
    // By shell convention, 128 plus 2, the number of SIGINT.
    EXPECT_EQ(r.status, 130);
    // The interrupt comes at 0.5 s, so the client has about half a second to stop, far less than
    // its 30 s wait.
    EXPECT_LT(seconds_since(start), 1.0);
    // No connection at all, not even the fallback GET: an interrupted round does not go on to its
    // next stage.
    EXPECT_EQ(http.connections(), 0);
}

TEST(Provision, AnInterruptDuringAPostTheDeviceHoldsSaysItMayHaveArrived) {
    // Shared by both passes and the early stop below, as it only has to answer probes.
    FakeUdpResponder udp;
    for (const bool json : {false, true}) {
        FakeHttpServer http;  // one each: it holds its one connection for 3 s
        http.set_behaviour("/connect", fake::answer_after(3s, 200));
        std::stop_source interrupt;
        // Requests the stop from the server's side once the request has been recorded. The
        // settings have then certainly arrived while the answer is still held back, so no sleep
        // has to guess the moment.
        http.set_on_request([&](const fake::RecordedRequest&) { interrupt.request_stop(); });
        const auto start = Clock::now();
        const Printed r = provision(with(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}),
                                    fake::loopback_endpoints(udp.port(), http.port()), kPassword,
                                    interrupt.get_token());
        EXPECT_EQ(r.status, 130);
        // Below the 3 s for which the server holds its answer, so the client must have given up
        // the open request.
        EXPECT_LT(seconds_since(start), 2.5) << "the held answer was not waited for";
        if (json) {
            const auto object = Json::parse(r.out);
            EXPECT_EQ(object.at("outcome"), "interrupted");
            EXPECT_EQ(object.at("title"), "Interrupted");
            EXPECT_EQ(object.at("sent"), true);
            EXPECT_EQ(object.at("address"), "127.0.0.1") << "the device found stays named";
            EXPECT_EQ(object.at("message"), "interrupted; the device may have received the settings");
            EXPECT_EQ(step_names(object.at("steps")),
                      (std::vector<std::string>{"interface", "probe", "reply", "post", "done"}));
            EXPECT_EQ(object.at("steps").back().at("outcome"), "interrupted")
                << "no step contradicts the outcome";
        } else {
            EXPECT_EQ(r.err, "zinth-provision: interrupted; the device may have received the settings\n");
        }
    }
    // The stop is already requested before the run begins. This is the contrasting case: sent is
    // false, and neither steps nor address exist.
    std::stop_source early;
    early.request_stop();
    const fake::ClosedTcpPort closed;
    const Printed before = provision(with({"--json"}), fake::loopback_endpoints(udp.port(), closed.port()),
                                     kPassword, early.get_token());
    EXPECT_EQ(before.status, 130);
    const auto object = Json::parse(before.out);
    EXPECT_EQ(object.at("sent"), false);
    EXPECT_EQ(object.at("title"), "Interrupted");
    EXPECT_EQ(object.at("message"), "interrupted; nothing was sent");
    EXPECT_FALSE(object.contains("steps")) << "stopped before the send began";
    EXPECT_FALSE(object.contains("address")) << "nothing was found";
}

// The outcomes that the window has no box for: each carries its own fields, in this order, and
// always a title and a message.
TEST(Provision, TheClientsOwnOutcomesCarryTheirFields) {
    FakeUdpResponder udp;
    FakeHttpServer http;
    http.set_behaviour("/connect", fake::answer(200));
    const auto endpoints = fake::loopback_endpoints(udp.port(), http.port());
    std::stop_source stopped;
    stopped.request_stop();
    // The name doubles as the outcome expected in the last object printed.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line;
        std::stop_token stop;
        int status;
        std::vector<std::vector<std::string>> keys;  // of each object printed
    };
    const std::vector<std::string> common{"outcome", "title", "message"};
    // Puts the three shared fields between those that come first and those that come last: with
    // device and count before and address after, the order is device, count, outcome, title,
    // message, address.
    const auto plus = [&](std::vector<std::string> before, std::vector<std::string> after) {
        before.insert(before.end(), common.begin(), common.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    // An empty password line is read without error and ends as missing_fields with steps, while an
    // unknown option ends earlier as usage_error without them, though both exit with kUsage. The
    // --count run prints two objects: the first device's delivery with its steps, then the report
    // that it still answers, without steps.
    const Case cases[] = {
        {"missing_fields", with({"--json"}), "", {}, cli::kUsage, {plus({}, {"steps"})}},
        {"usage_error", with({"--json", "--colour"}), kPassword, {}, cli::kUsage, {common}},
        {"interrupted", with({"--json"}), kPassword, stopped.get_token(), 130, {plus({}, {"sent"})}},
        {"still_answering", with({"--json", "--count", "2", "--wait", "1"}), kPassword, {},
         cli::kStillAnswering,
         {plus({"device", "count"}, {"address", "steps"}), plus({"device", "count"}, {"address"})}},
    };
    for (const Case& c : cases) {
        const Printed r = provision(c.args, endpoints, c.line, c.stop);
        EXPECT_EQ(r.status, c.status) << c.name;
        const auto lines = lines_of(r.out);
        // Required before the loop and lines.back(), which would otherwise read past the expected
        // keys or from an empty list.
        ASSERT_EQ(lines.size(), c.keys.size()) << c.name << ": " << r.out;
        for (std::size_t n = 0; n < lines.size(); ++n) {
            const auto object = Json::parse(lines[n]);
            std::vector<std::string> keys;
            for (const auto& [key, value] : object.items()) {
                keys.push_back(key);
                // A field that does not apply is left out of the object, not printed as null.
                EXPECT_FALSE(value.is_null()) << c.name << ": " << key;
            }
            EXPECT_EQ(keys, c.keys[n]) << c.name << ": " << lines[n];
            EXPECT_FALSE(object.at("title").get<std::string>().empty()) << c.name;
        }
        EXPECT_EQ(Json::parse(lines.back()).at("outcome"), c.name);
    }
}

// --count: a device that keeps answering after its delivery is not taken for the next one.
TEST(Provision, CountStopsWhenTheDeviceJustSetUpNeverGoesAway) {
    // Answers probes the same way before and after the delivery, as a device that never restarts
    // would.
    FakeUdpResponder udp;
    FakeHttpServer http;
    http.set_behaviour("/connect", fake::answer(200));
    const auto start = Clock::now();
    const Printed r = provision(with({"--count", "3", "--wait", "1.5"}),
                                fake::loopback_endpoints(udp.port(), http.port()));
    const double took = seconds_since(start);
    EXPECT_EQ(r.status, cli::kStillAnswering) << r.err;
    // With --count the title and message are joined on one line behind the device's number, and
    // the report of the failure goes to standard error instead.
    EXPECT_EQ(r.out, "device 1 of 3: Successful: The information has been sent and the device will be reset.\n");
    EXPECT_NE(r.err.find("device 1 of 3: the device set up at 127.0.0.1 still answers after 1.5 s"),
              std::string::npos) << r.err;
    // A second POST would mean that the same device had been taken for number 2.
    EXPECT_EQ(http.requests().size(), 1U) << "one POST only";
    // The 1.5 s run after the delivery, while the client waits for the device to fall silent, so
    // the run cannot end much earlier than that.
    EXPECT_GT(took, 1.4);
    EXPECT_LT(took, 1.5 + 0.2 + 0.5) << "the wait ends at its bound";
}

}  // namespace
}  // namespace zinth

#ifdef __linux__
namespace zinth {
namespace {

// Voluntary context switches of each thread of this process, by thread id.
std::map<std::string, long long> switches_by_thread() {
    // Each thread has a directory under /proc/self/task. One that ends between the listing and the
    // read gives no line and so is simply absent from the result.
    std::map<std::string, long long> found;
    for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
        std::ifstream status{task.path() / "status"};
        for (std::string line; std::getline(status, line);) {
            // Only a match at the start counts, which keeps out the nonvoluntary_ctxt_switches
            // line that contains the same words.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                // The label with its colon is 24 characters long; std::stoll skips the tab after
                // it.
                found[task.path().filename().string()] = std::stoll(line.substr(24));
            }
        }
    }
    return found;
}

// The --wait timer sleeps until its deadline or Ctrl+C: a few wake-ups, not one each 5 ms.
TEST(Provision, AWaitWithNothingAnsweringSleepsOnItsTimer) {
    // Created before the sampler takes its first count, so threads these helpers may start are not
    // mistaken for the client's.
    FakeUdpResponder silent{{.replies = {}}};
    const fake::ClosedTcpPort closed;
    const auto endpoints = fake::loopback_endpoints(silent.port(), closed.port());
    // The first and last count seen for a thread, with the times they were read; the rate is the
    // difference of one over the difference of the other.
    struct Seen {
        long long first = 0, last = 0;
        Clock::time_point from, to;
    };
    // Used without a lock: only the sampler touches it while it runs, and the main thread reads it
    // after join. Reading it earlier would be a data race.
    std::map<std::string, Seen> seen;
    std::atomic<bool> done{false};
    std::thread sampler{[&] {
        const auto before = switches_by_thread();  // the test's own threads, this one included
        while (!done) {
            const auto now = Clock::now();
            for (const auto& [tid, count] : switches_by_thread()) {
                if (before.count(tid) == 0) {
                    // try_emplace keeps an existing entry, so first and from stay at the first
                    // sighting while last and to move on with each sample.
                    auto [it, added] = seen.try_emplace(tid, Seen{count, count, now, now});
                    it->second.last = count;
                    it->second.to = now;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
    }};
    // Gives the sampler time to take its first count before the client starts. A timer thread
    // already present in that count would be ignored, and no thread would be left to watch.
    std::this_thread::sleep_for(50ms);
    const Printed r = provision(with({"--wait", "3"}), endpoints);
    done = true;
    sampler.join();
    EXPECT_EQ(r.status, cli::kNotFound);
    int watched = 0;
    for (const auto& [tid, s] : seen) {
        const double span = std::chrono::duration<double>(s.to - s.from).count();
        // Also keeps the division below away from a span of zero, which a thread seen in a single
        // sample would have.
        if (span < 1.5) {
            continue;  // a passing helper thread, not the wait's timer
        }
        ++watched;
        const double rate = static_cast<double>(s.last - s.first) / span;
        std::printf("thread %s: %lld wake-ups in %.2f s, %.1f a second\n", tid.c_str(),
                    s.last - s.first, span, rate);
        // Polling each 5 ms would come to about 200 wake-ups a second, ten times this limit, while
        // a timer that sleeps until its deadline stays near zero.
        EXPECT_LT(rate, 20.0) << "thread " << tid;
    }
    // Without this the test would pass when no long-lived thread was seen at all, as the rate
    // check would never run.
    EXPECT_EQ(watched, 1) << "the one timer thread of the wait";
}

}  // namespace
}  // namespace zinth
#endif

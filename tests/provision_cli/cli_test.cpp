#include "provision_cli/cli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <future>
#include <sstream>
#include <thread>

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

const std::vector<std::string> kValues{"--ssid", "Caf\xC3\xA9 & Co", "--wallet", "wallet-42",
                                       "--server", "http://pool.example/api"};
const std::string kPassword = "p&ss=+% \xC3\xBC";

// One run of zinth-provision: what it printed and how it ended.
struct Printed {
    int status = -1;
    std::string out;
    std::string err;
};

Printed provision(std::vector<std::string> args, const DeviceEndpoints& endpoints,
              std::optional<std::string> stdin_line = kPassword, std::stop_token stop = {}) {
    Printed r;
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
    return r;
}

std::vector<std::string> with(std::vector<std::string> extra) {
    std::vector<std::string> args = kValues;
    args.push_back("--password-stdin");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The lines of a text, without their breaks.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in{text};
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// What a --verbose line of each step starts with, after its time.
std::string words_of(const std::string& step) {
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
    ASSERT_TRUE(steps.is_array());
    ASSERT_EQ(lines.size(), steps.size());
    long long previous = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& step = steps[i];
        ASSERT_TRUE(step.is_object());
        ASSERT_TRUE(step.contains("t_ms") && step.at("t_ms").is_number_integer()) << step;
        ASSERT_TRUE(step.contains("step") && step.at("step").is_string()) << step;
        EXPECT_EQ(step.begin().key(), "t_ms");
        EXPECT_EQ(std::next(step.begin()).key(), "step");
        const long long t = step.at("t_ms");
        EXPECT_GE(t, previous) << "the steps in the order they were taken";
        previous = t;
        char time[32];
        std::snprintf(time, sizeof time, "%6lld ms  ", t);
        EXPECT_EQ(lines[i].rfind(time + words_of(step.at("step")), 0), 0U)
            << "line " << i << ": " << lines[i] << "\nstep: " << step;
    }
}

// The names of the steps, in order.
std::vector<std::string> step_names(const Json& steps) {
    std::vector<std::string> names;
    for (const auto& step : steps) {
        names.push_back(step.value("step", ""));
    }
    return names;
}

// Neither the password nor any of the other values typed.
void expect_no_value(const std::string& printed, const char* row) {
    for (const std::string& value : {kPassword, kValues[1], kValues[3], kValues[5]}) {
        EXPECT_EQ(printed.find(value), std::string::npos) << row << ": a typed value printed: " << value;
    }
    EXPECT_EQ(printed.find("Caf"), std::string::npos) << row << ": the SSID, escaped or not";
    EXPECT_EQ(printed.find("pool.example"), std::string::npos) << row << ": the server, escaped or not";
}

struct OutcomeCase {
    const char* name;
    int udp_replies;        // 0: the device ignores the broadcast
    bool http_listening;    // false: nothing takes the POST
    int connect_status;
    int status;
    std::string text;       // the title and message, as the window's box shows them
    const char* kind;
    std::vector<std::string> steps;  // the steps taken, in order
    friend void PrintTo(const OutcomeCase& row, std::ostream* out) { *out << row.name; }
};

class EachOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(EachOutcome, PrintsTheBoxsWordsOrJsonAndExitsWithItsStatus) {
    const auto& c = GetParam();
    FakeUdpResponder udp{{.replies = c.udp_replies > 0 ? std::vector<std::string>{"ZINTH_OK"}
                                                       : std::vector<std::string>{}}};
    FakeHttpServer http;
    http.set_behaviour("/connect", fake::answer(c.connect_status));
    const fake::ClosedTcpPort closed;
    const auto endpoints = fake::loopback_endpoints(
        udp.port(), c.http_listening ? http.port() : closed.port());

    const Printed text = provision(with({}), endpoints);
    EXPECT_EQ(text.status, c.status);
    if (c.status != cli::kConnectionFailed) {
        EXPECT_EQ(text.out + text.err, c.text + "\n");
    } else {  // and then the HTTP client's words
        EXPECT_EQ(text.err.rfind(c.text, 0), 0U) << text.err;
        EXPECT_GT(text.err.size(), c.text.size() + 1);
    }
    const Printed json = provision(with({"--json"}), endpoints);
    EXPECT_EQ(json.status, c.status);
    const auto object = Json::parse(json.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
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
        EXPECT_EQ(object.at("message").get<std::string>().rfind(c.text.substr(c.text.find('\n') + 1), 0), 0U);
    }
    EXPECT_EQ(step_names(object.at("steps")), c.steps);
    EXPECT_EQ(object.at("steps").back().at("outcome"), c.kind);

    // --verbose with --json: the lines on stderr as the steps, before the outcome.
    const Printed both = provision(with({"--verbose", "--json"}), endpoints);
    EXPECT_EQ(both.status, c.status);
    const auto steps = Json::parse(both.out).at("steps");
    expect_lines_match_steps(lines_of(both.err), steps);
    EXPECT_EQ(step_names(steps), c.steps);
    const Printed verbose = provision(with({"-v"}), endpoints);
    EXPECT_EQ(verbose.status, c.status);
    const auto lines = lines_of(verbose.err);
    ASSERT_GE(lines.size(), c.steps.size()) << verbose.err;
    std::size_t steps_end = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        steps_end = verbose.err.find('\n', steps_end) + 1;
    }
    // (curl's words name the time a connection took)
    const std::regex took{"after [0-9]+ ms"};
    EXPECT_EQ(std::regex_replace(verbose.err.substr(steps_end), took, "after N ms"),
              std::regex_replace(text.err, took, "after N ms"))
        << "the steps, then the outcome as without -v";
    EXPECT_EQ(verbose.out, text.out);
    EXPECT_EQ(lines[0].find(" ms  network lo 127.0.0.1/"), 6U) << lines[0];
    EXPECT_EQ(lines[c.steps.size() - 1].find(" ms  done: "), 6U) << "the steps, then the outcome";
    for (const auto& [key, value] : steps.back().items()) {
        EXPECT_TRUE(key == "t_ms" || key == "step" || key == "outcome" || key == "device") << key;
    }
    for (const Printed& r : {text, json, both, verbose}) {
        expect_no_value(r.out + r.err, c.name);
    }
}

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
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].body, "ssid=Caf%C3%A9+%26+Co&pass=p%26ss%3D%2B%25+%C3%BC&wallet=wallet-42"
                                "&server=http%3A%2F%2Fpool.example%2Fapi");
}

TEST(Provision, UsageErrorsAndMalformedValuesExitWith64BeforeAnyTraffic) {
    FakeUdpResponder udp;
    FakeHttpServer http;
    const auto endpoints = fake::loopback_endpoints(udp.port(), http.port());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> line;
        std::string says;  // a part of what stderr must say
    };
    const Case cases[] = {
        {"no --server", {"--ssid", "s", "--wallet", "w", "--password-stdin"}, kPassword, "missing --server"},
        {"none of the three", {"--password-stdin"}, kPassword, "missing --ssid, --wallet, --server"},
        {"password argument", with({"--password", "secret"}), kPassword, "not taken as an argument"},
        {"password= argument", with({"--password=secret"}), kPassword, "not taken as an argument"},
        {"wait soon", with({"--wait", "soon"}), kPassword, "--wait takes"},
        {"wait nan", with({"--wait", "nan"}), kPassword, "--wait takes"},
        {"wait inf", with({"--wait=inf"}), kPassword, "--wait takes"},
        {"wait 0", with({"--wait", "0"}), kPassword, "--wait takes"},
        {"wait -1", with({"--wait=-1"}), kPassword, "--wait takes"},
        {"wait 1e9", with({"--wait", "1e9"}), kPassword, "--wait takes"},
        {"count without wait", with({"--count", "2"}), kPassword, "--count needs --wait"},
        {"count 0", with({"--count", "0", "--wait", "5"}), kPassword, "--count takes"},
        {"count in hex", with({"--count", "0x10", "--wait", "5"}), kPassword, "--count takes"},
        {"count with a blank", with({"--count", " 3", "--wait", "5"}), kPassword, "--count takes"},
        {"unknown option", with({"--colour"}), kPassword, "unknown option --colour"},
        {"a mistyped option's value", with({"--passwrd", "hunter2-secret"}), kPassword,
         "unknown option --passwrd"},
        {"an argument after --", with({"--", "extra"}), kPassword, "unexpected arguments"},
        {"empty --ssid= before another option",
         {"--wallet=w", "--server=s", "--password-stdin", "--ssid=", "--json"}, kPassword,
         "--ssid is empty"},
        {"empty --wait=", with({"--wait=", "--json"}), kPassword, "--wait is empty"},
        {"nothing on stdin", with({}), std::nullopt, "no password on standard input"},
        {"no terminal", kValues, kPassword, "no terminal to ask for the password"},
        {"empty password", with({}), std::string{}, "Please fill in all fields"},
        {"empty ssid", {"--ssid", "", "--wallet", "w", "--server", "s", "--password-stdin"}, kPassword,
         "--ssid is empty"},
        {"NUL in the ssid", {"--ssid", std::string{"a\0b", 3}, "--wallet", "w", "--server", "s",
                             "--password-stdin"}, kPassword, "--ssid holds a NUL byte"},
        {"escape in the wallet", {"--ssid", "s", "--wallet", "w\x1b[2J", "--server", "s",
                                  "--password-stdin"}, kPassword, "--wallet holds a control character"},
        {"C1 control in the ssid", {"--ssid", "a\xC2\x85" "b", "--wallet", "w", "--server", "s",
                                    "--password-stdin"}, kPassword, "--ssid holds a control character"},
        {"invalid UTF-8 in the server", {"--ssid", "s", "--wallet", "w", "--server", "\xC3(",
                                         "--password-stdin"}, kPassword, "--server is not valid UTF-8"},
        {"NUL in the password", with({}), std::string{"p\0ss", 4}, "the password holds a NUL byte"},
        {"invalid UTF-8 password", with({}), std::string{"p\xFFss"}, "the password is not valid UTF-8"},
        {"overlong UTF-8 password", with({}), std::string{"\xC0\xAF"}, "the password is not valid UTF-8"},
        {"surrogate in the password", with({}), std::string{"\xED\xA0\x80"}, "not valid UTF-8"},
        {"Ctrl+D in the password", with({}), std::string{"\x04"}, "the password holds a control character"},
        {"a 2 MiB password line", with({}), std::string(2 << 20, 'x'), "longer than 1024 bytes"},
    };
    for (const auto& c : cases) {
        const Printed r = provision(c.args, endpoints, c.line);
        EXPECT_EQ(r.status, cli::kUsage) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.name;
        if (c.line && c.line->size() > 2) {
            EXPECT_EQ(r.err.find(c.line->substr(0, 64)), std::string::npos) << c.name << ": the password shown";
        }
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << c.name << ": a stray word shown";
    }
    EXPECT_TRUE(udp.received().empty());
    EXPECT_EQ(http.connections(), 0);
    EXPECT_NE(provision(with({}), endpoints, std::string(1024, 'x')).status, cli::kUsage)
        << "a 1024-byte password is taken";
    for (const char* help : {"--help", "-h"}) {
        const Printed r = provision({help}, endpoints);
        EXPECT_EQ(r.status, 0);
        for (const char* status : {"0 ", "2 ", "3 ", "4 ", "5 ", "64 ", "129 ", "130 ", "131 ", "143 "}) {
            EXPECT_NE(r.out.find(std::string{"\n  "} + status), std::string::npos) << status;
        }
    }
    for (const char* version : {"--version", "-V"}) {
        EXPECT_EQ(provision({version}, endpoints).out, "zinth-provision 0.1.0\n");
    }
}

TEST(Provision, TakesOptionEqualsValueAndTheEndOfOptions) {
    FakeUdpResponder udp;
    FakeHttpServer http;
    http.set_behaviour("/connect", fake::answer(200));
    const Printed r = provision({"--ssid=X", "--wallet=w", "--server", "s", "--password-stdin", "--"},
                                fake::loopback_endpoints(udp.port(), http.port()));
    EXPECT_EQ(r.status, cli::kDelivered) << r.err;
    ASSERT_EQ(http.requests().size(), 1U);
    EXPECT_EQ(http.requests()[0].body, "ssid=X&pass=p%26ss%3D%2B%25+%C3%BC&wallet=w&server=s");
}

// The computer joins the next device's network while zinth-provision waits for it.
TEST(Provision, WaitFindsADeviceThatStartsAnsweringLaterAndGivesUpAtItsBound) {
    std::uint16_t port = 0;
    {
        const FakeUdpResponder probe{{}};
        port = probe.port();
    }
    FakeHttpServer http;
    http.set_behaviour("/connect", fake::answer(200));
    const auto endpoints = fake::loopback_endpoints(port, http.port());
    auto late = std::async(std::launch::async, [port] {
        std::this_thread::sleep_for(2s);
        return std::make_unique<FakeUdpResponder>("127.0.0.1", port, FakeUdpResponder::Script{});
    });
    const auto start = Clock::now();
    const Printed found = provision(with({"--wait", "10"}), endpoints);
    const double took = seconds_since(start);
    EXPECT_EQ(found.status, cli::kDelivered) << found.err;
    EXPECT_GT(took, 1.9);
    EXPECT_LT(took, 5.0);
    int posts = 0;
    for (const auto& request : http.requests()) {
        posts += request.method == "POST" ? 1 : 0;  // the rest: each round's fallback probe
    }
    EXPECT_EQ(posts, 1);
    late.get();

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
    endpoints.interfaces = [] { return std::vector<NetworkInterface>{}; };
    // No probe can be sent, so each round ends at once and the next follows 100 ms on.
    const Printed r = provision(with({"--wait", "3", "--json", "--verbose"}), endpoints);
    EXPECT_EQ(r.status, cli::kNotFound);
    const auto steps = Json::parse(r.out).at("steps");
    expect_lines_match_steps(lines_of(r.err), steps);
    const std::vector<std::string> round{"probe", "no_reply", "fallback_skipped"};
    const auto names = step_names(steps);
    ASSERT_GE(names.size(), round.size() + 2);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3), round) << "the first round whole";
    EXPECT_EQ(names.back(), "done");
    long long left_out = 0;
    for (const auto& step : steps) {
        if (step.at("step") == "rounds_left_out") {
            left_out += step.at("rounds").get<long long>();
        }
    }
    // About 30 rounds in 3 s; at least 5 on the slowest machine, and never more than one a
    // 100 ms: a round that ends at once is not repeated in a busy loop.
    EXPECT_GE(left_out, 5) << r.out;
    EXPECT_LE(left_out, 3000 / 100 + 1) << r.out;
    EXPECT_LE(names.size(), 2 * round.size() + 3) << "a round that went as the one before is not kept";
}

TEST(Provision, AnInterruptWhileWaitingEndsItWithNoPost) {
    FakeUdpResponder silent{{.replies = {}}};
    FakeHttpServer http;
    http.set_behaviour("/", fake::answer(200));  // the fallback would find the device
    std::stop_source interrupt;
    auto ctrl_c = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(500ms);
        interrupt.request_stop();
    });
    const auto start = Clock::now();
    const Printed r = provision(with({"--wait", "30"}), fake::loopback_endpoints(silent.port(), http.port()),
                            kPassword, interrupt.get_token());
    EXPECT_EQ(r.status, 130);
    EXPECT_LT(seconds_since(start), 1.0);
    EXPECT_EQ(http.connections(), 0);
}

TEST(Provision, AnInterruptDuringAPostTheDeviceHoldsSaysItMayHaveArrived) {
    FakeUdpResponder udp;
    for (const bool json : {false, true}) {
        FakeHttpServer http;  // one each: it holds its one connection for 3 s
        http.set_behaviour("/connect", fake::answer_after(3s, 200));
        std::stop_source interrupt;
        http.set_on_request([&](const fake::RecordedRequest&) { interrupt.request_stop(); });
        const auto start = Clock::now();
        const Printed r = provision(with(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}),
                                    fake::loopback_endpoints(udp.port(), http.port()), kPassword,
                                    interrupt.get_token());
        EXPECT_EQ(r.status, 130);
        EXPECT_LT(seconds_since(start), 2.5) << "the held answer was not waited for";
        if (json) {
            const auto object = Json::parse(r.out);
            EXPECT_EQ(object.at("outcome"), "interrupted");
            EXPECT_EQ(object.at("sent"), true);
            EXPECT_EQ(object.at("message"), "interrupted; the device may have received the settings");
            EXPECT_EQ(step_names(object.at("steps")),
                      (std::vector<std::string>{"interface", "probe", "reply", "post", "done"}));
        } else {
            EXPECT_EQ(r.err, "zinth-provision: interrupted; the device may have received the settings\n");
        }
    }
    std::stop_source early;
    early.request_stop();
    const fake::ClosedTcpPort closed;
    const Printed before = provision(with({"--json"}), fake::loopback_endpoints(udp.port(), closed.port()),
                                     kPassword, early.get_token());
    EXPECT_EQ(before.status, 130);
    const auto object = Json::parse(before.out);
    EXPECT_EQ(object.at("sent"), false);
    EXPECT_EQ(object.at("message"), "interrupted; nothing was sent");
    EXPECT_FALSE(object.contains("steps")) << "stopped before the send began";
}

// --count: a device that keeps answering after its delivery is not taken for the next one.
TEST(Provision, CountStopsWhenTheDeviceJustSetUpNeverGoesAway) {
    FakeUdpResponder udp;
    FakeHttpServer http;
    http.set_behaviour("/connect", fake::answer(200));
    const auto start = Clock::now();
    const Printed r = provision(with({"--count", "3", "--wait", "1.5"}),
                                fake::loopback_endpoints(udp.port(), http.port()));
    const double took = seconds_since(start);
    EXPECT_EQ(r.status, cli::kStillAnswering) << r.err;
    EXPECT_EQ(r.out, "device 1 of 3: Successful: The information has been sent and the device will be reset.\n");
    EXPECT_NE(r.err.find("device 1 of 3: the device set up at 127.0.0.1 still answers after 1.5 s"),
              std::string::npos) << r.err;
    EXPECT_EQ(http.requests().size(), 1U) << "one POST only";
    EXPECT_GT(took, 1.4);
    EXPECT_LT(took, 1.5 + 0.2 + 0.5) << "the wait ends at its bound";
}

}  // namespace
}  // namespace zinth

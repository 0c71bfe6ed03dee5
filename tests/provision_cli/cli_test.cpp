#include "provision_cli/cli.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <chrono>
#include <future>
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
    cli::Io io{[&] { return stdin_line; },
               [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
               [&](const std::string& s) { r.out += s; }, [&](const std::string& s) { r.err += s; }};
    r.status = cli::run(args, io, endpoints, std::move(stop));
    return r;
}

std::vector<std::string> with(std::vector<std::string> extra) {
    std::vector<std::string> args = kValues;
    args.push_back("--password-stdin");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

struct OutcomeCase {
    const char* name;
    int udp_replies;        // 0: the device ignores the broadcast
    bool http_listening;    // false: nothing takes the POST
    int connect_status;
    int status;
    std::string text;       // the title and message, as the window's box shows them
    const char* kind;
    friend void PrintTo(const OutcomeCase& row, std::ostream* out) { *out << row.name; }
};

class EachOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(EachOutcome, PrintsTheBoxsWordsOrJsonAndExitsWithItsStatus) {
    const auto& c = GetParam();
    FakeUdpResponder udp{{.replies = c.udp_replies > 0 ? std::vector<std::string>{"ZINTH_OK"}
                                                       : std::vector<std::string>{}}};
    FakeHttpServer http;
    http.set_behaviour("/connect", fake::answer(c.connect_status));
    const auto endpoints = fake::loopback_endpoints(
        udp.port(), c.http_listening ? http.port() : fake::unused_tcp_port());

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
    std::string expected = std::string{"{\"outcome\": \""} + c.kind + "\", \"title\": " +
                           cli::json_string(c.text.substr(0, c.text.find('\n'))) + ", \"message\": " +
                           cli::json_string(c.text.substr(c.text.find('\n') + 1));
    if (c.udp_replies > 0) {
        expected += ", \"address\": \"127.0.0.1\"";
    }
    if (c.status != cli::kConnectionFailed) {
        EXPECT_EQ(json.out, expected + "}\n");
    } else {
        EXPECT_EQ(json.out.rfind(expected.substr(0, expected.find("\"message\"")), 0), 0U) << json.out;
    }
    for (const Printed& r : {text, json}) {
        EXPECT_EQ((r.out + r.err).find(kPassword), std::string::npos) << "the password is never printed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EachOutcome,
    ::testing::Values(
        OutcomeCase{"delivered", 1, true, 200, cli::kDelivered,
                    "Successful\nThe information has been sent and the device will be reset.",
                    "delivered"},
        OutcomeCase{"device_not_found", 0, false, 200, cli::kNotFound,
                    "Error\nDevice not found. Make sure you are connected to ZINTH's Wi-Fi.",
                    "device_not_found"},
        OutcomeCase{"refused", 1, true, 500, cli::kRefused, "Error\nDevice response: 500",
                    "device_refused"},
        OutcomeCase{"connection_failed", 1, false, 200, cli::kConnectionFailed,
                    "Error\nConnection failed:\n", "connection_failed"}),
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

TEST(Provision, UsageErrorsAndEmptyValuesExitWith64AndSendNothing) {
    FakeUdpResponder udp;
    FakeHttpServer http;
    const auto endpoints = fake::loopback_endpoints(udp.port(), http.port());
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"--ssid", "s", "--wallet", "w", "--password-stdin"}, kPassword},  // no --server
        {with({"--password", "secret"}), kPassword},                         // never an argument
        {with({"--wait", "soon"}), kPassword},
        {with({"--colour"}), kPassword},
        {with({}), std::nullopt},                       // nothing on standard input
        {kValues, kPassword},                           // no terminal to ask on
        {with({}), std::string{}},                      // an empty password
        {{"--ssid", "", "--wallet", "w", "--server", "s", "--password-stdin"}, kPassword},
    };
    for (const auto& [args, line] : cases) {
        const Printed r = provision(args, endpoints, line);
        EXPECT_EQ(r.status, cli::kUsage) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(provision(with({}), endpoints, std::string{}).err, "Error\nPlease fill in all fields\n");
    EXPECT_TRUE(udp.received().empty());
    EXPECT_EQ(http.connections(), 0);
    EXPECT_EQ(provision({"--help"}, endpoints).status, 0);
    EXPECT_EQ(provision({"--version"}, endpoints).out, "zinth-provision 0.1.0\n");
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
    const auto nobody = fake::loopback_endpoints(silent.port(), fake::unused_tcp_port());
    const auto again = Clock::now();
    EXPECT_EQ(provision(with({"--wait", "1.5"}), nobody).status, cli::kNotFound);
    EXPECT_GT(seconds_since(again), 1.4);
    EXPECT_LT(seconds_since(again), 3.5);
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

}  // namespace
}  // namespace zinth

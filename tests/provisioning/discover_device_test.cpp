#include <gtest/gtest.h>

#include "fake_device/test_support.h"

#include <chrono>

#include "fake_device/fake_device.h"
#include "provisioning/discovery.h"

namespace zinth {
namespace {

using fake::Clock;
using fake::FakeHttpServer;
using fake::FakeUdpResponder;
using fake::HttpBehaviour;
using fake::seconds_since;
using Mode = HttpBehaviour::Mode;

HttpBehaviour status(int code) {
    HttpBehaviour b;
    b.status = code;
    return b;
}

HttpBehaviour mode(Mode m) {
    HttpBehaviour b;
    b.mode = m;
    return b;
}

TEST(DiscoverDevice, UsesTheBroadcastAnswerWithoutAnyHttpTraffic) {
    FakeUdpResponder device{"127.0.0.3", 0, {}};
    FakeHttpServer fallback;
    fallback.set_behaviour("/", status(200));

    EXPECT_EQ(
        discover_device(fake::loopback_endpoints(device.port(), fallback.port(), "127.0.0.3")),
        "127.0.0.3");
    EXPECT_EQ(fallback.connections(), 0);
}

TEST(DiscoverDevice, FallsBackToTheHttpProbeAfterAnUnansweredBroadcast) {
    FakeUdpResponder silent{{.replies = {}}};
    FakeHttpServer fallback;
    fallback.set_behaviour("/", status(200));

    const auto start = Clock::now();
    EXPECT_EQ(discover_device(fake::loopback_endpoints(silent.port(), fallback.port())),
              "127.0.0.1");
    EXPECT_GT(seconds_since(start), 0.9) << "the broadcast wait comes first";

    const auto requests = fallback.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/");
}

TEST(DiscoverDevice, AReplyWithoutTheTokenGoesStraightToTheHttpProbe) {
    FakeUdpResponder confused{{.replies = {"HELLO", "ZINTH_OK"}}};
    FakeHttpServer fallback;
    fallback.set_behaviour("/", status(200));

    const auto start = Clock::now();
    EXPECT_EQ(discover_device(fake::loopback_endpoints(confused.port(), fallback.port())),
              "127.0.0.1");
    EXPECT_LT(seconds_since(start), 0.5);
    EXPECT_EQ(fallback.requests().size(), 1U);
}

struct ProbeCase {
    const char* name;
    HttpBehaviour behaviour;
    bool found;
    friend void PrintTo(const ProbeCase& row, std::ostream* out) { *out << row.name; }
};

class FallbackProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(FallbackProbe, OnlyA200AnswerMeansTheDeviceIsThere) {
    const auto& c = GetParam();
    FakeUdpResponder silent{{.replies = {}}};
    FakeHttpServer fallback;
    fallback.set_behaviour("/", c.behaviour);

    const auto start = Clock::now();
    const auto address = discover_device(fake::loopback_endpoints(silent.port(), fallback.port()));
    EXPECT_EQ(address.has_value(), c.found);
    EXPECT_LT(seconds_since(start), 2.4) << "1 s broadcast wait plus at most the 1 s probe";
}

HttpBehaviour redirect_to_ok() {
    HttpBehaviour b;
    b.status = 302;
    b.location = "/elsewhere";
    return b;
}

INSTANTIATE_TEST_SUITE_P(Table, FallbackProbe,
                         ::testing::Values(ProbeCase{"ok", status(200), true},
                                           ProbeCase{"not_found", status(404), false},
                                           ProbeCase{"server_error", status(500), false},
                                           ProbeCase{"redirect", redirect_to_ok(), false},
                                           ProbeCase{"garbage", mode(Mode::garbage), false},
                                           ProbeCase{"closed", mode(Mode::close_silently), false},
                                           ProbeCase{"reset", mode(Mode::reset), false},
                                           ProbeCase{"never_answers", mode(Mode::never_answer),
                                                     false},
                                           ProbeCase{"drips", mode(Mode::drip), false}),
                         fake::RowName{});

TEST(DiscoverDevice, NothingListeningAtTheFallbackMeansNotFound) {
    FakeUdpResponder silent{{.replies = {}}};
    const auto start = Clock::now();
    EXPECT_EQ(discover_device(fake::loopback_endpoints(silent.port(), fake::unused_tcp_port())),
              std::nullopt);
    EXPECT_LT(seconds_since(start), 2.4);
}

}  // namespace
}  // namespace zinth

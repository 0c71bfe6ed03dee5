/*
 * Runs discovery end to end against scripted devices on loopback: a UDP responder plays the device
 * that hears the broadcast, and an HTTP server plays the fallback that serves "/". The order under
 * test is broadcast first, then an HTTP probe when no usable reply came, then an empty result when
 * that fails too. Each fake reports the port it got, and the tests pass those ports on in the
 * endpoints. Elapsed time is checked beside most results, because how long a stage may wait, and
 * what ends the wait early, is part of the behaviour.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <chrono>

#include "fake_device/fake_device.h"
#include "provisioning/discovery.h"

namespace zinth {
namespace {

using namespace std::chrono_literals;
using fake::answer;
using fake::answer_after;
using fake::FakeHttpServer;
using fake::FakeUdpResponder;
using fake::HttpBehaviour;
using fake::misbehave;
using testing::Clock;
using testing::seconds_since;
using Mode = HttpBehaviour::Mode;

// A device that ignores the broadcast and serves "/" as scripted: found only by the probe.
struct FallbackOnly {
    FakeUdpResponder silent{{.replies = {}}};
    FakeHttpServer http;

    explicit FallbackOnly(HttpBehaviour root) { http.set_behaviour("/", std::move(root)); }
    DeviceAddress discover() const {
        return discover_device(fake::loopback_endpoints(silent.port(), http.port()));
    }
};

TEST(DiscoverDevice, UsesTheBroadcastAnswerWithoutAnyHttpTraffic) {
    FakeUdpResponder device{"127.0.0.3", 0, {}};
    FakeHttpServer fallback;
    fallback.set_behaviour("/", answer(200));

    const auto found =
        discover_device(fake::loopback_endpoints(device.port(), fallback.port(), "127.0.0.3"));
#ifdef _WIN32
    // wine reports a reply from any loopback address as from 127.0.0.1
    EXPECT_TRUE(found.has_value());
#else
    EXPECT_EQ(found, "127.0.0.3");
#endif
    // Counting connections is stricter than counting requests: one that was opened and dropped
    // without a request would fail too.
    EXPECT_EQ(fallback.connections(), 0);
}

TEST(DiscoverDevice, FallsBackToTheHttpProbeAfterAnUnansweredBroadcast) {
    const FallbackOnly device{answer(200)};

    const auto start = Clock::now();
    EXPECT_EQ(device.discover(), "127.0.0.1");
    // The lower bound shows that the probe does not run beside the broadcast; 0.9 leaves a little
    // slack under the one-second wait.
    EXPECT_GT(seconds_since(start), 0.9) << "the broadcast wait comes first";

    const auto requests = device.http.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/");
}

TEST(DiscoverDevice, AReplyWithoutTheTokenGoesStraightToTheHttpProbe) {
    FakeUdpResponder confused{{.replies = {"HELLO", "ZINTH_OK"}}};
    FakeHttpServer fallback;
    fallback.set_behaviour("/", answer(200));

    const auto start = Clock::now();
    EXPECT_EQ(discover_device(fake::loopback_endpoints(confused.port(), fallback.port())),
              "127.0.0.1");
    // Waiting out the broadcast would take about 1 s, so this bound holds only if the unusable
    // replies end the wait early.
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

TEST_P(FallbackProbe, OnlyA200AnswerWithinItsBoundsMeansTheDeviceIsThere) {
    const FallbackOnly device{GetParam().behaviour};
    const auto start = Clock::now();
    EXPECT_EQ(device.discover().has_value(), GetParam().found);
    // 1 s for the broadcast, then at most 1 s to connect and 1 s for the answer, with half a
    // second for a busy scheduler.
    EXPECT_LT(seconds_since(start), 3.5);
}

// The 0.8 s and 1.3 s rows lie on either side of the 1 s answer bound. A redirect counts as not
// found, like any other status here that is not 200. The rows that reset, fall silent or send a
// huge body after a 200 must still be found, so the probe may not wait for a complete body.
INSTANTIATE_TEST_SUITE_P(
    Table, FallbackProbe,
    ::testing::Values(ProbeCase{"ok", answer(200), true},
                      ProbeCase{"ok_after_0_8_s", answer_after(800ms), true},
                      ProbeCase{"ok_after_1_3_s_is_too_late", answer_after(1300ms), false},
                      ProbeCase{"not_found", answer(404), false},
                      ProbeCase{"server_error", answer(500), false},
                      ProbeCase{"redirect", answer(302, "/elsewhere"), false},
                      ProbeCase{"garbage", misbehave(Mode::garbage), false},
                      ProbeCase{"closed", misbehave(Mode::close_silently), false},
                      ProbeCase{"reset", misbehave(Mode::reset), false},
                      ProbeCase{"never_answers", misbehave(Mode::never_answer), false},
                      ProbeCase{"drips", misbehave(Mode::drip), false},
                      // The status line and headers decide, whatever follows them.
                      ProbeCase{"ok_then_reset", fake::after_headers(Mode::headers_then_reset), true},
                      ProbeCase{"ok_then_silence", fake::after_headers(Mode::headers_then_silence), true},
                      ProbeCase{"ok_with_a_1_GiB_body", fake::after_headers(Mode::huge_body), true},
                      ProbeCase{"server_error_then_reset",
                                fake::after_headers(Mode::headers_then_reset, 500), false},
                      // The complete status line alone decides, as for the POST.
                      ProbeCase{"ok_line_and_a_header_then_close",
                                fake::raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n",
                                                 Mode::raw_then_close),
                                true},
                      ProbeCase{"ok_line_and_a_header_left_open",
                                fake::raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n",
                                                 Mode::raw_then_silence),
                                true},
                      ProbeCase{"line_cut_in_half_then_close",
                                fake::raw_answer("HTTP/1.1 20", Mode::raw_then_close), false}),
    testing::RowName{});

TEST(DiscoverDevice, ADeviceThatTakesNoConnectionIsGivenUpAfterTheConnectBound) {
    FallbackOnly device{answer(200)};
    // The stall is far longer than the connect bound, so it is discovery's own limit that ends the
    // attempt.
    device.http.stall_connections(10s);
    const auto start = Clock::now();
    EXPECT_EQ(device.discover(), std::nullopt);
    const double took = seconds_since(start);
    EXPECT_GT(took, 1.9) << "1 s for the broadcast, 1 s trying to connect";
    // The two waits add up to 2 s. A further 1 s spent waiting for an answer would reach 3 s and
    // fail here.
    EXPECT_LT(took, 2.4);
    EXPECT_EQ(device.http.connections(), 0);
}

TEST(DiscoverDevice, NothingListeningAtTheFallbackMeansNotFound) {
    FakeUdpResponder silent{{.replies = {}}};
    const fake::ClosedTcpPort closed;
    const auto start = Clock::now();
    EXPECT_EQ(discover_device(fake::loopback_endpoints(silent.port(), closed.port())),
              std::nullopt);
    // The limit has room for the 1 s broadcast wait but not for a full connect wait after it, so a
    // closed port must end the probe early.
    EXPECT_LT(seconds_since(start), 1.5);
}

}  // namespace
}  // namespace zinth

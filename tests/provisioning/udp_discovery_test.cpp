/*
 * Exercises discover_udp, which sends a probe to the given targets and returns the address a valid
 * reply came from, or nothing. Scripted responders on loopback play the device and its neighbours,
 * with their replies and delays chosen to control which datagram arrives first. Without a matching
 * reply rule, the first datagram ends the wait whether or not it holds the token; with one,
 * replies from other networks are passed over and noted in the recorder. The remaining tests cover
 * the time limit, unusable targets and the release of sockets.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "fake_device/fake_udp_responder.h"
#include "provisioning/discovery.h"
#include "provisioning/send_record.h"

namespace zinth {
namespace {

using testing::Clock;
using fake::FakeUdpResponder;
using testing::seconds_since;

// Passes neither a recorder nor a reply rule, so the tests that use it see the plain behaviour:
// the first datagram decides.
DeviceAddress probe(const FakeUdpResponder& device, const char* target = "127.0.0.1") {
    return discover_udp(kDiscoveryTimeoutSeconds, device.port(), {target});
}

TEST(UdpDiscovery, SendsTheExactProbeAndReportsTheRepliesSourceAddress) {
    // The payload names another address; only the datagram's source counts.
    FakeUdpResponder device{{.replies = {"ip=10.1.2.3 ZINTH_OK ip=10.1.2.3"}}};

    EXPECT_EQ(probe(device), "127.0.0.1");

    const auto received = device.received();
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].payload, "ZINTH_DISCOVER");
    // The exact length rules out a terminating zero byte or a line end after the text.
    EXPECT_EQ(received[0].payload.size(), 14U);
}

struct ReplyCase {
    const char* name;
    // A std::string rather than a C string, because one row holds zero bytes, which would
    // otherwise end the text early.
    std::string reply;
    bool answers;
    friend void PrintTo(const ReplyCase& row, std::ostream* out) { *out << row.name; }
};

class UdpReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(UdpReply, CountsOnlyWhenTheTokenIsInTheFirst1024Bytes) {
    const auto& c = GetParam();
    FakeUdpResponder device{{.replies = {c.reply}}};
    const auto start = Clock::now();
    const auto address = probe(device);
    EXPECT_EQ(address.has_value(), c.answers);
    if (c.answers) {
        EXPECT_EQ(*address, "127.0.0.1");
    }
    EXPECT_LT(seconds_since(start), 0.5) << "a reply, good or bad, ends the wait at once";
}

// The two long rows sit on either side of the limit. 1016 dots plus the 8-byte token end exactly
// at byte 1024 and count; with 1017 dots the token's last byte is the 1025th, so only "ZINTH_O"
// lies within reach. The binary row gives its length, 11, explicitly: two bytes, the token and a
// closing zero byte. An empty datagram is still a reply and ends the wait.
INSTANTIATE_TEST_SUITE_P(
    Table, UdpReply,
    ::testing::Values(ReplyCase{"token_alone", "ZINTH_OK", true},
                      ReplyCase{"token_in_the_middle", "hello ZINTH_OK v1.2", true},
                      ReplyCase{"token_with_binary_around",
                                std::string{"\0\xff"
                                            "ZINTH_OK\0",
                                            11},
                                true},
                      ReplyCase{"lower_case", "zinth_ok", false},
                      ReplyCase{"mixed_case", "Zinth_OK", false},
                      ReplyCase{"cut_short", "ZINTH_O", false},
                      ReplyCase{"token_ends_at_byte_1024", std::string(1016, '.') + "ZINTH_OK",
                                true},
                      ReplyCase{"token_past_byte_1024", std::string(1017, '.') + "ZINTH_OK", false},
                      ReplyCase{"empty_datagram", "", false}),
    testing::RowName{});

NetworkInterface network_link(const char* name, std::uint32_t address) {
    NetworkInterface i;
    i.name = name;
    i.address = address;
    i.netmask = 0xffffff00U;
    i.up = i.running = i.broadcast = true;
    return i;
}

// Two of the computer's networks, as loopback addresses: the device's, whose access point is
// 127.0.9.1, and another whose host answers at once, before the device does.
TEST(UdpDiscovery, OnTheDevicesNetworkAReplyFromElsewhereIsLeftUnread) {
#ifdef _WIN32
    // Wine binds a UDP socket of one address to every address (so that broadcasts reach it):
    // two hosts cannot share a port on loopback there. The .exe meets two real networks in
    // windows.provision_verbose instead.
    GTEST_SKIP() << "two loopback hosts on one UDP port: not under wine";
#endif
    // Port 0 lets the OS choose. The second responder then takes the same port on its own address,
    // because discover_udp sends to a single port for all its targets.
    FakeUdpResponder other{"127.0.8.1", 0, {.replies = {"ZINTH_OK"}}};
    // The 300 ms delay makes the wrong host's reply arrive first. Without it the test could pass
    // merely because the device was quicker.
    FakeUdpResponder device{"127.0.9.1", other.port(),
                            {.replies = {"ZINTH_OK"}, .delay = std::chrono::milliseconds{300}}};
    const ReplyRule rule{{network_link("eth0", 0x7f000802U), network_link("wlan0", 0x7f000902U)},
                         "127.0.9.1"};
    SendRecorder recorder;
    EXPECT_EQ(discover_udp(kDiscoveryTimeoutSeconds, other.port(), {"127.0.8.1", "127.0.9.1"}, {},
                           &recorder, rule),
              "127.0.9.1");
    std::vector<std::string> replies;
    for (const SendStep& step : recorder.record().steps) {
        // The record holds other kinds of step as well, so only the two about replies are kept.
        // Their order matters, since it shows that the early reply was skipped before the device's
        // was taken.
        if (std::holds_alternative<ReplyLeftUnreadStep>(step.detail) ||
            std::holds_alternative<ReplyStep>(step.detail)) {
            replies.push_back(step_text(step.detail));
        }
    }
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(replies[0], "reply from 127.0.8.1 on eth0's network: not the device's network");
    EXPECT_EQ(replies[1], "reply from 127.0.9.1:" + std::to_string(other.port()) +
                              ", 8 bytes \"ZINTH_OK\": taken");

    // With no link on a device's network, the first reply counts, as before.
    const ReplyRule elsewhere{{network_link("eth0", 0x7f000802U)}, "127.0.9.1"};
    EXPECT_EQ(discover_udp(kDiscoveryTimeoutSeconds, other.port(), {"127.0.8.1", "127.0.9.1"}, {},
                           nullptr, elsewhere),
              "127.0.8.1");
}

// Twelve hosts of another network that answer again and again: the device's later reply is
// still the one taken, and the record names only eight of those left unread.
TEST(UdpDiscovery, AFloodFromElsewhereNeitherHidesTheDeviceNorFillsTheRecord) {
#ifdef _WIN32
    GTEST_SKIP() << "two loopback hosts on one UDP port: not under wine";
#endif
    // With the eleven hosts added below, twelve responders with three replies each can send 36
    // datagrams before the device speaks, well above the eight the record may name.
    FakeUdpResponder first{"127.0.8.1", 0, {.replies = std::vector<std::string>(3, "ZINTH_OK")}};
    // Keeps the responders alive until the end of the test; one destroyed inside the loop would no
    // longer answer the probe.
    std::vector<std::unique_ptr<FakeUdpResponder>> others;
    std::vector<std::string> targets{"127.0.8.1"};
    for (int host = 2; host <= 12; ++host) {
        targets.push_back("127.0.8." + std::to_string(host));
        others.push_back(std::make_unique<FakeUdpResponder>(
            targets.back(), first.port(),
            FakeUdpResponder::Script{.replies = std::vector<std::string>(3, "ZINTH_OK")}));
    }
    FakeUdpResponder device{"127.0.9.1", first.port(),
                            {.replies = {"ZINTH_OK"}, .delay = std::chrono::milliseconds{300}}};
    targets.push_back("127.0.9.1");
    const ReplyRule rule{{network_link("eth0", 0x7f000802U), network_link("wlan0", 0x7f000902U)},
                         "127.0.9.1"};
    SendRecorder recorder;
    EXPECT_EQ(discover_udp(kDiscoveryTimeoutSeconds, first.port(), targets, {}, &recorder, rule),
              "127.0.9.1");
    std::size_t left_unread = 0;
    for (const SendStep& step : recorder.record().steps) {
        left_unread += std::holds_alternative<ReplyLeftUnreadStep>(step.detail) ? 1U : 0U;
    }
    // The cap applies to the record only. Replies beyond the eighth are still passed over, or the
    // device's would not have been reached.
    EXPECT_EQ(left_unread, 8U);
}

TEST(UdpDiscovery, ReadsOnlyTheFirstDatagram) {
    // The second datagram would count by itself. The empty result shows that a reply without the
    // token ends discovery instead of being skipped.
    FakeUdpResponder device{{.replies = {"BUSY", "ZINTH_OK"}}};
    EXPECT_EQ(probe(device), std::nullopt);
}

TEST(UdpDiscovery, GivesUpAfterItsTimeOutWhenNobodyAnswers) {
    FakeUdpResponder silent{{.replies = {}}};
    const auto start = Clock::now();
    EXPECT_EQ(probe(silent), std::nullopt);
    const double waited = seconds_since(start);
    // The lower bound shows that the whole wait of about a second was used, and the single probe
    // received shows that nothing was sent again meanwhile.
    EXPECT_GT(waited, 0.9);
    EXPECT_LT(waited, 1.6);
    EXPECT_EQ(silent.received().size(), 1U);
}

TEST(UdpDiscovery, TakesAShorterTimeOutAndNeverWaitsForEver) {
    FakeUdpResponder silent{{.replies = {}}};
    // In socket calls a zero or negative wait can mean no limit at all. Passing such a value
    // straight on could block for ever, so both must end as quickly as a short wait.
    for (const double timeout : {0.2, 0.0, -1.0}) {
        const auto start = Clock::now();
        EXPECT_EQ(discover_udp(timeout, silent.port(), {"127.0.0.1"}), std::nullopt);
        EXPECT_LT(seconds_since(start), 0.6) << "timeout " << timeout;
    }
}

TEST(UdpDiscovery, WaitsForALateButInTimeReply) {
    FakeUdpResponder slow{{.replies = {"ZINTH_OK"}, .delay = std::chrono::milliseconds{300}}};
    EXPECT_EQ(probe(slow), "127.0.0.1");
}

TEST(UdpDiscovery, FindsADeviceByARealBroadcastOnLoopback) {
    // Loopback's own broadcast address stays on this machine.
    FakeUdpResponder device{"0.0.0.0", 0, {}};
    EXPECT_EQ(probe(device, "127.255.255.255"), "127.0.0.1");
}

TEST(UdpDiscovery, SocketFailuresCountAsNoAnswer) {
    // Not an IPv4 address: the send cannot happen, and discovery must still return.
    EXPECT_EQ(discover_udp(0.2, 41234, {"not-an-address"}), std::nullopt);
    // Port 0 is no destination the OS will send to.
    EXPECT_EQ(discover_udp(0.2, 0, {"127.0.0.1"}), std::nullopt);
}

#ifdef __linux__
TEST(UdpDiscovery, ClosesItsSocketOnEveryPath) {
    // Listing the directory opens a descriptor of its own, which appears in the count. It does so
    // in both counts, so the comparison is unaffected.
    auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator{"/proc/self/fd"},
                             std::filesystem::directory_iterator{});
    };
    FakeUdpResponder good{};
    FakeUdpResponder bad{{.replies = {"nope"}}};
    FakeUdpResponder silent{{.replies = {}}};
    // Taken after the three responders exist, so their sockets are in both counts and only those
    // opened by discovery can make a difference.
    const auto before = open_descriptors();
    // Covers a good reply, a bad one, silence and a target that cannot be sent to. A path that
    // left its socket open would add three descriptors over the three rounds.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(probe(good).has_value());
        EXPECT_FALSE(probe(bad).has_value());
        EXPECT_FALSE(discover_udp(0.05, silent.port(), {"127.0.0.1"}).has_value());
        EXPECT_FALSE(discover_udp(0.05, 41234, {"bogus"}).has_value());
    }
    EXPECT_EQ(open_descriptors(), before);
}
#endif

}  // namespace
}  // namespace zinth

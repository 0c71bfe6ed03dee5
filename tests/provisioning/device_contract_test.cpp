// The protocol as a device speaks it: the tool's own defaults (ports, paths, bytes, waits)
// against a fake device that takes every number and word from the device's side. Only the
// addresses are moved to loopback.
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <functional>

#include "fake_device/device_protocol.h"
#include "fake_device/fake_device.h"
#include "fake_device/form_decoding.h"
#include "provisioning/discovery.h"
#include "provisioning/send.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zinth {
namespace {

using namespace std::chrono_literals;
using fake::FakeHttpServer;
using fake::FakeUdpResponder;

// The tool's real endpoints, aimed at one loopback address of the test's own.
DeviceEndpoints real_ports_on(const std::string& address) {
    DeviceEndpoints endpoints;
    endpoints.broadcast_address = address;
    endpoints.fallback_address = address;
    endpoints.interfaces = fake::loopback_only(address);
    return endpoints;
}

bool may_bind_port_80() {
#ifdef _WIN32
    return true;
#else
    return ::geteuid() == 0;
#endif
}

const DeviceSettings kSettings{"Home Net", "p&ss=+%", "wallet-42", "http://pool.example/api"};

struct ContractCase {
    const char* name;
    // A loopback address of the row's own, so that rows can run side by side on the same
    // fixed ports.
    const char* address;
    bool needs_port_80;
    std::function<void(const std::string& address)> check;
    friend void PrintTo(const ContractCase& row, std::ostream* out) { *out << row.name; }
};

class DeviceContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(DeviceContract, HoldsForTheToolsOwnDefaults) {
    if (GetParam().needs_port_80 && !may_bind_port_80()) {
        GTEST_SKIP() << "a device on port 80 needs root";
    }
    GetParam().check(GetParam().address);
}

void probe_goes_to_the_discovery_port(const std::string& address) {
    FakeUdpResponder device{address, device::kDiscoveryPort, {}};
    // With no link on the device's network, any reply counts: wine gives every loopback reply
    // the source 127.0.0.1, which a computer on 127.0.9.0/24 would leave unread.
    DeviceEndpoints endpoints = real_ports_on(address);
    endpoints.interfaces = [] { return std::vector<NetworkInterface>{}; };
    EXPECT_TRUE(discover_device(endpoints).has_value());
    const auto received = device.received();
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].payload, device::kDiscoveryProbe);
}

// The broadcast wait is one second: a reply after 0.7 s is taken, one after 1.4 s is not.
void reply_after(const std::string& address, std::chrono::milliseconds delay, bool taken) {
    FakeUdpResponder device{address, device::kDiscoveryPort, {.delay = delay}};
    const auto start = testing::Clock::now();
    EXPECT_EQ(discover_udp(kDiscoveryTimeoutSeconds, DeviceEndpoints{}.discovery_port, {address})
                  .has_value(),
              taken);
    EXPECT_LT(testing::seconds_since(start), 1.3);
}

void fallback_probe_is_get_root_on_port_80(const std::string& address) {
    FakeUdpResponder silent{address, device::kDiscoveryPort, {.replies = {}}};
    FakeHttpServer http{address, device::kHttpPort};
    http.set_behaviour(std::string{device::kRootPath}, fake::answer(200));
    EXPECT_EQ(discover_device(real_ports_on(address)), address);
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, device::kRootPath);
}

void settings_are_a_form_post_to_connect(const std::string& address) {
    FakeUdpResponder udp{address, device::kDiscoveryPort, {}};
    FakeHttpServer http{address, device::kHttpPort};
    http.set_behaviour(std::string{device::kConnectPath}, fake::answer(200));
    EXPECT_EQ(send_to_device(kSettings, real_ports_on(address)).kind, OutcomeKind::delivered);

    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, device::kConnectPath);
    EXPECT_EQ(requests[0].header("Content-Type"), device::kFormContentType);
    const auto fields = fake::form_decode(requests[0].body);
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->size(), std::size(device::kFieldNames));
    const std::string values[] = {kSettings.ssid, kSettings.password, kSettings.wallet,
                                  kSettings.server};
    for (std::size_t i = 0; i < fields->size(); ++i) {
        EXPECT_EQ((*fields)[i].first, device::kFieldNames[i]);
        EXPECT_EQ((*fields)[i].second, values[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceContract,
    ::testing::Values(
        ContractCase{"probe_bytes_to_port_41234", "127.0.9.1", false,
                     probe_goes_to_the_discovery_port},
        ContractCase{"reply_after_0_7_s_is_taken", "127.0.9.2", false,
                     [](const std::string& a) { reply_after(a, 700ms, true); }},
        ContractCase{"reply_after_1_4_s_is_not", "127.0.9.3", false,
                     [](const std::string& a) { reply_after(a, 1400ms, false); }},
        ContractCase{"fallback_get_root_on_port_80", "127.0.9.4", true,
                     fallback_probe_is_get_root_on_port_80},
        // 127.0.0.1: wine reports every loopback reply as from there, and the POST goes to
        // the address the reply came from.
        ContractCase{"post_form_to_connect_on_port_80", "127.0.0.1", true,
                     settings_are_a_form_post_to_connect}),
    testing::RowName{});

}  // namespace
}  // namespace zinth

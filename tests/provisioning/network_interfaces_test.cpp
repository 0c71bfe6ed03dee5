#include "provisioning/network_interfaces.h"

#include <gtest/gtest.h>

namespace zinth {
namespace {

NetworkInterface link(const char* name, const char* address, int prefix, bool up = true,
                      bool loopback = false, bool broadcast = true) {
    return {name, ipv4_from_text(address).value_or(0),
            prefix == 0 ? 0U : ~std::uint32_t{0} << (32 - prefix), up, loopback, broadcast};
}

TEST(NetworkInterfaces, EachUpBroadcastLinkGivesItsDirectedBroadcastOnce) {
    const std::vector<NetworkInterface> computer{
        link("lo", "127.0.0.1", 8, true, true, false),
        link("wlan0", "192.168.4.2", 24),
        link("eth0", "10.20.30.40", 16),
        link("eth0", "10.20.99.1", 16),                   // a second address, same network
        link("down0", "172.16.5.5", 24, false),           // not up
        link("tun0", "10.8.0.6", 32, true, false, false),  // point to point
        link("p2p0", "100.64.0.1", 31),                    // no broadcast address of its own
    };
    EXPECT_EQ(directed_broadcasts(computer),
              (std::vector<std::string>{"192.168.4.255", "10.20.255.255"}));
    EXPECT_TRUE(directed_broadcasts({}).empty());
}

TEST(NetworkInterfaces, TheFallbackCountsOnlyOnItsOwnNetwork) {
    const std::vector<NetworkInterface> on_device{link("wlan0", "192.168.4.2", 24)};
    const std::vector<NetworkInterface> elsewhere{link("eth0", "192.168.1.20", 24),
                                                  link("wlan0", "192.168.4.9", 24, false)};
    const std::vector<NetworkInterface> wide{link("eth0", "192.168.5.3", 16)};
    EXPECT_TRUE(on_same_subnet(on_device, "192.168.4.1"));
    EXPECT_FALSE(on_same_subnet(elsewhere, "192.168.4.1")) << "a link that is down does not count";
    EXPECT_FALSE(on_same_subnet(wide, "192.168.4.1")) << "the device's own /24, not a wider one";
    EXPECT_FALSE(on_same_subnet(on_device, "not an address"));
}

TEST(NetworkInterfaces, TheComputersOwnListHasItsLoopback) {
    bool loopback = false;
    for (const NetworkInterface& i : network_interfaces()) {
        loopback = loopback || (i.loopback && i.address == 0x7f000001U);
    }
    EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace zinth

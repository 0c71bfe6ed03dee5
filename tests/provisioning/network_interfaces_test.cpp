#include "provisioning/network_interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifdef _WIN32
#include <iphlpapi.h>
#include <netioapi.h>
#include <winsock2.h>
#else
#include <net/if.h>
#endif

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

// The name the OS itself gives the interface called `name`, found again by that name: on Linux
// the kernel's, on Windows the adapter's alias, the name it shows the user ("Wi-Fi").
std::string os_name_for(const std::string& name) {
#ifdef _WIN32
    const int size = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 1)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), size);
    NET_LUID luid{};
    wchar_t alias[IF_MAX_STRING_SIZE + 1] = {};
    if (ConvertInterfaceAliasToLuid(wide.c_str(), &luid) != NO_ERROR ||
        ConvertInterfaceLuidToAlias(&luid, alias, IF_MAX_STRING_SIZE + 1) != NO_ERROR) {
        return "(no interface of that name)";
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, alias, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(bytes, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, alias, -1, text.data(), bytes, nullptr, nullptr);
    text.resize(text.size() - 1);
    return text;
#else
    char found[IF_NAMESIZE] = {};
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0 || if_indextoname(index, found) == nullptr) {
        return "(no interface of that name)";
    }
    return found;
#endif
}

// One row for each interface address the code sees on this computer (or under wine, on the
// computer wine runs on): each is named as the OS names it to the user.
TEST(NetworkInterfaces, EachIsNamedAsTheOsNamesIt) {
    const auto computer = network_interfaces();
    ASSERT_FALSE(computer.empty());
    for (const NetworkInterface& i : computer) {
        SCOPED_TRACE(i.name);
        EXPECT_FALSE(i.name.empty());
        EXPECT_EQ(os_name_for(i.name), i.name);
    }
    // The default route, when there is one, leaves by one of them.
    if (const auto route = default_route_interface()) {
        EXPECT_TRUE(std::any_of(computer.begin(), computer.end(), [&](const NetworkInterface& i) {
            return i.name == *route;
        })) << *route;
    }
}

}  // namespace
}  // namespace zinth

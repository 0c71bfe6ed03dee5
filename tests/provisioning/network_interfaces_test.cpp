#include "provisioning/network_interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#ifdef _WIN32
#include <iphlpapi.h>
#include <netioapi.h>
#include <winsock2.h>
#else
#include <net/if.h>
#endif
#include "support/test_support.h"

namespace zinth {
namespace {

// Selects which flags link() sets. The first three each set one flag of their own; no_broadcast
// sets none of them.
enum class Kind { network, loopback, point_to_point, no_broadcast };

NetworkInterface link(const char* name, const char* address, int prefix, Kind kind = Kind::network,
                      bool up = true, bool running = true) {
    NetworkInterface i;
    i.name = name;
    i.address = ipv4_from_text(address).value_or(0);
    // A prefix of 24 shifts the ones left by 8 and gives 0xffffff00. Prefix 0 is handled apart
    // because shifting a 32-bit value by 32 is undefined.
    i.netmask = prefix == 0 ? 0U : ~std::uint32_t{0} << (32 - prefix);
    i.up = up;
    i.running = running;
    i.loopback = kind == Kind::loopback;
    i.point_to_point = kind == Kind::point_to_point;
    i.broadcast = kind == Kind::network;
    return i;
}

TEST(NetworkInterfaces, EachUpBroadcastLinkGivesItsDirectedBroadcastOnce) {
    const std::vector<NetworkInterface> computer{
        link("lo", "127.0.0.1", 8, Kind::loopback),
        link("wlan0", "192.168.4.2", 24),
        link("eth0", "10.20.30.40", 16),
        link("eth0", "10.20.99.1", 16),                           // a second address, same network
        link("down0", "172.16.5.5", 24, Kind::network, false),   // not up
        link("eth1", "172.16.6.5", 24, Kind::network, true, false),  // no carrier
        link("tun0", "10.8.0.6", 32, Kind::point_to_point),
        link("p2p0", "100.64.0.1", 31),                           // no broadcast address of its own
    };
    EXPECT_EQ(directed_broadcasts(computer),
              (std::vector<std::string>{"192.168.4.255", "10.20.255.255"}));
    EXPECT_TRUE(directed_broadcasts({}).empty());
}

// Whether the computer is on the network that holds the fallback address 192.168.4.1, and the
// record's reason when it is not.
struct LinkCase {
    const char* name;
    NetworkInterface link;
    bool counts;
    // Empty in the rows that count. Otherwise the full text is compared, so a change of wording in
    // the reason needs a change here.
    std::string reason;
    friend void PrintTo(const LinkCase& row, std::ostream* out) { *out << row.name; }
};

class FallbackLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(FallbackLink, CountsOnlyAnUpBroadcastNetworkOf24To30BitsThatHoldsTheAddress) {
    EXPECT_EQ(on_link_network({GetParam().link}, "192.168.4.1"), GetParam().counts);
    // Beside a link that does not count, the answer is that of the row's link alone.
    EXPECT_EQ(on_link_network({link("eth0", "10.1.2.3", 24), GetParam().link}, "192.168.4.1"),
              GetParam().counts);
    // The same reason must come back with and without an unrelated eth0 in front: a link that does
    // not hold the address adds nothing to the text.
    EXPECT_EQ(off_link_reason({GetParam().link}, "192.168.4.1"), GetParam().reason);
    EXPECT_EQ(off_link_reason({link("eth0", "10.1.2.3", 24), GetParam().link}, "192.168.4.1"),
              GetParam().reason);
}

const std::string kNoLink = "no link of this computer holds 192.168.4.1";

INSTANTIATE_TEST_SUITE_P(
    Table, FallbackLink,
    ::testing::Values(
        LinkCase{"an_up_24", link("wlan0", "192.168.4.2", 24), true, ""},
        LinkCase{"an_up_30_holding_it", link("wlan0", "192.168.4.2", 30), true, ""},
        LinkCase{"a_running_32_tunnel", link("tun0", "192.168.4.77", 32, Kind::point_to_point),
                 false, kNoLink},
        LinkCase{"a_point_to_point_24", link("ppp0", "192.168.4.77", 24, Kind::point_to_point),
                 false,
                 "ppp0 192.168.4.77/24 holds it, but a point-to-point link (a tunnel, dial-up) is "
                 "not the device's network"},
        // A tunnel that says it carries broadcasts is still a tunnel.
        LinkCase{"a_point_to_point_24_with_broadcast",
                 [] {
                     NetworkInterface i = link("tap0", "192.168.4.77", 24, Kind::point_to_point);
                     // link() leaves this flag off for a point-to-point link, so it is set by
                     // hand; without it the row would only repeat the one above.
                     i.broadcast = true;
                     return i;
                 }(),
                 false,
                 "tap0 192.168.4.77/24 holds it, but a point-to-point link (a tunnel, dial-up) is "
                 "not the device's network"},
        LinkCase{"a_non_contiguous_mask",
                 [] {
                     NetworkInterface i = link("wlan0", "192.168.4.2", 24);
                     i.netmask = 0xffffffa0U;  // 255.255.255.160: 26 bits, with a hole
                     return i;
                 }(),
                 false, "wlan0 192.168.4.2/26 holds it, but its netmask is not contiguous"},
        // Windows' adapters, by their IfType: only Wi-Fi (71) and Ethernet (6) join a network.
        LinkCase{"a_windows_wifi", adapter_interface("Wi-Fi", 71, true, 0xc0a80402U, 24), true, ""},
        LinkCase{"a_windows_ethernet", adapter_interface("Ethernet", 6, true, 0xc0a80402U, 24), true,
                 ""},
        LinkCase{"a_windows_wifi_not_connected",
                 adapter_interface("Wi-Fi", 71, false, 0xc0a80402U, 24), false,
                 "Wi-Fi 192.168.4.2/24 holds it, but that link is down"},
        // Wintun (WireGuard) is IF_TYPE_PROP_VIRTUAL and says it has broadcast access.
        LinkCase{"a_wintun_like_adapter", adapter_interface("WireGuard", 53, true, 0xc0a80407U, 24),
                 false,
                 "WireGuard 192.168.4.7/24 holds it, but a point-to-point link (a tunnel, dial-up) "
                 "is not the device's network"},
        LinkCase{"a_windows_tunnel", adapter_interface("Teredo", 131, true, 0xc0a80407U, 24), false,
                 "Teredo 192.168.4.7/24 holds it, but a point-to-point link (a tunnel, dial-up) is "
                 "not the device's network"},
        LinkCase{"a_windows_ppp", adapter_interface("Dial-up", 23, true, 0xc0a80407U, 24), false,
                 "Dial-up 192.168.4.7/24 holds it, but a point-to-point link (a tunnel, dial-up) is "
                 "not the device's network"},
        LinkCase{"a_16_holding_it", link("eth0", "192.168.5.3", 16), false,
                 "eth0 192.168.5.3/16 holds it, but a network wider than /24 is not the device's"},
        LinkCase{"a_down_24", link("wlan0", "192.168.4.9", 24, Kind::network, false), false,
                 "wlan0 192.168.4.9/24 holds it, but that link is down"},
        LinkCase{"a_24_with_no_carrier",
                 link("wlan0", "192.168.4.9", 24, Kind::network, true, false), false,
                 "wlan0 192.168.4.9/24 holds it, but that link is not connected (no carrier)"},
        LinkCase{"a_24_without_broadcasts", link("wlan0", "192.168.4.9", 24, Kind::no_broadcast),
                 false, "wlan0 192.168.4.9/24 holds it, but that link carries no broadcasts"},
        LinkCase{"a_24_elsewhere", link("eth0", "192.168.1.20", 24), false, kNoLink},
        LinkCase{"a_30_beside_it", link("eth0", "192.168.4.8", 30), false, kNoLink},
        LinkCase{"a_31", link("p2p0", "192.168.4.0", 31), false,
                 "p2p0 192.168.4.0/31 holds it, but a network narrower than /30 is a link to one "
                 "peer, not the device's network"}),
    testing::RowName{});

// Which reply may be read as the device's answer: the computer on the device's network takes
// one from that network only; a computer on no device's network takes any.
TEST(NetworkInterfaces, OnADevicesNetworkOnlyRepliesFromThereCount) {
    const std::vector<NetworkInterface> two_links{link("lo", "127.0.0.1", 8, Kind::loopback),
                                                  link("wlan0", "192.168.4.2", 24),
                                                  link("eth0", "10.77.0.2", 24)};
    struct Row {
        std::vector<NetworkInterface> interfaces;
        const char* source;
        bool counts;
        const char* network;
    };
    const Row rows[] = {
        {two_links, "192.168.4.1", true, "wlan0"},
        {two_links, "192.168.4.200", true, "wlan0"},
        {two_links, "10.77.0.1", false, "eth0"},
        {two_links, "8.8.8.8", false, ""},
        {two_links, "127.0.0.1", false, ""},
        {two_links, "not an address", false, ""},
        // The device's network is a /24 around 192.168.4.1; a /30 of it holds only its hosts.
        {{link("wlan0", "192.168.4.2", 30), link("eth0", "10.77.0.2", 24)}, "192.168.4.9", false, ""},
        // No link on a device's network (a tunnel at 192.168.4.77 is none): any reply counts.
        {{link("eth0", "10.77.0.2", 24), link("tun0", "192.168.4.77", 32, Kind::point_to_point)},
         "10.77.0.1", true, "eth0"},
        {{}, "10.77.0.1", true, ""},
        // Another link's narrower network inside the device's: the routes send the settings
        // there, so its hosts are not the device's. A wider one (a /16 home network) is not.
        {{link("wlan0", "192.168.4.2", 24), link("eth0", "192.168.4.130", 25)}, "192.168.4.200",
         false, "eth0"},
        {{link("wlan0", "192.168.4.2", 24), link("eth0", "192.168.4.130", 25)}, "192.168.4.1",
         true, "wlan0"},
        {{link("eth0", "192.168.9.2", 16), link("wlan0", "192.168.4.2", 24)}, "192.168.4.1", true,
         "wlan0"},
        {{link("wlan0", "192.168.4.2", 24), link("tun0", "192.168.4.0", 24, Kind::point_to_point)},
         "192.168.4.1", false, "wlan0"},
        {{link("eth\xe2\x80\xa8", "10.77.0.2", 24)}, "10.77.0.1", true, "eth\\xe2\\x80\\xa8"},
    };
    for (const Row& row : rows) {
        // The second argument is the fallback address, which marks the device's network; the third
        // is where the reply came from.
        const ReplySource judged = judge_reply_source(row.interfaces, "192.168.4.1", row.source);
        EXPECT_EQ(judged.counts, row.counts) << row.source;
        EXPECT_EQ(judged.network, row.network) << row.source;
    }
}

TEST(NetworkInterfaces, TheFallbackNeedsAnAddressAndALink) {
    EXPECT_FALSE(on_link_network({link("wlan0", "192.168.4.2", 24)}, "not an address"));
    EXPECT_FALSE(on_link_network({}, "192.168.4.1"));
    EXPECT_EQ(off_link_reason({}, "192.168.4.1"), kNoLink);
    // Both links hold the address and neither is suitable, so both reasons appear, in list order
    // and joined by "; ". The name "tun\x1b" "0" is written as two literals because a hex escape
    // takes in every hex digit after it, so "\x1b0" would be read as one escape. The control byte
    // must reach the text as a visible \x1b.
    EXPECT_EQ(off_link_reason({link("eth0", "192.168.7.20", 16),
                               link("tun\x1b" "0", "192.168.4.5", 24, Kind::point_to_point)},
                              "192.168.4.1"),
              "eth0 192.168.7.20/16 holds it, but a network wider than /24 is not the device's; "
              "tun\\x1b0 192.168.4.5/24 holds it, but a point-to-point link (a tunnel, dial-up) "
              "is not the device's network");
}

// The default route's interface as /proc/net/route gives it.
struct RouteTableCase {
    const char* name;
    std::string table;  // the lines after the column names
    // Holds no value when the table has no usable default route.
    std::optional<std::string> route;
    friend void PrintTo(const RouteTableCase& row, std::ostream* out) { *out << row.name; }
};

class RouteTable : public ::testing::TestWithParam<RouteTableCase> {};

TEST_P(RouteTable, TheLowestMetricOfTheDefaultsThatGoSomewhere) {
    // Each row's table follows this line of column names, so the "no_routes" row tests a table
    // that has the names and nothing else.
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
        "           \n";
    EXPECT_EQ(default_route_in_route_table(header + GetParam().table), GetParam().route);
}

// Columns: interface, destination, gateway, flags (hex), two counts, metric, mask, three more.
std::string route(const char* name, const char* destination, const char* flags, int metric,
                  const char* mask) {
    // The gateway is the same in every line, since no row varies it. Addresses are in hex with the
    // bytes reversed, as Linux prints them on a little-endian machine: 0100A8C0 is 192.168.0.1.
    return std::string{name} + '\t' + destination + "\t0100A8C0\t" + flags + "\t0\t0\t" +
           std::to_string(metric) + '\t' + mask + "\t0\t0\t0                              \n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouteTable,
    ::testing::Values(RouteTableCase{"one_default",
                                     route("wlan0", "00000000", "0003", 600, "00000000"), "wlan0"},
                      RouteTableCase{"the_lowest_metric_wins",
                                     route("wlan0", "00000000", "0003", 600, "00000000") +
                                         route("eth0", "00000000", "0003", 100, "00000000") +
                                         route("usb0", "00000000", "0003", 700, "00000000"),
                                     "eth0"},
                      RouteTableCase{"the_first_of_equal_metrics",
                                     route("eth0", "00000000", "0003", 100, "00000000") +
                                         route("eth1", "00000000", "0003", 100, "00000000"),
                                     "eth0"},
                      RouteTableCase{"a_reject_route_goes_nowhere",
                                     route("*", "00000000", "0201", 0, "00000000") +
                                         route("wlan0", "00000000", "0003", 600, "00000000"),
                                     "wlan0"},
                      RouteTableCase{"a_route_that_is_not_up",
                                     route("eth0", "00000000", "0002", 0, "00000000") +
                                         route("wlan0", "00000000", "0003", 600, "00000000"),
                                     "wlan0"},
                      RouteTableCase{"routes_to_networks_only",
                                     route("wlan0", "0004A8C0", "0001", 600, "00FFFFFF") +
                                         route("tun0", "00000000", "0001", 0, "00000080"),
                                     std::nullopt},
                      RouteTableCase{"a_line_cut_short",
                                     "eth0\t00000000\t0100A8C0\t0003\n" +
                                         route("wlan0", "00000000", "0003", 600, "00000000"),
                                     "wlan0"},
                      RouteTableCase{"no_routes", "", std::nullopt}),
    testing::RowName{});

TEST(NetworkInterfaces, AnEmptyOrMissingRouteTableHasNoDefault) {
    EXPECT_EQ(default_route_in_route_table(""), std::nullopt);
    // Column names cut short, with no line end, must be read without trouble and give no route.
    EXPECT_EQ(default_route_in_route_table("Iface\tDestination"), std::nullopt);
}

TEST(NetworkInterfaces, TheComputersOwnListHasItsLoopback) {
    bool loopback = false;
    for (const NetworkInterface& i : network_interfaces()) {
        // Addresses are held with the first octet in the highest byte, so 0x7f000001 is 127.0.0.1.
        // The flag and the address must belong to the same interface.
        loopback = loopback || (i.loopback && i.address == 0x7f000001U);
    }
    EXPECT_TRUE(loopback);
}

// The name the OS itself gives the interface called `name`, found again by that name: on Linux
// the kernel's, on Windows the adapter's alias, the name it shows the user ("Wi-Fi").
std::string os_name_for(const std::string& name) {
#ifdef _WIN32
    // With a length of -1 the conversion includes the terminating NUL, and so does the size it
    // returns. It returns 0 on failure, and the max() below keeps the buffer at one character even
    // then.
    const int size = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 1)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), size);
    NET_LUID luid{};
    wchar_t alias[IF_MAX_STRING_SIZE + 1] = {};
    // The name goes to the system's identifier and back, so the result is the system's own
    // spelling and not an echo of the argument.
    if (ConvertInterfaceAliasToLuid(wide.c_str(), &luid) != NO_ERROR ||
        ConvertInterfaceLuidToAlias(&luid, alias, IF_MAX_STRING_SIZE + 1) != NO_ERROR) {
        return "(no interface of that name)";
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, alias, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(bytes, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, alias, -1, text.data(), bytes, nullptr, nullptr);
    // Drops the terminating NUL that the converted size counted; without this the text would never
    // equal the interface's name. The buffer has at least one character, so the subtraction cannot
    // wrap round.
    text.resize(text.size() - 1);
    return text;
#else
    char found[IF_NAMESIZE] = {};
    const unsigned index = if_nametoindex(name.c_str());
    // Index 0 means that no interface has this name. The text returned then is no interface's
    // name, so the caller's comparison fails and shows why.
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
    // Without this an empty list would pass, as the loop below would check nothing.
    ASSERT_FALSE(computer.empty());
    for (const NetworkInterface& i : computer) {
        SCOPED_TRACE(i.name);
        EXPECT_FALSE(i.name.empty());
        EXPECT_EQ(os_name_for(i.name), i.name);
    }
    // The default route, when there is one, leaves by one of them.
    if (const auto route = default_route_interface()) {
        // Compares the route's name with the listed names, so both functions must write an
        // interface's name the same way. A computer without a default route skips this check.
        EXPECT_TRUE(std::any_of(computer.begin(), computer.end(), [&](const NetworkInterface& i) {
            return i.name == *route;
        })) << *route;
    }
}

}  // namespace
}  // namespace zinth

#include "provisioning/network_interfaces.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>

#include "provisioning/native_socket.h"
#include "provisioning/send_record.h"
#include "provisioning/text.h"

#ifdef _WIN32
#include <iphlpapi.h>
#include <netioapi.h>
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>

#include <fstream>
#endif

namespace zinth {

namespace {

std::uint32_t host_order(const sockaddr* address) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

NetworkInterface adapter_interface(std::string name, unsigned long if_type, bool up,
                                   std::uint32_t address, unsigned long prefix_length) {
    // The numbers of ipifcons.h, here so that the rule can be tested on every system.
    constexpr unsigned long kEthernet = 6;    // IF_TYPE_ETHERNET_CSMACD
    constexpr unsigned long kWifi = 71;       // IF_TYPE_IEEE80211
    constexpr unsigned long kLoopback = 24;   // IF_TYPE_SOFTWARE_LOOPBACK
    NetworkInterface entry;
    entry.name = std::move(name);
    entry.address = address;
    const unsigned long prefix = std::min<unsigned long>(prefix_length, 32);
    entry.netmask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    // Windows has no separate carrier flag: an adapter without one is not "up".
    entry.up = up;
    entry.running = up;
    entry.loopback = if_type == kLoopback;
    // Only Wi-Fi and Ethernet adapters join a network of hosts. Tunnels, dial-up and virtual
    // adapters (Wintun's IF_TYPE_PROP_VIRTUAL, 53, says it can broadcast) lead to one peer,
    // whatever address they hold; a /31 or /32 holds no network either.
    const bool network_link = if_type == kEthernet || if_type == kWifi;
    entry.point_to_point = (!network_link && !entry.loopback) || prefix >= 31;
    entry.broadcast = network_link && !entry.point_to_point;
    return entry;
}

#ifdef _WIN32

std::vector<NetworkInterface> network_interfaces() {
    std::vector<NetworkInterface> found;
    // The size the documentation suggests to start with; grown when the call asks for more.
    ULONG size = 15000;
    std::unique_ptr<unsigned char[]> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<unsigned char[]>(size);
        result = GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    if (result != NO_ERROR) {
        return found;
    }
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
         adapter = adapter->Next) {
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) {
                continue;
            }
            std::string name =
                adapter->FriendlyName != nullptr ? utf8_from_wide(adapter->FriendlyName) : "";
            if (name.empty()) {
                name = std::to_string(adapter->IfIndex);
            }
            NetworkInterface entry = adapter_interface(
                std::move(name), adapter->IfType, adapter->OperStatus == IfOperStatusUp,
                host_order(address), unicast->OnLinkPrefixLength);
            found.push_back(std::move(entry));
        }
    }
    return found;
}

#else

std::vector<NetworkInterface> network_interfaces() {
    std::vector<NetworkInterface> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return found;
    }
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned{list, ::freeifaddrs};
    // The links without a hardware layer (tun devices, WireGuard: ARPHRD_NONE), by their
    // AF_PACKET entries: whatever flags they show, they carry no broadcasts of a network.
    std::vector<std::string> bare;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_PACKET && i->ifa_name != nullptr &&
            reinterpret_cast<const sockaddr_ll*>(i->ifa_addr)->sll_hatype == ARPHRD_NONE) {
            bare.emplace_back(i->ifa_name);
        }
    }
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        NetworkInterface entry;
        entry.name = i->ifa_name != nullptr ? i->ifa_name : "";
        entry.address = host_order(i->ifa_addr);
        entry.netmask = i->ifa_netmask != nullptr ? host_order(i->ifa_netmask) : 0;
        entry.up = (i->ifa_flags & IFF_UP) != 0;
        entry.running = (i->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        entry.broadcast = (i->ifa_flags & IFF_BROADCAST) != 0 &&
                          std::find(bare.begin(), bare.end(), entry.name) == bare.end();
        entry.point_to_point = (i->ifa_flags & IFF_POINTOPOINT) != 0;
        found.push_back(std::move(entry));
    }
    return found;
}

#endif

#ifdef _WIN32

std::optional<std::string> default_route_interface() {
    MIB_IPFORWARDROW route{};
    if (GetBestRoute(0, 0, &route) != NO_ERROR || route.dwForwardMask != 0) {
        return std::nullopt;
    }
    NET_LUID luid{};
    wchar_t alias[IF_MAX_STRING_SIZE + 1] = {};
    if (ConvertInterfaceIndexToLuid(route.dwForwardIfIndex, &luid) != NO_ERROR ||
        ConvertInterfaceLuidToAlias(&luid, alias, IF_MAX_STRING_SIZE + 1) != NO_ERROR) {
        return std::nullopt;
    }
    std::string name = utf8_from_wide(alias);
    if (name.empty()) {
        return std::to_string(route.dwForwardIfIndex);
    }
    return name;
}

#else

std::optional<std::string> default_route_interface() {
    std::ifstream routes{"/proc/net/route"};
    std::ostringstream table;
    table << routes.rdbuf();
    return default_route_in_route_table(table.str());
}

#endif

std::optional<std::string> default_route_in_route_table(std::string_view table) {
    // Linux lists its IPv4 routes there, of this network namespace: the interface, then the
    // destination and gateway, the flags in hexadecimal, two counts and the metric in
    // decimal, and the mask.
    std::istringstream routes{std::string{table}};
    std::string line;
    std::getline(routes, line);  // the column names
    std::optional<std::string> best;
    unsigned long best_metric = 0;
    while (std::getline(routes, line)) {
        std::istringstream fields{line};
        std::string name, destination, gateway, mask;
        unsigned long flags = 0, refs = 0, use = 0, metric = 0;
        fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refs >> use >>
            metric >> mask;
        constexpr unsigned long kRouteUp = 0x1;
        constexpr unsigned long kRouteReject = 0x200;  // "unreachable", "prohibit": goes nowhere
        if (!fields || destination != "00000000" || mask != "00000000" || (flags & kRouteUp) == 0 ||
            (flags & kRouteReject) != 0) {
            continue;
        }
        if (!best || metric < best_metric) {
            best = name;
            best_metric = metric;
        }
    }
    return best;
}

std::vector<std::string> directed_broadcasts(const std::vector<NetworkInterface>& interfaces) {
    std::vector<std::string> targets;
    for (const NetworkInterface& i : interfaces) {
        // A /31 or /32 has no broadcast address of its own.
        if (!i.up || !i.running || i.loopback || !i.broadcast || (~i.netmask >> 1U) == 0) {
            continue;
        }
        std::string target = dotted_quad((i.address & i.netmask) | ~i.netmask);
        if (!target.empty() && std::find(targets.begin(), targets.end(), target) == targets.end()) {
            targets.push_back(std::move(target));
        }
    }
    return targets;
}

std::optional<std::uint32_t> ipv4_from_text(std::string_view text) {
    const auto parsed = native::ipv4_address(text, 0);
    if (!parsed) {
        return std::nullopt;
    }
    return ntohl(parsed->sin_addr.s_addr);
}

namespace {

// How one interface stands to the network that holds an address, by the rule of
// on_link_network: only `holds` counts.
enum class LinkFit {
    holds,
    elsewhere,
    down,
    not_running,
    point_to_point,
    no_broadcast,
    odd_mask,
    too_wide,
    too_narrow
};

LinkFit link_fit(const NetworkInterface& i, std::uint32_t address) {
    // A device's access point hands out a /24; a link narrower than /30 holds no second host,
    // one wider than /24 is some other network that merely spans the device's address.
    constexpr std::uint32_t kWidest = 0xffffff00U;
    constexpr std::uint32_t kNarrowest = 0xfffffffcU;
    if ((i.address & i.netmask) != (address & i.netmask)) {
        return LinkFit::elsewhere;
    }
    if (!i.up) {
        return LinkFit::down;
    }
    if (!i.running) {
        return LinkFit::not_running;
    }
    if (i.point_to_point) {
        return LinkFit::point_to_point;
    }
    if (!i.broadcast) {
        return LinkFit::no_broadcast;
    }
    if (((~i.netmask + 1) & ~i.netmask) != 0) {
        return LinkFit::odd_mask;
    }
    if ((i.netmask & kWidest) != kWidest) {
        return LinkFit::too_wide;
    }
    if ((i.netmask | kNarrowest) != kNarrowest) {
        return LinkFit::too_narrow;
    }
    return LinkFit::holds;
}

// Why a link that does not hold the address is not the device's network, for each fit that
// says so (not `holds`, not `elsewhere`).
constexpr std::pair<LinkFit, std::string_view> kWhyNotThisLink[] = {
    {LinkFit::down, "that link is down"},
    {LinkFit::not_running, "that link is not connected (no carrier)"},
    {LinkFit::point_to_point,
     "a point-to-point link (a tunnel, dial-up) is not the device's network"},
    {LinkFit::no_broadcast, "that link carries no broadcasts"},
    {LinkFit::odd_mask, "its netmask is not contiguous"},
    {LinkFit::too_wide, "a network wider than /24 is not the device's"},
    {LinkFit::too_narrow,
     "a network narrower than /30 is a link to one peer, not the device's network"},
};

std::string_view why_not_this_link(LinkFit fit) {
    for (const auto& [reason_fit, why] : kWhyNotThisLink) {
        if (reason_fit == fit) {
            return why;
        }
    }
    return {};
}

}  // namespace

bool is_device_network(const NetworkInterface& link, std::uint32_t device_address) {
    return link_fit(link, device_address) == LinkFit::holds;
}

bool on_link_network(const std::vector<NetworkInterface>& interfaces, std::string_view address) {
    const auto parsed = ipv4_from_text(address);
    if (!parsed) {
        return false;
    }
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const NetworkInterface& i) {
        return is_device_network(i, *parsed);
    });
}

ReplySource judge_reply_source(const std::vector<NetworkInterface>& interfaces,
                               std::string_view device_address, std::string_view source) {
    ReplySource judged;
    const auto device = ipv4_from_text(device_address);
    const auto from = ipv4_from_text(source);
    const auto device_network = [&](const NetworkInterface& i) {
        return device && is_device_network(i, *device);
    };
    // The links whose networks hold the source, the most specific only: the routes, and so the
    // settings, go to the source by those.
    std::vector<const NetworkInterface*> nearest;
    for (const NetworkInterface& i : interfaces) {
        if (!from || (i.address & i.netmask) != (*from & i.netmask)) {
            continue;
        }
        const int bits = std::popcount(i.netmask);
        if (!nearest.empty() && bits < std::popcount(nearest.front()->netmask)) {
            continue;
        }
        if (!nearest.empty() && bits > std::popcount(nearest.front()->netmask)) {
            nearest.clear();
        }
        nearest.push_back(&i);
    }
    for (const NetworkInterface* i : nearest) {
        if (!i->loopback && judged.network.empty()) {
            judged.network = printable_name(i->name);
        }
    }
    if (std::none_of(interfaces.begin(), interfaces.end(), device_network)) {
        judged.counts = true;  // no link is on a device's network: any network may hold it
        return judged;
    }
    judged.counts = !nearest.empty() &&
                    std::all_of(nearest.begin(), nearest.end(),
                                [&](const NetworkInterface* i) { return device_network(*i); });
    return judged;
}

std::string off_link_reason(const std::vector<NetworkInterface>& interfaces,
                            std::string_view address) {
    const auto parsed = ipv4_from_text(address);
    if (!parsed) {
        return std::string{address} + " is not an IPv4 address";
    }
    std::string reasons;
    for (const NetworkInterface& i : interfaces) {
        const LinkFit fit = link_fit(i, *parsed);
        if (fit == LinkFit::holds) {
            return {};
        }
        if (fit == LinkFit::elsewhere) {
            continue;
        }
        const std::string_view but = why_not_this_link(fit);
        if (!reasons.empty()) {
            reasons += "; ";
        }
        reasons += printable_name(i.name) + ' ' + address_with_prefix(i.address, i.netmask) +
                   " holds it, but " + std::string{but};
    }
    if (reasons.empty()) {
        return "no link of this computer holds " + std::string{address};
    }
    return reasons;
}

}  // namespace zinth

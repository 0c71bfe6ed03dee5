#pragma once

// The computer's IPv4 interfaces, as far as finding the device needs them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zinth {

struct NetworkInterface {
    std::string name;
    std::uint32_t address = 0;  // host byte order
    std::uint32_t netmask = 0;
    bool up = false;        // switched on
    bool running = false;   // and working: it has a carrier (a tunnel: a process holds it open)
    bool loopback = false;
    bool broadcast = false;  // the link carries broadcasts
    bool point_to_point = false;  // a link to one peer (a VPN tunnel, PPP), not a network
};

// Dotted-decimal IPv4 text as a number in host byte order, or nothing.
std::optional<std::uint32_t> ipv4_from_text(std::string_view text);

// One IPv4 address of a Windows adapter as an interface, by its IfType (ipifcons.h): only an
// Ethernet or Wi-Fi adapter is a link to a network that carries broadcasts.
NetworkInterface adapter_interface(std::string name, unsigned long if_type, bool up,
                                   std::uint32_t address, unsigned long prefix_length);

// Every IPv4 address of every interface, one entry each (getifaddrs on POSIX,
// GetAdaptersAddresses on Windows). Empty when the OS will not say.
std::vector<NetworkInterface> network_interfaces();

// The name of the interface that the IPv4 default route leaves by, as network_interfaces()
// names it; nothing when there is no default route or the OS will not say.
std::optional<std::string> default_route_interface();

// The interface of the IPv4 default route in the text of Linux's /proc/net/route: among the
// routes to 0.0.0.0/0 that are up and not a reject route, the one of the lowest metric (the
// first of equals). Nothing when there is none.
std::optional<std::string> default_route_in_route_table(std::string_view table);

// The directed broadcast address of each up and running, non-loopback interface that carries
// broadcasts, as dotted-decimal text, each once, in the order found.
std::vector<std::string> directed_broadcasts(const std::vector<NetworkInterface>& interfaces);

// Whether `address` (dotted-decimal IPv4) lies inside the network of one of the interfaces:
// up and running, carrying broadcasts, not point to point, with a prefix of 24 to 30 bits
// whose network holds `address`. Only then is a device there on a link of this computer's
// own; an address of a tunnel or of a wider network says nothing about where `address` is.
bool on_link_network(const std::vector<NetworkInterface>& interfaces, std::string_view address);

// Whether `link` is on a device's network, the network whose access point is at
// `device_address`: the test of on_link_network for one interface.
bool is_device_network(const NetworkInterface& link, std::uint32_t device_address);

// Whether a discovery reply from `source` may be read as the device's answer. When one of the
// interfaces is on a device's network (is_device_network of `device_address`), only a reply
// from inside such a network counts: a host on another of the computer's networks must not be
// sent the settings. Inside it, a narrower network of another link is another network: the
// most specific networks that hold `source` must all be the device's. When none is, any reply
// counts.
struct ReplySource {
    bool counts = false;
    std::string network;  // the name of the interface whose network holds `source` most
                          // specifically, printable; empty when none does
};
ReplySource judge_reply_source(const std::vector<NetworkInterface>& interfaces,
                               std::string_view device_address, std::string_view source);

// Why on_link_network refuses `address`, in words for the record: each interface whose network
// holds it and the part of the rule it fails ("eth0 192.168.7.20/16 holds it, but a network
// wider than /24 is not the device's"), or "no link of this computer holds 192.168.4.1".
// Empty when on_link_network takes it.
std::string off_link_reason(const std::vector<NetworkInterface>& interfaces,
                            std::string_view address);

}  // namespace zinth

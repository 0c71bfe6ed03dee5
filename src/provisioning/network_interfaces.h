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
    bool up = false;
    bool loopback = false;
    bool broadcast = false;  // the link carries broadcasts
};

// Dotted-decimal IPv4 text as a number in host byte order, or nothing.
std::optional<std::uint32_t> ipv4_from_text(std::string_view text);

// Every IPv4 address of every interface, one entry each (getifaddrs on POSIX,
// GetAdaptersAddresses on Windows). Empty when the OS will not say.
std::vector<NetworkInterface> network_interfaces();

// The name of the interface that the IPv4 default route leaves by, as network_interfaces()
// names it; nothing when there is no default route or the OS will not say.
std::optional<std::string> default_route_interface();

// The directed broadcast address of each up, non-loopback interface that carries broadcasts,
// as dotted-decimal text, each once, in the order found.
std::vector<std::string> directed_broadcasts(const std::vector<NetworkInterface>& interfaces);

// Whether one of the interfaces that are up has an address in the /24 network of `address`
// (dotted-decimal IPv4): whether a device there is on a link of this computer's own.
bool on_same_subnet(const std::vector<NetworkInterface>& interfaces, std::string_view address);

}  // namespace zinth

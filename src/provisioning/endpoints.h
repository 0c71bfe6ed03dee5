#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "provisioning/constants.h"
#include "provisioning/network_interfaces.h"

namespace zinth {

// Where discovery and delivery send their traffic. The default value is the real device
// protocol on this computer's real networks; tests aim a copy at a device on loopback and
// give it interfaces of their own.
struct DeviceEndpoints {
    std::string broadcast_address{kBroadcastAddress};
    std::uint16_t discovery_port = kDiscoveryPort;
    std::string fallback_address{kFallbackAddress};
    std::uint16_t http_port = kDeviceHttpPort;
    // The computer's interfaces: the probe also goes to each one's directed broadcast, and
    // the fallback address is tried only when one of them is on its network.
    std::function<std::vector<NetworkInterface>()> interfaces = network_interfaces;
    // The interface the default route leaves by, named as `interfaces` names it: only for the
    // record of a send.
    std::function<std::optional<std::string>()> default_route = default_route_interface;
};

}  // namespace zinth

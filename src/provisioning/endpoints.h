#pragma once

#include <cstdint>
#include <string>

#include "provisioning/constants.h"

namespace zinth {

// Where discovery and delivery send their traffic. The default value is the real device
// protocol; tests aim a copy at a device on loopback.
struct DeviceEndpoints {
    std::string broadcast_address{kBroadcastAddress};
    std::uint16_t discovery_port = kDiscoveryPort;
    std::string fallback_address{kFallbackAddress};
    std::uint16_t http_port = kDeviceHttpPort;
};

}  // namespace zinth

#pragma once

#include <cstdint>
#include <string>

#include "fake_device/fake_http_server.h"
#include "fake_device/fake_udp_responder.h"
#include "provisioning/endpoints.h"

namespace zinth::fake {

// Endpoints that aim discovery's unicast "broadcast" and the fallback probe at devices on
// loopback, so that no test sends anything off this machine.
inline DeviceEndpoints loopback_endpoints(std::uint16_t udp_port, std::uint16_t http_port,
                                          std::string udp_target = "127.0.0.1",
                                          std::string fallback = "127.0.0.1") {
    DeviceEndpoints endpoints;
    endpoints.broadcast_address = std::move(udp_target);
    endpoints.discovery_port = udp_port;
    endpoints.fallback_address = std::move(fallback);
    endpoints.http_port = http_port;
    return endpoints;
}

}  // namespace zinth::fake

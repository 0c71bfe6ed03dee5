#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_device/fake_http_server.h"
#include "fake_device/fake_udp_responder.h"
#include "provisioning/endpoints.h"

namespace zinth::fake {

// A computer whose only network is loopback, with `address` on it, described as the device's
// own link would be (a /24 that carries broadcasts): no directed broadcast goes anywhere, and
// the fallback probe may go to that address's /24.
inline std::function<std::vector<NetworkInterface>()> loopback_only(std::string address = "127.0.0.1") {
    return [address] {
        NetworkInterface lo;
        lo.name = "lo";
        lo.address = ipv4_from_text(address).value_or(0x7f000001U);
        lo.netmask = 0xffffff00U;
        lo.up = lo.running = lo.loopback = lo.broadcast = true;
        return std::vector<NetworkInterface>{lo};
    };
}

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
    endpoints.interfaces = loopback_only(endpoints.fallback_address);
    endpoints.default_route = [] { return std::optional<std::string>{}; };
    return endpoints;
}

}  // namespace zinth::fake

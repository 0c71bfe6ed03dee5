#include "provisioning/discovery.h"
#include "provisioning/http_client.h"

namespace zinth {

DeviceAddress discover_device(const DeviceEndpoints& endpoints, std::stop_token stop) {
    const auto interfaces = endpoints.interfaces ? endpoints.interfaces() : std::vector<NetworkInterface>{};
    // The limited broadcast leaves by one interface only, the one the routes prefer; each
    // interface's own broadcast reaches a device on any of the computer's networks.
    std::vector<std::string> targets{endpoints.broadcast_address};
    for (auto& target : directed_broadcasts(interfaces)) {
        if (target != endpoints.broadcast_address) {
            targets.push_back(std::move(target));
        }
    }
    if (auto address = discover_udp(kDiscoveryTimeoutSeconds, endpoints.discovery_port, targets, stop)) {
        return address;
    }
    // The fallback address is the device's on its own access point. Off that network it
    // belongs to someone else (a router, a server), who must not be sent the settings.
    if (stop.stop_requested() || !on_link_network(interfaces, endpoints.fallback_address)) {
        return std::nullopt;
    }
    const auto probe = http_get(device_url(endpoints.fallback_address, endpoints.http_port, kProbePath),
                                {kProbeConnectTimeout, kProbeAnswerTimeout}, stop);
    if (probe.completed && probe.status == 200) {
        return endpoints.fallback_address;
    }
    return std::nullopt;
}

}  // namespace zinth

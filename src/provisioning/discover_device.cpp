#include "provisioning/discovery.h"
#include "provisioning/http_client.h"

namespace zinth {

namespace {

void record_interfaces(SendRecorder* recorder, const DeviceEndpoints& endpoints,
                       const std::vector<NetworkInterface>& interfaces) {
    if (recorder == nullptr) {
        return;
    }
    const auto route = endpoints.default_route ? endpoints.default_route() : std::nullopt;
    for (const NetworkInterface& i : interfaces) {
        recorder->add(InterfaceStep{printable_name(i.name), i.address, i.netmask, i.up && i.running,
                                    i.loopback, route == i.name});
    }
}

// The first interface whose network holds `address`.
const NetworkInterface* holder_of(const std::vector<NetworkInterface>& interfaces,
                                  const std::string& address) {
    for (const NetworkInterface& i : interfaces) {
        if (on_link_network({i}, address)) {
            return &i;
        }
    }
    return nullptr;
}

}  // namespace

DeviceAddress discover_device(const DeviceEndpoints& endpoints, std::stop_token stop,
                              SendRecorder* recorder) {
    const auto interfaces = endpoints.interfaces ? endpoints.interfaces() : std::vector<NetworkInterface>{};
    record_interfaces(recorder, endpoints, interfaces);
    // The limited broadcast leaves by one interface only, the one the routes prefer; each
    // interface's own broadcast reaches a device on any of the computer's networks.
    std::vector<std::string> targets{endpoints.broadcast_address};
    for (auto& target : directed_broadcasts(interfaces)) {
        if (target != endpoints.broadcast_address) {
            targets.push_back(std::move(target));
        }
    }
    if (auto address = discover_udp(kDiscoveryTimeoutSeconds, endpoints.discovery_port, targets,
                                    stop, recorder, {interfaces, endpoints.fallback_address})) {
        return address;
    }
    // The fallback address is the device's on its own access point. Off that network it
    // belongs to someone else (a router, a server), who must not be sent the settings.
    if (stop.stop_requested() || !on_link_network(interfaces, endpoints.fallback_address)) {
        if (!stop.stop_requested()) {
            record_step(recorder, FallbackSkippedStep{
                                      endpoints.fallback_address,
                                      off_link_reason(interfaces, endpoints.fallback_address)});
        }
        return std::nullopt;
    }
    const auto url = device_url(endpoints.fallback_address, endpoints.http_port, kProbePath);
    const auto probe = http_get(url, {kProbeConnectTimeout, kProbeAnswerTimeout}, stop);
    if (recorder != nullptr) {
        const NetworkInterface* via = holder_of(interfaces, endpoints.fallback_address);
        recorder->add(FallbackStep{
            url, via != nullptr ? printable_name(via->name) : std::string{},
            via != nullptr ? address_with_prefix(via->address, via->netmask) : std::string{},
            probe.completed, probe.status, probe.failure});
    }
    if (probe.completed && probe.status == 200) {
        return endpoints.fallback_address;
    }
    return std::nullopt;
}

}  // namespace zinth

#include "provisioning/discovery.h"
#include "provisioning/http_client.h"

namespace zinth {

DeviceAddress discover_device(const DeviceEndpoints& endpoints) {
    if (auto address = discover_udp(kDiscoveryTimeoutSeconds, endpoints.discovery_port,
                                    endpoints.broadcast_address)) {
        return address;
    }
    const auto probe = http_get(
        device_url(endpoints.fallback_address, endpoints.http_port, kProbePath),
        {kProbeConnectTimeout, kProbeAnswerTimeout});
    if (probe.completed && probe.status == 200) {
        return endpoints.fallback_address;
    }
    return std::nullopt;
}

}  // namespace zinth

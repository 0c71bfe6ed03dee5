#include "provisioning/send.h"

#include "provisioning/discovery.h"
#include "provisioning/form_encoding.h"
#include "provisioning/http_client.h"

namespace zinth {

std::string provisioning_form_body(const DeviceSettings& settings) {
    return form_encode({{"ssid", settings.ssid},
                        {"pass", settings.password},
                        {"wallet", settings.wallet},
                        {"server", settings.server}});
}

std::optional<SendOutcome> check_filled(const DeviceSettings& settings) {
    if (settings.ssid.empty() || settings.password.empty() || settings.wallet.empty() ||
        settings.server.empty()) {
        return missing_fields_outcome();
    }
    return std::nullopt;
}

SendOutcome deliver_to(const std::string& address, const DeviceSettings& settings,
                       const DeviceEndpoints& endpoints, std::stop_token stop) {
    if (stop.stop_requested()) {
        return connection_failed_outcome("cancelled");
    }
    const auto answer = http_post_form(device_url(address, endpoints.http_port, kConnectPath),
                                       provisioning_form_body(settings),
                                       {kDeliveryConnectTimeout, kDeliveryAnswerTimeout}, stop);
    if (!answer.completed) {
        return connection_failed_outcome(answer.failure);
    }
    if (answer.status == 200) {
        return delivered_outcome();
    }
    return device_refused_outcome(answer.status);
}

SendOutcome send_to_device(const DeviceSettings& settings, const DeviceEndpoints& endpoints,
                           std::stop_token stop) {
    if (auto missing = check_filled(settings)) {
        return *missing;
    }
    const auto address = discover_device(endpoints, stop);
    if (stop.stop_requested()) {
        return connection_failed_outcome("cancelled");
    }
    if (!address) {
        return device_not_found_outcome();
    }
    return deliver_to(*address, settings, endpoints, stop);
}

}  // namespace zinth

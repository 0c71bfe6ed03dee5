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
                       const DeviceEndpoints& endpoints, std::stop_token stop,
                       SendRecorder* recorder) {
    if (stop.stop_requested()) {
        return connection_failed_outcome("cancelled");
    }
    const auto url = device_url(address, endpoints.http_port, kConnectPath);
    const auto answer = http_post_form(url, provisioning_form_body(settings),
                                       {kDeliveryConnectTimeout, kDeliveryAnswerTimeout}, stop);
    record_step(recorder, PostStep{url, answer.completed, answer.status, answer.failure});
    if (!answer.completed) {
        return connection_failed_outcome(answer.failure);
    }
    if (answer.status == 200) {
        return delivered_outcome();
    }
    return device_refused_outcome(answer.status);
}

namespace {

SendOutcome find_and_deliver(const DeviceSettings& settings, const DeviceEndpoints& endpoints,
                             std::stop_token stop, SendRecorder& recorder, DeviceAddress& address) {
    if (auto missing = check_filled(settings)) {
        return *missing;
    }
    address = discover_device(endpoints, stop, &recorder);
    if (stop.stop_requested()) {
        return connection_failed_outcome("cancelled");
    }
    if (!address) {
        return device_not_found_outcome();
    }
    return deliver_to(*address, settings, endpoints, stop, &recorder);
}

}  // namespace

SendOutcome send_to_device(const DeviceSettings& settings, const DeviceEndpoints& endpoints,
                           std::stop_token stop, const SendObserver& observer) {
    SendRecorder recorder{observer};
    DeviceAddress address;
    SendOutcome outcome = find_and_deliver(settings, endpoints, stop, recorder, address);
    recorder.add(DoneStep{outcome.kind, address.value_or(std::string{})});
    outcome.record = recorder.take();
    return outcome;
}

}  // namespace zinth

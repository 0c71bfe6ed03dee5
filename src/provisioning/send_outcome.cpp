#include "provisioning/send_outcome.h"

namespace zinth {

namespace {
constexpr std::string_view kErrorTitle = "Error";
}

SendOutcome missing_fields_outcome() {
    return {OutcomeKind::missing_fields, std::string{kErrorTitle}, "Please fill in all fields", {}};
}

SendOutcome device_not_found_outcome() {
    return {OutcomeKind::device_not_found, std::string{kErrorTitle},
            "Device not found. Make sure you are connected to ZINTH's Wi-Fi.", {}};
}

SendOutcome delivered_outcome() {
    return {OutcomeKind::delivered, "Successful",
            "The information has been sent and the device will be reset.", {}};
}

SendOutcome device_refused_outcome(long status_code) {
    return {OutcomeKind::device_refused, std::string{kErrorTitle},
            "Device response: " + std::to_string(status_code), {}};
}

SendOutcome connection_failed_outcome(std::string_view failure) {
    return {OutcomeKind::connection_failed, std::string{kErrorTitle},
            "Connection failed:\n" + std::string{failure}, {}};
}

}  // namespace zinth

/*
 * Turns each way a send can end into its kind, title and message, and gives each kind a fixed
 * name. The record is left empty here; `send_settings` fills it in after the last step has been
 * added.
 */
#include "provisioning/send_outcome.h"

namespace zinth {

namespace {
constexpr std::string_view kErrorTitle = "Error";
}

// The record's text uses these names too, with underscores turned into spaces, so renaming one
// changes both.
std::string_view outcome_name(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::missing_fields:
            return "missing_fields";
        case OutcomeKind::device_not_found:
            return "device_not_found";
        case OutcomeKind::delivered:
            return "delivered";
        case OutcomeKind::device_refused:
            return "device_refused";
        case OutcomeKind::connection_failed:
            return "connection_failed";
    }
    // Only for a value outside the enum; the switch returns for each named kind.
    return "connection_failed";
}

// `send_settings` starts from this outcome, and it stands when an empty value ends the send early.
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

// The failure text is shown unchanged on a line of its own.
SendOutcome connection_failed_outcome(std::string_view failure) {
    return {OutcomeKind::connection_failed, std::string{kErrorTitle},
            "Connection failed:\n" + std::string{failure}, {}};
}

}  // namespace zinth

#pragma once

#include <string>
#include <string_view>

#include "provisioning/send_record.h"

namespace zinth {

enum class OutcomeKind {
    missing_fields,
    device_not_found,
    delivered,
    device_refused,
    connection_failed,
};

// The result of one send, in the words the window shows, with the record of how it came
// about.
struct SendOutcome {
    OutcomeKind kind;
    std::string title;
    std::string message;
    SendRecord record;

    // Two outcomes are equal when they say the same; their records are not compared.
    friend bool operator==(const SendOutcome& a, const SendOutcome& b) {
        return a.kind == b.kind && a.title == b.title && a.message == b.message;
    }
};

// The kind's name as scripts read it: "missing_fields", "device_not_found", "delivered",
// "device_refused" or "connection_failed".
std::string_view outcome_name(OutcomeKind kind);

SendOutcome missing_fields_outcome();
SendOutcome device_not_found_outcome();
SendOutcome delivered_outcome();
SendOutcome device_refused_outcome(long status_code);
SendOutcome connection_failed_outcome(std::string_view failure);

}  // namespace zinth

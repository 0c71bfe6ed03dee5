#pragma once

#include <string>
#include <string_view>

namespace zinth {

enum class OutcomeKind {
    missing_fields,
    device_not_found,
    delivered,
    device_refused,
    connection_failed,
};

// The result of one send, in the words the window shows.
struct SendOutcome {
    OutcomeKind kind;
    std::string title;
    std::string message;

    friend bool operator==(const SendOutcome&, const SendOutcome&) = default;
};

SendOutcome missing_fields_outcome();
SendOutcome device_not_found_outcome();
SendOutcome delivered_outcome();
SendOutcome device_refused_outcome(long status_code);
SendOutcome connection_failed_outcome(std::string_view failure);

}  // namespace zinth

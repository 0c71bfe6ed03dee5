#pragma once

// The values the options carry, checked before anything is sent.

#include <chrono>
#include <string>

#include "provision_cli/options.h"

namespace zinth::cli {

struct Values {
    std::chrono::milliseconds wait{0};  // 0: one discovery
    int count = 0;                      // 0: no --count, one device
};

// Our words for the first option whose value cannot be used ("--ssid needs a value",
// "--wallet holds a control character"), or empty when all can; `values` then holds them.
std::string check_values(const Options& options, Values& values);

}  // namespace zinth::cli

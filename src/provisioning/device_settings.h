#pragma once

#include <string>

namespace zinth {

// The four values the user typed, UTF-8, exactly as typed: nothing is trimmed.
struct DeviceSettings {
    std::string ssid;
    std::string password;
    std::string wallet;
    std::string server;

    friend bool operator==(const DeviceSettings&, const DeviceSettings&) = default;
};

}  // namespace zinth

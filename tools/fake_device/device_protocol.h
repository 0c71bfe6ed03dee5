#pragma once

// What a ZINTH device speaks, written down from the device's side. The fake device and the
// simulator take these, never the setup tool's own constants, so that a change to the tool's
// side of the protocol shows up as a device that no longer understands it.

#include <cstdint>
#include <string_view>

namespace zinth::device {

inline constexpr std::uint16_t kDiscoveryPort = 41234;
inline constexpr std::string_view kDiscoveryProbe = "ZINTH_DISCOVER";
inline constexpr std::string_view kDiscoveryReply = "ZINTH_OK";
inline constexpr std::uint16_t kHttpPort = 80;
inline constexpr std::string_view kRootPath = "/";
inline constexpr std::string_view kConnectPath = "/connect";
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
// The form fields of a POST to /connect, in the order the device expects them.
inline constexpr std::string_view kFieldNames[] = {"ssid", "pass", "wallet", "server"};

}  // namespace zinth::device

#pragma once

// The fixed facts of the device protocol. Everything the program knows about where and how
// to reach a device lives here, so that no other file carries a port, an address or a token.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zinth {

// Discovery by UDP broadcast.
inline constexpr std::uint16_t kDiscoveryPort = 41234;
inline constexpr std::string_view kBroadcastAddress = "255.255.255.255";
inline constexpr std::string_view kDiscoveryProbe = "ZINTH_DISCOVER";
inline constexpr std::string_view kDiscoveryToken = "ZINTH_OK";
inline constexpr double kDiscoveryTimeoutSeconds = 1.0;
inline constexpr std::size_t kReplyMaxBytes = 1024;

// The address an ESP32 gives itself on its own soft access point (its default gateway).
inline constexpr std::string_view kFallbackAddress = "192.168.4.1";
inline constexpr std::uint16_t kDeviceHttpPort = 80;
inline constexpr std::string_view kProbePath = "/";
// Each bound holds on its own: making the connection, then waiting for the answer.
inline constexpr std::chrono::milliseconds kProbeConnectTimeout{1000};
inline constexpr std::chrono::milliseconds kProbeAnswerTimeout{1000};

// How often a wait looks whether it has been asked to stop.
inline constexpr std::chrono::milliseconds kStopCheckInterval{50};

// Delivery of the settings.
inline constexpr std::string_view kConnectPath = "/connect";
inline constexpr std::chrono::milliseconds kDeliveryConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kDeliveryAnswerTimeout{5000};

}  // namespace zinth

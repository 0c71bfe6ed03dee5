#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "provisioning/constants.h"
#include "provisioning/endpoints.h"

namespace zinth {

// Dotted-decimal IPv4 text of the device, or nothing when it was not found.
using DeviceAddress = std::optional<std::string>;

// True when a reply datagram carries the device's answer token anywhere in it.
bool is_discovery_reply(std::string_view payload);

// Sends one probe datagram to the broadcast address and reads exactly one reply. The device's
// address is the reply's source address. Any socket failure counts as "no answer".
DeviceAddress discover_udp(double timeout = kDiscoveryTimeoutSeconds,
                           std::uint16_t port = kDiscoveryPort,
                           std::string_view broadcast_address = kBroadcastAddress);

// The broadcast probe first; when it brings no answer, an HTTP GET of "/" on the fallback
// address, which must answer 200. Never throws.
DeviceAddress discover_device(const DeviceEndpoints& endpoints = {});

}  // namespace zinth

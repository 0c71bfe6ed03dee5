#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "provisioning/constants.h"
#include "provisioning/endpoints.h"
#include "provisioning/network_interfaces.h"
#include "provisioning/send_record.h"

namespace zinth {

// Dotted-decimal IPv4 text of the device, or nothing when it was not found.
using DeviceAddress = std::optional<std::string>;

// True when a reply datagram carries the device's answer token anywhere in it.
bool is_discovery_reply(std::string_view payload);

// Which replies may be read as the device's answer (see judge_reply_source): with no
// interfaces, every one.
struct ReplyRule {
    std::vector<NetworkInterface> interfaces;
    std::string device_address{kFallbackAddress};
};

// Sends one probe datagram to each target address, from one socket, and reads exactly one
// reply within `timeout` seconds, leaving unread those that `rule` does not let count. The device's address is the reply's source address. Any
// socket failure counts as "no answer"; so does a stop request, which ends the wait within
// kStopCheckInterval. Each probe and each reply goes into `recorder`, when given.
DeviceAddress discover_udp(double timeout = kDiscoveryTimeoutSeconds,
                           std::uint16_t port = kDiscoveryPort,
                           const std::vector<std::string>& targets = {std::string{kBroadcastAddress}},
                           std::stop_token stop = {}, SendRecorder* recorder = nullptr,
                           const ReplyRule& rule = {});

// The broadcast probe first, to the limited broadcast address and every interface's own;
// when it brings no answer, an HTTP GET of "/" on the fallback address, which must answer
// 200 (tried only when a link of the computer holds the fallback address, see
// on_link_network). Never throws.
// The interfaces, the probes and the fallback's fate go into `recorder`, when given.
DeviceAddress discover_device(const DeviceEndpoints& endpoints = {}, std::stop_token stop = {},
                              SendRecorder* recorder = nullptr);

}  // namespace zinth

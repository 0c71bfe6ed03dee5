#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "provisioning/device_settings.h"
#include "provisioning/endpoints.h"
#include "provisioning/send_outcome.h"
#include "provisioning/send_record.h"

namespace zinth {

// The form body the device receives: ssid, pass, wallet and server, in that order.
std::string provisioning_form_body(const DeviceSettings& settings);

// Checks that no value is empty, finds the device and posts the four values to its "/connect".
// Blocks until done: at worst the discovery time plus the delivery's 5 s to connect and 5 s
// for the answer. A stop request ends it within kStopCheckInterval; no POST is started
// after one, and the outcome is then a failure that nobody need show.
// The outcome carries the record of the send; `observer`, when given, is told each step as it
// is recorded, on this thread.
SendOutcome send_to_device(const DeviceSettings& settings, const DeviceEndpoints& endpoints = {},
                           std::stop_token stop = {}, const SendObserver& observer = {});

// The empty-field check alone: the missing_fields outcome when a value is empty.
std::optional<SendOutcome> check_filled(const DeviceSettings& settings);
// The delivery alone, to a device already found at `address`: the POST and its outcome, with
// the POST's step in `recorder` when given.
SendOutcome deliver_to(const std::string& address, const DeviceSettings& settings,
                       const DeviceEndpoints& endpoints = {}, std::stop_token stop = {},
                       SendRecorder* recorder = nullptr);

}  // namespace zinth

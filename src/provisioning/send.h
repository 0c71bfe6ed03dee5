#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "provisioning/device_settings.h"
#include "provisioning/discovery.h"
#include "provisioning/endpoints.h"
#include "provisioning/send_outcome.h"
#include "provisioning/send_record.h"

namespace zinth {

// The form body the device receives: ssid, pass, wallet and server, in that order.
std::string provisioning_form_body(const DeviceSettings& settings);

// How long to keep looking for a device: zero is one discovery, as the window does; more is
// rounds of it until one answers or the time is up.
struct FindOptions {
    std::chrono::milliseconds wait{0};
};

// One send, as both the window and zinth-provision see it.
struct SendReport {
    SendOutcome outcome;
    DeviceAddress address;  // where the device was found
    // A stop request ended the send before its outcome was known; `outcome` is then a
    // failure that nobody need show.
    bool stopped = false;
    // The POST was started: when stopped, the device may have received the settings.
    bool posted = false;
};

// Checks that no value is empty, finds the device (waiting as `find` says) and posts the
// four values to its "/connect". The one stop rule: once `stop` is requested, no datagram,
// connection or POST is started, and a wait under way ends within kStopCheckInterval.
// The outcome carries the record of the send; `observer`, when given, is told each step as it
// is recorded, on this thread.
SendReport send_settings(const DeviceSettings& settings, const DeviceEndpoints& endpoints,
                         FindOptions find, std::stop_token stop, const SendObserver& observer = {});

// The window's send: one discovery, then the delivery. Blocks until done: at worst the
// discovery time plus the delivery's 5 s to connect and 5 s for the answer.
SendOutcome send_to_device(const DeviceSettings& settings, const DeviceEndpoints& endpoints = {},
                           std::stop_token stop = {}, const SendObserver& observer = {});

// Rounds of discovery until one answers, `wait` is up (a round under way is cut short at
// that point) or `stop` is requested; each round's steps go into `recorder`, when given.
DeviceAddress find_device(const DeviceEndpoints& endpoints, std::chrono::milliseconds wait,
                          const std::stop_token& stop, SendRecorder* recorder = nullptr);

enum class Departure { gone, still_answering, stopped };
// After a delivery the device resets and its access point goes: rounds of discovery until
// one finds no device, for at most `wait`.
Departure wait_until_gone(const DeviceEndpoints& endpoints, std::chrono::milliseconds wait,
                          const std::stop_token& stop);

}  // namespace zinth

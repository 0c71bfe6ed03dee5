/*
 * Finds a device by sending a probe to every target from one UDP socket and waiting on that socket
 * for an answer until a fixed deadline. Replies are first judged by where they come from, and only
 * one that counts has its payload searched for the token. Each way the wait ends without a reply
 * is put in the recorder as a step with its reason, while a stop during sending returns with no
 * such step.
 */
#include <algorithm>
#include <chrono>
#include <string>

#include "provisioning/discovery.h"
#include "provisioning/udp_socket.h"

namespace zinth {

bool is_discovery_reply(std::string_view payload) {
    return payload.find(kDiscoveryToken) != std::string_view::npos;
}

DeviceAddress discover_udp(double timeout, std::uint16_t port,
                           const std::vector<std::string>& targets, std::stop_token stop,
                           SendRecorder* recorder, const ReplyRule& rule) {
    using Clock = std::chrono::steady_clock;
    auto socket = UdpSocket::open();
    if (!socket || !socket->enable_broadcast()) {
        record_step(recorder, NoReplyStep{"the probe's socket could not be opened"});
        return std::nullopt;
    }
    const auto wait = std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(timeout));
    // Fixed before the first send, so time spent sending uses up the wait, and replies that do not
    // count cannot prolong it.
    const auto deadline = Clock::now() + wait;
    // Each send is bounded by the whole wait; each receive by a slice of it, so that a stop
    // request is seen while it waits.
    if (!socket->set_timeout(wait)) {
        record_step(recorder, NoReplyStep{"the probe's socket could not be set up"});
        return std::nullopt;
    }
    bool sent = false;
    for (const std::string& target : targets) {
        if (stop.stop_requested()) {
            return std::nullopt;  // nothing more leaves after a stop
        }
        const bool this_one = socket->send_to(kDiscoveryProbe, target, port);
        record_step(recorder, ProbeStep{target, port, this_one});
        // One probe that left is enough to go on: a target that cannot be reached does not spoil
        // the others.
        sent = this_one || sent;
    }
    if (!sent) {
        record_step(recorder, NoReplyStep{"no probe could be sent"});
        return std::nullopt;
    }
    std::vector<std::string> left_unread;
    constexpr std::size_t kMaxLeftUnreadShown = 8;
    for (;;) {
        // Rounded up, so that a last 0.3 ms still counts as 1 ms and the wait does not end before
        // the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // With 700 ms left the receive waits for one kStopCheckInterval, 50 ms; with 20 ms left,
        // for 20.
        if (stop.stop_requested() || left.count() <= 0 ||
            !socket->set_timeout(std::min<std::chrono::milliseconds>(left, kStopCheckInterval))) {
            record_step(recorder,
                        NoReplyStep{stop.stop_requested() ? std::string{"stopped"}
                                    : left.count() <= 0
                                        ? "no reply within " + std::to_string(wait.count()) + " ms"
                                        : std::string{"the probe's socket could not be set up"}});
            return std::nullopt;
        }
        const auto reply = socket->receive(kReplyMaxBytes);
        // Only this slice has run out; the top of the loop decides whether the whole wait has.
        if (reply.status == ReceiveStatus::timed_out) {
            continue;
        }
        if (reply.status != ReceiveStatus::received) {
            record_step(recorder, NoReplyStep{"the wait for a reply failed"});
            return std::nullopt;
        }
        const Datagram& datagram = reply.datagram;
        // The source is judged before the payload is looked at, so a stray datagram does not use
        // up the single answer.
        if (const ReplySource from =
                judge_reply_source(rule.interfaces, rule.device_address, datagram.source_address);
            !from.counts) {
            // Recorded once for each source and port, so that a host that keeps sending cannot
            // fill the record.
            const auto key = datagram.source_address + ':' + std::to_string(datagram.source_port);
            // Past eight sources, further ones are still skipped but no longer recorded.
            if (std::find(left_unread.begin(), left_unread.end(), key) == left_unread.end() &&
                left_unread.size() < kMaxLeftUnreadShown) {
                left_unread.push_back(key);
                record_step(recorder, ReplyLeftUnreadStep{datagram.source_address,
                                                          datagram.source_port, from.network});
            }
            continue;
        }
        // Exactly one datagram is read as an answer: the first to arrive decides.
        const bool taken = is_discovery_reply(datagram.payload);
        record_step(recorder,
                    ReplyStep{datagram.source_address, datagram.source_port,
                              datagram.payload.size(), printable_excerpt(datagram.payload), taken,
                              taken ? std::string{}
                                    : "no " + std::string{kDiscoveryToken} + " in its first " +
                                          std::to_string(kReplyMaxBytes) + " bytes"});
        // A reply without the token ends the search even with time left; discover_device then
        // turns to the fallback address.
        if (!taken) {
            return std::nullopt;
        }
        return datagram.source_address;
    }
}

}  // namespace zinth

#include <algorithm>
#include <chrono>

#include "provisioning/discovery.h"
#include "provisioning/udp_socket.h"

namespace zinth {

bool is_discovery_reply(std::string_view payload) {
    return payload.find(kDiscoveryToken) != std::string_view::npos;
}

DeviceAddress discover_udp(double timeout, std::uint16_t port,
                           const std::vector<std::string>& targets, std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    auto socket = UdpSocket::open();
    if (!socket || !socket->enable_broadcast()) {
        return std::nullopt;
    }
    const auto wait = std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(timeout));
    const auto deadline = Clock::now() + wait;
    // Each send is bounded by the whole wait; each receive by a slice of it, so that a stop
    // request is seen while it waits.
    if (!socket->set_timeout(wait)) {
        return std::nullopt;
    }
    bool sent = false;
    for (const std::string& target : targets) {
        if (stop.stop_requested()) {
            return std::nullopt;  // nothing more leaves after a stop
        }
        sent = socket->send_to(kDiscoveryProbe, target, port) || sent;
    }
    if (!sent) {
        return std::nullopt;
    }
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (stop.stop_requested() || left.count() <= 0 ||
            !socket->set_timeout(std::min<std::chrono::milliseconds>(left, kStopCheckInterval))) {
            return std::nullopt;
        }
        const auto reply = socket->receive(kReplyMaxBytes);
        if (reply.status == ReceiveStatus::timed_out) {
            continue;
        }
        // Exactly one datagram is read: the first to arrive decides.
        if (reply.status != ReceiveStatus::received || !is_discovery_reply(reply.datagram.payload)) {
            return std::nullopt;
        }
        return reply.datagram.source_address;
    }
}

}  // namespace zinth

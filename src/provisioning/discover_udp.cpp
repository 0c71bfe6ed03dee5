#include <chrono>

#include "provisioning/discovery.h"
#include "provisioning/udp_socket.h"

namespace zinth {

bool is_discovery_reply(std::string_view payload) {
    return payload.find(kDiscoveryToken) != std::string_view::npos;
}

DeviceAddress discover_udp(double timeout, std::uint16_t port, std::string_view broadcast_address) {
    auto socket = UdpSocket::open();
    if (!socket) {
        return std::nullopt;
    }
    const auto wait =
        std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(timeout));
    if (!socket->set_timeout(wait) || !socket->enable_broadcast() ||
        !socket->send_to(kDiscoveryProbe, broadcast_address, port)) {
        return std::nullopt;
    }
    const auto reply = socket->receive(kReplyMaxBytes);
    if (reply.status != ReceiveStatus::received || !is_discovery_reply(reply.datagram.payload)) {
        return std::nullopt;
    }
    return reply.datagram.source_address;
}

}  // namespace zinth

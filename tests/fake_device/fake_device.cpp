/*
 * Finds a free loopback TCP port by binding a socket, reading back its number and closing it.
 */
#include "fake_device/fake_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zinth::fake {

std::uint16_t unused_tcp_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0 and the system picks the port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

}  // namespace zinth::fake

#include "provisioning/native_socket.h"

#include <cerrno>


namespace zinth::native {

#ifdef _WIN32

bool start_network() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::optional<Socket> open_socket(int type) {
    if (!start_network()) {
        return std::nullopt;
    }
    const Socket s = ::socket(AF_INET, type, type == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return std::nullopt;
    }
    return s;
}

void close_socket(Socket socket) {
    ::closesocket(socket);
}

LastError last_error() {
    switch (WSAGetLastError()) {
        case WSAETIMEDOUT:
            return LastError::timed_out;
        case WSAEMSGSIZE:
            return LastError::truncated;
        default:
            return LastError::other;
    }
}

#else

bool start_network() {
    return true;
}

std::optional<Socket> open_socket(int type) {
    const Socket s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return std::nullopt;
    }
    return s;
}

void close_socket(Socket socket) {
    ::close(socket);
}

LastError last_error() {
    switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return LastError::timed_out;
        case EINTR:
            return LastError::interrupted;
        default:
            return LastError::other;
    }
}

#endif

Socket from_handle(std::intptr_t handle) {
    return static_cast<Socket>(handle);
}

std::intptr_t to_handle(Socket socket) {
    return static_cast<std::intptr_t>(socket);
}

std::optional<sockaddr_in> ipv4_address(std::string_view text, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const std::string terminated{text};
    if (::inet_pton(AF_INET, terminated.c_str(), &address.sin_addr) != 1) {
        return std::nullopt;
    }
    return address;
}

std::string address_text(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

}  // namespace zinth::native

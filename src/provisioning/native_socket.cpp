/*
 * Puts one set of socket calls over Winsock and POSIX, with the platform's half chosen at compile
 * time. On Windows, opening a socket starts the network first; the socket then belongs to the
 * caller, who ends it with close_socket. After a failed call, last_error must come before any
 * other system call, which could overwrite the error code.
 */
#include "provisioning/native_socket.h"

#include <cerrno>


namespace zinth::native {

#ifdef _WIN32

bool start_network() {
    // The initialiser runs once even when threads race here, and a failed start is kept, not tried
    // again.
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
    // SOCKET is unsigned, so a test for below zero would never catch a failure.
    if (s == INVALID_SOCKET) {
        return std::nullopt;
    }
    return s;
}

#else

bool start_network() {
    return true;
}

std::optional<Socket> open_socket(int type) {
    // Setting close-on-exec in the same call leaves no gap in which another thread's fork and exec
    // could pass the socket on.
    const Socket s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return std::nullopt;
    }
    return s;
}

#endif

void close_socket(Socket socket) {
#ifdef _WIN32
    ::closesocket(socket);
#else
    ::close(socket);
#endif
}

// The platforms name their errors differently; what the callers tell apart is the same.
LastError last_error() {
    struct ErrorMeaning {
        int code;
        LastError meaning;
    };
#ifdef _WIN32
    const int code = WSAGetLastError();
    static constexpr ErrorMeaning meanings[] = {{WSAETIMEDOUT, LastError::timed_out},
                                                {WSAEMSGSIZE, LastError::truncated}};
#else
    const int code = errno;
    // EWOULDBLOCK may be EAGAIN again; the first entry that matches wins either way.
    static constexpr ErrorMeaning meanings[] = {{EAGAIN, LastError::timed_out},
                                                {EWOULDBLOCK, LastError::timed_out},
                                                {EINTR, LastError::interrupted}};
#endif
    for (const ErrorMeaning& m : meanings) {
        if (m.code == code) {
            return m.meaning;
        }
    }
    return LastError::other;
}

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
    // inet_pton reads up to a null, which a string_view need not have.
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

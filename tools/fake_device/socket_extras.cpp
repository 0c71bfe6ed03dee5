/*
 * Wraps the socket calls that differ between Winsock and POSIX, so that callers see one set of
 * results and pass plain integers. The exported wait_ready and set_blocking convert the integer to
 * the native type, which selects the platform's overload above them.
 */
#include "fake_device/socket_extras.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "provisioning/native_socket.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#endif

namespace zinth::fake {

namespace {

#ifdef _WIN32

int wait_ready(native::Socket s, std::chrono::milliseconds wait, bool for_writing) {
    // select() rather than WSAPoll(): only select reports a failed connect (in `failed`).
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    const auto ms = std::max<long long>(wait.count(), 0);
    // Split into seconds and microseconds: 1500 ms becomes 1 and 500000.
    timeval limit{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    const int n = ::select(0, for_writing ? nullptr : &ready, for_writing ? &ready : nullptr,
                           &failed, &limit);
    // select() counts a socket once per set it is in, so a count of 2 is possible and is reduced
    // to 1.
    return n > 0 ? 1 : n;
}

bool set_blocking(native::Socket s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ::ioctlsocket(s, static_cast<long>(FIONBIO), &non_blocking) == 0;
}

#else

int wait_ready(native::Socket s, std::chrono::milliseconds wait, bool for_writing) {
    pollfd p{s, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
    int ready = 0;
    do {
        // A negative wait is raised to 0 because poll() would take it as "wait forever". An error
        // or hang-up also ends the wait as ready, even though only one event is asked for.
        ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(wait.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    return ready > 0 ? 1 : ready;
}

bool set_blocking(native::Socket s, bool blocking) {
    // The current flags are read first so that only O_NONBLOCK changes and the others are kept.
    const int flags = ::fcntl(s, F_GETFL, 0);
    return flags >= 0 &&
           ::fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

#endif

}  // namespace

bool bind_to(std::intptr_t socket, std::string_view address, std::uint16_t port) {
    const auto local = native::ipv4_address(address, port);
    // Text that gives no IPv4 address returns false before bind() is tried.
    return local && ::bind(native::from_handle(socket), reinterpret_cast<const sockaddr*>(&*local),
                           static_cast<socklen_t>(sizeof *local)) == 0;
}

std::optional<std::uint16_t> local_port(std::intptr_t socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(native::from_handle(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::nullopt;
    }
    // The OS stores the port in network byte order.
    return ntohs(local.sin_port);
}

int wait_ready(std::intptr_t socket, std::chrono::milliseconds wait, bool for_writing) {
    return wait_ready(native::from_handle(socket), wait, for_writing);
}

bool set_blocking(std::intptr_t socket, bool blocking) {
    return set_blocking(native::from_handle(socket), blocking);
}

#ifdef _WIN32

int last_socket_error() {
    return WSAGetLastError();
}

std::string socket_error_text(int code) {
    char text[256] = {};
    // The inserts are ignored because no arguments are passed for them. On failure the length is
    // 0, which leads to the "error N" text below.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string message{text, length};
    // System messages end in a full stop and a line break, which would spoil a sentence built
    // around them.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}

bool connect_in_progress() {
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

#else

int last_socket_error() {
    return errno;
}

std::string socket_error_text(int code) {
    return std::strerror(code);
}

// Reads errno, so it must come straight after the connect() call, before another call can
// overwrite it.
bool connect_in_progress() {
    return errno == EINPROGRESS;
}

#endif

}  // namespace zinth::fake

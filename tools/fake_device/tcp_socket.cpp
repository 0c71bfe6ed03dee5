/*
 * Builds TCP streams, a listener and a port that refuses connections on top of the native socket
 * calls. Each socket goes into a SocketHandle as soon as it is opened, so a later failure, whether
 * returned or thrown, closes it. Streams come from connect() or from TcpListener::accept().
 * Failures to connect come back as text, while constructors throw.
 */
#include "fake_device/tcp_socket.h"

#include <stdexcept>

#include "fake_device/socket_extras.h"
#include "provisioning/native_socket.h"

namespace zinth::fake {

namespace {

#ifdef _WIN32
constexpr int kNoSignal = 0;
#else
// A client that hangs up must not end the test or the simulator with SIGPIPE.
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

std::string connect_failure(std::string_view address, std::uint16_t port,
                            std::chrono::steady_clock::time_point start, const std::string& why) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return "Failed to connect to " + std::string{address} + " port " + std::to_string(port) +
           " after " + std::to_string(took.count()) + " ms: " + why;
}

}  // namespace

std::variant<TcpStream, std::string> TcpStream::connect(std::string_view address,
                                                         std::uint16_t port,
                                                         std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    const auto fail = [&](const std::string& why) {
        return connect_failure(address, port, start, why);
    };
    const auto target = native::ipv4_address(address, port);
    if (!target) {
        return fail("not an IPv4 address");
    }
    const auto s = native::open_socket(SOCK_STREAM);
    if (!s) {
        return fail(socket_error_text(last_socket_error()));
    }
    SocketHandle handle{native::to_handle(*s)};

    // Connect without blocking, then wait for the outcome no longer than allowed.
    if (!set_blocking(native::to_handle(*s), false)) {
        return fail(socket_error_text(last_socket_error()));
    }
    // A zero result means the connection was made at once, and the wait is skipped.
    if (::connect(*s, reinterpret_cast<const sockaddr*>(&*target),
                  static_cast<socklen_t>(sizeof *target)) != 0) {
        if (!connect_in_progress()) {
            return fail(socket_error_text(last_socket_error()));
        }
        const int ready = wait_ready(native::to_handle(*s), timeout, true);
        if (ready == 0) {
            return fail("Connection timed out");
        }
        if (ready < 0) {
            return fail(socket_error_text(last_socket_error()));
        }
        // Ready for writing means only that the attempt has ended, not that it succeeded. SO_ERROR
        // holds the outcome: 0 when connected, otherwise the reason, such as a refused connection.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(*s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
            return fail(socket_error_text(last_socket_error()));
        }
        if (error != 0) {
            return fail(socket_error_text(error));
        }
    }
    // receive() and send_all() rely on a blocking socket, so the mode is restored before the
    // stream is handed out.
    if (!set_blocking(native::to_handle(*s), true)) {
        return fail(socket_error_text(last_socket_error()));
    }
    return TcpStream{std::move(handle)};
}

bool TcpStream::wait_readable(std::chrono::milliseconds wait) const {
    return wait_ready(handle_.get(), wait) > 0;
}

std::ptrdiff_t TcpStream::receive(char* buffer, std::size_t size) {
    const auto got = ::recv(native::from_handle(handle_.get()), buffer,
                            static_cast<native::Length>(size), 0);
    return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
}

// send() may take only part of the data, so the rest is offered again until nothing is left. With
// 10 bytes and a first send of 4, the next call starts at byte 4. False can therefore follow a
// partial send; empty data succeeds without a call.
bool TcpStream::send_all(std::string_view data) {
    while (!data.empty()) {
        const auto sent = ::send(native::from_handle(handle_.get()), data.data(),
                                 static_cast<native::Length>(data.size()), kNoSignal);
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string TcpStream::peer_address() const {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // Gives an empty string when the OS cannot name the peer, for example once the connection is
    // gone.
    if (::getpeername(native::from_handle(handle_.get()), reinterpret_cast<sockaddr*>(&peer),
                      &length) != 0) {
        return {};
    }
    return native::address_text(peer);
}

void TcpStream::reset_on_close() {
    // Linger on with a time of 0 makes the close drop unsent data and send a reset. Nothing
    // happens on the wire until the handle is closed.
    const linger abort{1, 0};
    native::set_option(native::from_handle(handle_.get()), SOL_SOCKET, SO_LINGER, abort);
}


TcpListener::TcpListener(const std::string& address, std::uint16_t port) {
    const auto fail = [&] {
        return std::runtime_error("cannot listen on TCP " + address + ":" + std::to_string(port));
    };
    const auto s = native::open_socket(SOCK_STREAM);
    if (!s) {
        throw fail();
    }
    handle_ = SocketHandle{native::to_handle(*s)};
#ifndef _WIN32
    // A test may bind the port a test before it used; Winsock would share it instead.
    const int on = 1;
    // Must be set before the bind below, which is where the OS consults it.
    native::set_option(*s, SOL_SOCKET, SO_REUSEADDR, on);
#endif
    if (!bind_to(handle_.get(), address, port) || !set_backlog(16)) {
        throw fail();
    }
    // Asked of the OS rather than copied from the argument, because port 0 lets the OS choose one.
    port_ = local_port(handle_.get()).value_or(0);
}

// Calling listen() again on a listening socket changes its queue limit, so this also works after
// construction.
bool TcpListener::set_backlog(int backlog) {
    return ::listen(native::from_handle(handle_.get()), backlog) == 0;
}

bool TcpListener::wait_readable(std::chrono::milliseconds wait) const {
    return wait_ready(handle_.get(), wait) > 0;
}

// Blocks when no connection is queued, so call wait_readable() first where the wait must be
// bounded.
std::optional<TcpStream> TcpListener::accept() {
    const auto client = ::accept(native::from_handle(handle_.get()), nullptr, nullptr);
#ifdef _WIN32
    // Winsock's socket type is unsigned, so a test for a negative value would never be true.
    if (client == INVALID_SOCKET) {
        return std::nullopt;
    }
#else
    if (client < 0) {
        return std::nullopt;
    }
#endif
    return TcpStream{SocketHandle{native::to_handle(client)}};
}

ClosedTcpPort::ClosedTcpPort() {
    const auto s = native::open_socket(SOCK_STREAM);
    if (!s) {
        throw std::runtime_error("cannot open a TCP socket");
    }
    handle_ = SocketHandle{native::to_handle(*s)};
    // Bound without SO_REUSEADDR and never listening: the OS refuses connections to the port
    // and gives it to no other socket while this one holds it.
    if (!bind_to(handle_.get(), "127.0.0.1", 0)) {
        throw std::runtime_error("cannot bind a TCP port on 127.0.0.1");
    }
    port_ = local_port(handle_.get()).value_or(0);
}

}  // namespace zinth::fake

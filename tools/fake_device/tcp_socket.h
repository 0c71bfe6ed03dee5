#pragma once

// TCP for the fake device's HTTP side, on POSIX and on Winsock: a listening socket and the
// connections it accepts (or that a test makes to it).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "provisioning/socket_handle.h"

namespace zinth::fake {

// One end of an IPv4 TCP connection, closed when it goes out of scope, on POSIX and on
// Winsock. Blocking; every wait is bounded by the caller.
class TcpStream {
  public:
    explicit TcpStream(SocketHandle handle) : handle_(std::move(handle)) {}

    // Connects to address:port, waiting at most `timeout` for the connection to be made.
    // On failure, a description in the style "Failed to connect to ADDRESS port PORT after
    // N ms: REASON", the reason in the OS's words.
    static std::variant<TcpStream, std::string> connect(std::string_view address,
                                                         std::uint16_t port,
                                                         std::chrono::milliseconds timeout);

    // True when a read will not block: bytes have come, or the peer has closed.
    bool wait_readable(std::chrono::milliseconds wait) const;
    // The bytes read (at most `size`), 0 when the peer has closed, -1 on failure.
    std::ptrdiff_t receive(char* buffer, std::size_t size);
    bool send_all(std::string_view data);
    std::string peer_address() const;
    // Makes the close abort the connection (a TCP reset) instead of ending it in order.
    void reset_on_close();

    std::intptr_t native_handle() const { return handle_.get(); }

  private:
    SocketHandle handle_;
};


// A listening IPv4 TCP socket, on POSIX and on Winsock.
class TcpListener {
  public:
    // Binds and listens; throws std::runtime_error when the address or port cannot be had.
    TcpListener(const std::string& address, std::uint16_t port);

    std::uint16_t port() const { return port_; }
    // True when a connection is waiting to be accepted.
    bool wait_readable(std::chrono::milliseconds wait) const;
    std::optional<TcpStream> accept();
    // How many finished connections the OS may queue before it drops new attempts; with 0,
    // one queued connection makes every further attempt wait for its SYN to be retried.
    bool set_backlog(int backlog);

  private:
    SocketHandle handle_;
    std::uint16_t port_ = 0;
};

// A TCP port on 127.0.0.1 that refuses every connection for as long as this lives. A socket
// holds the port without listening: no server, of this program or of another run beside it,
// can be given the port meanwhile, so what a test sends to "nothing" never reaches another
// test's device.
class ClosedTcpPort {
  public:
    // Throws std::runtime_error when no port can be had.
    ClosedTcpPort();

    std::uint16_t port() const { return port_; }

  private:
    SocketHandle handle_;
    std::uint16_t port_ = 0;
};

}  // namespace zinth::fake

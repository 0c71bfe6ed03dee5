#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "provisioning/socket_handle.h"

namespace zinth {

struct Datagram {
    std::string payload;
    std::string source_address;  // dotted-decimal IPv4
    std::uint16_t source_port = 0;
};

enum class ReceiveStatus { received, timed_out, failed };

struct ReceiveResult {
    ReceiveStatus status = ReceiveStatus::failed;
    Datagram datagram;
};

// An IPv4 datagram socket that is closed when it goes out of scope, on POSIX and on Winsock.
// Every operation reports failure by its return value; nothing throws.
class UdpSocket {
  public:
    static std::optional<UdpSocket> open();

    // Bounds each blocking send and receive. A zero or negative time-out is raised to 1 ms,
    // since the OS reads zero as "wait for ever".
    bool set_timeout(std::chrono::milliseconds timeout);
    bool enable_broadcast();
    std::intptr_t native_handle() const { return handle_.get(); }

    bool send_to(std::string_view payload, std::string_view address, std::uint16_t port);
    // Reads one datagram; a longer one is cut to max_bytes.
    ReceiveResult receive(std::size_t max_bytes);

  private:
    explicit UdpSocket(SocketHandle handle) : handle_(std::move(handle)) {}

    SocketHandle handle_;
};

}  // namespace zinth

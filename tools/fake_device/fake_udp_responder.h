#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_device/device_protocol.h"
#include "provisioning/udp_socket.h"

namespace zinth::fake {

struct UdpScript {
    std::vector<std::string> replies{std::string{device::kDiscoveryReply}};  // empty: stay silent
    std::chrono::milliseconds delay{0};            // before the first reply
    bool answer_any_datagram = false;              // not only the exact probe
};

// The discovery side of a device: answers each probe datagram it receives with the scripted
// replies, sent back to the probe's source, one after the other. It never sends anything else.
class FakeUdpResponder {
  public:
    using Script = UdpScript;

    // Binds at once; throws std::runtime_error when the address or port cannot be had.
    FakeUdpResponder(std::string bind_address, std::uint16_t port, Script script);
    explicit FakeUdpResponder(Script script = {})
        : FakeUdpResponder("127.0.0.1", 0, std::move(script)) {}
    ~FakeUdpResponder();
    FakeUdpResponder(const FakeUdpResponder&) = delete;
    FakeUdpResponder& operator=(const FakeUdpResponder&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<Datagram> received() const;

  private:
    void serve();

    UdpSocket socket_;
    std::uint16_t port_ = 0;
    Script script_;
    mutable std::mutex mutex_;
    std::vector<Datagram> received_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zinth::fake

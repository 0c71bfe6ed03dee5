/*
 * Binds a UDP socket, then runs one thread that logs what arrives and sends the scripted replies
 * to each sender. The log is the only data shared under the mutex; the script is not changed once
 * the thread runs. Destruction raises a flag and joins the thread.
 */
#include "fake_device/fake_udp_responder.h"

#include <stdexcept>

#include "fake_device/device_protocol.h"
#include "fake_device/socket_extras.h"

namespace zinth::fake {

namespace {

constexpr std::chrono::milliseconds kPollInterval{50};

UdpSocket open_bound(const std::string& address, std::uint16_t port) {
    auto socket = UdpSocket::open();
    if (!socket || !bind_to(socket->native_handle(), address, port) || !socket->set_timeout(kPollInterval)) {
        throw std::runtime_error("cannot bind UDP " + address + ":" + std::to_string(port));
    }
    return std::move(*socket);
}

}  // namespace

FakeUdpResponder::FakeUdpResponder(std::string bind_address, std::uint16_t port, Script script)
    : socket_(open_bound(bind_address, port)),
      port_(local_port(socket_.native_handle()).value_or(0)),
      script_(std::move(script)),
      thread_([this] { serve(); }) {}

// The loop sees the flag after its current receive, so the join takes about 50 ms when idle, plus
// any scripted delay in progress.
FakeUdpResponder::~FakeUdpResponder() {
    stopping_ = true;
    thread_.join();
}

std::vector<Datagram> FakeUdpResponder::received() const {
    const std::lock_guard lock{mutex_};
    return received_;
}

void FakeUdpResponder::serve() {
    while (!stopping_) {
        auto result = socket_.receive(64 * 1024);
        if (result.status != ReceiveStatus::received) {
            continue;
        }
        const Datagram probe = result.datagram;
        {
            // Logged before the payload is checked, so received() also shows datagrams that get no
            // reply.
            const std::lock_guard lock{mutex_};
            received_.push_back(probe);
        }
        if (!script_.answer_any_datagram && probe.payload != device::kDiscoveryProbe) {
            continue;
        }
        if (script_.delay.count() > 0) {
            std::this_thread::sleep_for(script_.delay);
        }
        for (const auto& reply : script_.replies) {
            socket_.send_to(reply, probe.source_address, probe.source_port);
        }
    }
}

}  // namespace zinth::fake

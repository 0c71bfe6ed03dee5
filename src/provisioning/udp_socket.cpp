#include "provisioning/udp_socket.h"

#include <algorithm>
#include <vector>

#include "provisioning/native_socket.h"

#ifdef _WIN32
#include <mstcpip.h>
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif
#endif

namespace zinth {

std::optional<UdpSocket> UdpSocket::open() {
    const auto s = native::open_socket(SOCK_DGRAM);
    if (!s) {
        return std::nullopt;
    }
#ifdef _WIN32
    // Without this, an ICMP "port unreachable" makes the next receive fail with
    // WSAECONNRESET instead of waiting for a real answer.
    BOOL report_resets = FALSE;
    DWORD returned = 0;
    WSAIoctl(*s, SIO_UDP_CONNRESET, &report_resets, sizeof report_resets, nullptr, 0, &returned,
             nullptr, nullptr);
#endif
    return UdpSocket{SocketHandle{native::to_handle(*s)}};
}

bool UdpSocket::set_timeout(std::chrono::milliseconds timeout) {
    const auto ms = std::max<std::chrono::milliseconds::rep>(timeout.count(), 1);
#ifdef _WIN32
    const auto value = static_cast<DWORD>(ms);
#else
    timeval value{};
    value.tv_sec = static_cast<decltype(value.tv_sec)>(ms / 1000);
    value.tv_usec = static_cast<decltype(value.tv_usec)>((ms % 1000) * 1000);
#endif
    const auto s = native::from_handle(handle_.get());
    return native::set_option(s, SOL_SOCKET, SO_RCVTIMEO, value) &&
           native::set_option(s, SOL_SOCKET, SO_SNDTIMEO, value);
}

bool UdpSocket::enable_broadcast() {
    const int on = 1;
    return native::set_option(native::from_handle(handle_.get()), SOL_SOCKET, SO_BROADCAST, on);
}

bool UdpSocket::send_to(std::string_view payload, std::string_view address, std::uint16_t port) {
    const auto destination = native::ipv4_address(address, port);
    if (!destination) {
        return false;
    }
    const auto sent = ::sendto(native::from_handle(handle_.get()), payload.data(),
                               static_cast<native::Length>(payload.size()), 0,
                               reinterpret_cast<const sockaddr*>(&*destination),
                               static_cast<socklen_t>(sizeof *destination));
    return sent >= 0 && static_cast<std::size_t>(sent) == payload.size();
}

ReceiveResult UdpSocket::receive(std::size_t max_bytes) {
    std::vector<char> buffer(std::max<std::size_t>(max_bytes, 1));
    sockaddr_in source{};
    socklen_t source_length = sizeof source;
    auto received = ::recvfrom(native::from_handle(handle_.get()), buffer.data(),
                               static_cast<native::Length>(buffer.size()), 0,
                               reinterpret_cast<sockaddr*>(&source), &source_length);
    if (received < 0) {
        // Winsock reports a datagram longer than the buffer as an error; POSIX cuts it
        // silently. Either way the first max_bytes are what counts.
        switch (native::last_error()) {
            case native::LastError::truncated:
                received = static_cast<decltype(received)>(buffer.size());
                break;
            case native::LastError::timed_out:
            // A signal cut the wait short: that is no answer yet, and the caller's loop looks
            // at its stop request and deadline before it waits again.
            case native::LastError::interrupted:
                return {ReceiveStatus::timed_out, {}};

            default:
                return {ReceiveStatus::failed, {}};
        }
    }
    Datagram datagram;
    datagram.source_address = native::address_text(source);
    if (datagram.source_address.empty()) {
        return {ReceiveStatus::failed, {}};
    }
    datagram.payload.assign(buffer.data(), static_cast<std::size_t>(received));
    datagram.source_port = ntohs(source.sin_port);
    return {ReceiveStatus::received, std::move(datagram)};
}

}  // namespace zinth

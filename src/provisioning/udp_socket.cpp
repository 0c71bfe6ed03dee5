#include "provisioning/udp_socket.h"

#include <algorithm>
#include <utility>
#include <vector>

#ifdef _WIN32
// winsock2.h must come first: the others build on its types.
#include <winsock2.h>

#include <mstcpip.h>
#include <ws2tcpip.h>
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace zinth {

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
using SendLength = int;

bool start_network() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool last_error_is_timeout() {
    return WSAGetLastError() == WSAETIMEDOUT;
}
bool last_error_is_truncation() {
    return WSAGetLastError() == WSAEMSGSIZE;
}
void close_native(NativeSocket s) {
    closesocket(s);
}

#else
using NativeSocket = int;
using SendLength = std::size_t;

bool start_network() {
    return true;
}
bool last_error_is_timeout() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}
bool last_error_is_truncation() {
    return false;
}  // POSIX cuts the datagram silently
void close_native(NativeSocket s) {
    ::close(s);
}
#endif

NativeSocket native(std::intptr_t handle) {
    return static_cast<NativeSocket>(handle);
}

std::optional<sockaddr_in> ipv4_address(std::string_view text, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const std::string terminated{text};
    if (inet_pton(AF_INET, terminated.c_str(), &address.sin_addr) != 1) {
        return std::nullopt;
    }
    return address;
}

template <typename Option>
bool set_option(NativeSocket s, int level, int name, const Option& value) {
    return setsockopt(s, level, name, reinterpret_cast<const char*>(&value),
                      static_cast<socklen_t>(sizeof value)) == 0;
}

}  // namespace

std::optional<UdpSocket> UdpSocket::open() {
    if (!start_network()) {
        return std::nullopt;
    }
    const NativeSocket s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
#ifdef _WIN32
    if (s == INVALID_SOCKET) {
        return std::nullopt;
    }
    // Without this, an ICMP "port unreachable" makes the next receive fail with
    // WSAECONNRESET instead of waiting for a real answer.
    BOOL report_resets = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report_resets, sizeof report_resets, nullptr, 0, &returned,
             nullptr, nullptr);
#else
    if (s < 0) {
        return std::nullopt;
    }
#endif
    return UdpSocket{static_cast<Handle>(s)};
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kInvalid);
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    close();
}

void UdpSocket::close() noexcept {
    if (handle_ != kInvalid) {
        close_native(native(handle_));
        handle_ = kInvalid;
    }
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
    return set_option(native(handle_), SOL_SOCKET, SO_RCVTIMEO, value) &&
           set_option(native(handle_), SOL_SOCKET, SO_SNDTIMEO, value);
}

bool UdpSocket::enable_broadcast() {
    const int on = 1;
    return set_option(native(handle_), SOL_SOCKET, SO_BROADCAST, on);
}

bool UdpSocket::bind(std::string_view address, std::uint16_t port) {
    const auto local = ipv4_address(address, port);
    return local && ::bind(native(handle_), reinterpret_cast<const sockaddr*>(&*local),
                           static_cast<socklen_t>(sizeof *local)) == 0;
}

std::optional<std::uint16_t> UdpSocket::local_port() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(native(handle_), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::nullopt;
    }
    return ntohs(local.sin_port);
}

bool UdpSocket::send_to(std::string_view payload, std::string_view address, std::uint16_t port) {
    const auto destination = ipv4_address(address, port);
    if (!destination) {
        return false;
    }
    const auto sent =
        ::sendto(native(handle_), payload.data(), static_cast<SendLength>(payload.size()), 0,
                 reinterpret_cast<const sockaddr*>(&*destination),
                 static_cast<socklen_t>(sizeof *destination));
    return sent >= 0 && static_cast<std::size_t>(sent) == payload.size();
}

ReceiveResult UdpSocket::receive(std::size_t max_bytes) {
    std::vector<char> buffer(std::max<std::size_t>(max_bytes, 1));
    sockaddr_in source{};
    socklen_t source_length = sizeof source;
    auto received =
        ::recvfrom(native(handle_), buffer.data(), static_cast<SendLength>(buffer.size()), 0,
                   reinterpret_cast<sockaddr*>(&source), &source_length);
    if (received < 0) {
        if (last_error_is_truncation()) {
            received = static_cast<decltype(received)>(buffer.size());
        } else {
            return {last_error_is_timeout() ? ReceiveStatus::timed_out : ReceiveStatus::failed, {}};
        }
    }

    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &source.sin_addr, text, sizeof text) == nullptr) {
        return {ReceiveStatus::failed, {}};
    }
    Datagram datagram;
    datagram.payload.assign(buffer.data(), static_cast<std::size_t>(received));
    datagram.source_address = text;
    datagram.source_port = ntohs(source.sin_port);
    return {ReceiveStatus::received, std::move(datagram)};
}

}  // namespace zinth

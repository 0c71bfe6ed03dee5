#pragma once

// The operating system's socket API, the same on POSIX and Winsock as far as this program
// needs it. Only the socket classes' own sources include this header: no OS header reaches
// the rest of the program.

#ifdef _WIN32
// winsock2.h must come first: the others build on its types.
#include <winsock2.h>

#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zinth::native {

#ifdef _WIN32
using Socket = SOCKET;
using Length = int;  // the type of a send or receive length
#else
using Socket = int;
using Length = std::size_t;
#endif

// Starts Winsock once per process; nothing to do elsewhere. False when it cannot start.
bool start_network();

// A new socket of that type (SOCK_DGRAM or SOCK_STREAM), or nothing.
std::optional<Socket> open_socket(int type);
Socket from_handle(std::intptr_t handle);
std::intptr_t to_handle(Socket socket);
void close_socket(Socket socket);

// `interrupted`: a signal cut a blocking call short (POSIX only).
enum class LastError { timed_out, truncated, interrupted, other };
// What the last failed call on this thread ran into.
LastError last_error();

std::optional<sockaddr_in> ipv4_address(std::string_view text, std::uint16_t port);
std::string address_text(const sockaddr_in& address);

template <typename Option>
bool set_option(Socket s, int level, int name, const Option& value) {
    return ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value),
                        static_cast<socklen_t>(sizeof value)) == 0;
}

}  // namespace zinth::native

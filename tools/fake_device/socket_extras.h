#pragma once

// What the fake device's sockets need beyond the program's own: binding, waiting and
// non-blocking connects. Sockets are passed as the integers SocketHandle holds, so that no OS
// header shows here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zinth::fake {

bool bind_to(std::intptr_t socket, std::string_view address, std::uint16_t port);
// The local port of a bound socket, as the OS reports it.
std::optional<std::uint16_t> local_port(std::intptr_t socket);
// Waits until the socket can be read (or written, when `for_writing`), for up to `wait`.
// 1 when ready, 0 when the wait ran out, -1 on failure.
int wait_ready(std::intptr_t socket, std::chrono::milliseconds wait, bool for_writing = false);
bool set_blocking(std::intptr_t socket, bool blocking);
// The last socket error on this thread, as the OS numbers it, and a number's description in
// the OS's words.
int last_socket_error();
std::string socket_error_text(int code);
// Whether the last socket error says that a non-blocking connect is still being made.
bool connect_in_progress();

}  // namespace zinth::fake

#include "provisioning/socket_handle.h"

#include "provisioning/native_socket.h"

namespace zinth {

void SocketHandle::reset() noexcept {
    if (handle_ != kInvalid) {
        native::close_socket(native::from_handle(handle_));
        handle_ = kInvalid;
    }
}

std::optional<std::uint16_t> SocketHandle::local_port() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(native::from_handle(handle_), reinterpret_cast<sockaddr*>(&local),
                      &length) != 0) {
        return std::nullopt;
    }
    return ntohs(local.sin_port);
}

}  // namespace zinth

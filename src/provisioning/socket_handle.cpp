/*
 * Closes the held socket and marks the handle invalid, so repeated resets do nothing.
 */
#include "provisioning/socket_handle.h"

#include "provisioning/native_socket.h"

namespace zinth {

void SocketHandle::reset() noexcept {
    if (handle_ != kInvalid) {
        native::close_socket(native::from_handle(handle_));
        handle_ = kInvalid;
    }
}

}  // namespace zinth

#pragma once

#include <cstdint>
#include <utility>

namespace zinth {

// Owns one OS socket (a POSIX descriptor or a Winsock SOCKET, held as an integer so that no
// OS header shows here) and closes it when it goes out of scope.
class SocketHandle {
  public:
    static constexpr std::intptr_t kInvalid = -1;

    SocketHandle() = default;
    explicit SocketHandle(std::intptr_t handle) : handle_(handle) {}
    SocketHandle(SocketHandle&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, kInvalid);
        }
        return *this;
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() { reset(); }

    std::intptr_t get() const { return handle_; }
    bool valid() const { return handle_ != kInvalid; }
    void reset() noexcept;

  private:
    std::intptr_t handle_ = kInvalid;
};

}  // namespace zinth

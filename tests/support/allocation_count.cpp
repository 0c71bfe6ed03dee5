#include "support/allocation_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZINTH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZINTH_ASAN 1
#endif

namespace {
// Constant-initialised, so allocations made by other files' static initialisers can already be
// counted.
std::atomic<std::uint64_t> count{0};
}  // namespace

std::uint64_t zinth::testing::allocations() {
    // Relaxed is enough: the number orders no other memory.
    return count.load(std::memory_order_relaxed);
}

bool zinth::testing::counts_malloc() {
#if defined(ZINTH_ASAN) || defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

#if defined(ZINTH_ASAN)
// AddressSanitizer's hook, as its sanitizer/allocator_interface.h declares it (GCC does not
// install that header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));

namespace {
void on_malloc(const volatile void*, std::size_t) {
    count.fetch_add(1, std::memory_order_relaxed);
}
void on_free(const volatile void*) {}
// Installed during static initialisation; what was allocated earlier is not in the tally.
const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace

#elif defined(__GLIBC__)

extern "C" {
// glibc's own entry points under their second names. Calling malloc from the malloc below would
// recurse without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(alignment, size);
    // posix_memalign reports failure through its result, not through errno.
    return *out != nullptr ? 0 : ENOMEM;
}
void free(void* p) {
    __libc_free(p);
}
}

#else

void* operator new(std::size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc{};
}
void* operator new[](std::size_t size) {
    // Forwards to the single-object form, which counts it once.
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    count.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

#endif

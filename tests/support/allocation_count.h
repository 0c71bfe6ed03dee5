#pragma once

// Counts the heap allocations of the whole process, of every thread: with AddressSanitizer
// through its allocation hook, with glibc by standing in for malloc and its kin (operator new
// and Qt's containers both come there), elsewhere by replacing operator new.
// Link allocation_count.cpp into the executable to have it.

#include <cstdint>

namespace zinth::testing {

std::uint64_t allocations();
// Whether allocations() sees malloc, and with it Qt's own containers and images, or only
// operator new.
bool counts_malloc();

}  // namespace zinth::testing

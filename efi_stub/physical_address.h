// The stub's 32-bit physical addresses and the pointers it reaches them by
// (the firmware's mapping is the identity).
#pragma once

#include <cstdint>

#pragma GCC visibility push(hidden)
namespace quarn {

template <typename T>
T* at_address(uint32_t address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

inline uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace quarn
#pragma GCC visibility pop

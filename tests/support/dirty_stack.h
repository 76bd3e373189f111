// Leaves a pattern in the stack below the caller, so that a buffer a callee forgets to clear holds
// the pattern rather than the zeros of stack never used.
#pragma once

#include <cstddef>
#include <cstring>

namespace dirtystack {

// '7': a text character and a hexadecimal digit, so it shows in any text or number read from a
// buffer that was not cleared.
constexpr unsigned char kPattern = '7';

// Call it right before the call under test, from the same function, so that the callee's frames
// lie where this one's did.
[[gnu::noinline]] inline void fill() {
    constexpr std::size_t kDepth = 64 * 1024;
    unsigned char area[kDepth];
    std::memset(area, kPattern, kDepth);
    // The compiler must believe the bytes are read, or it drops the writes.
    asm volatile("" : : "r"(area) : "memory");
}

}  // namespace dirtystack

// Texts the reader SDK leaves in the caller's buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

// The text that starts at `room`: it ends at its first zero byte or at the end of its room of
// `size` bytes, whichever comes first, so nothing is ever read past the room.
template <typename Byte>
std::string textInRoom(const Byte* room, std::size_t size) {
    static_assert(sizeof(Byte) == 1, "a byte buffer");
    const char* begin = reinterpret_cast<const char*>(room);
    return std::string(begin, std::find(begin, begin + size, '\0'));
}

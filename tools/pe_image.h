// What a Windows DLL's file says of itself: the machine it was built for and the DLLs it imports,
// read from its bytes within their bounds, so that a DLL that does not load can be explained.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PeImage {
    // IMAGE_FILE_HEADER.Machine: 0x14c for 32-bit x86, 0x8664 for x64.
    std::uint16_t machine = 0;
    // The names of the DLLs of its import directory, in its order.
    std::vector<std::string> imports;
};

constexpr std::uint16_t kMachineI386 = 0x14c;

// The image in `bytes`, a whole PE file; none when they are no PE file. An import directory or a
// name that lies outside the file, or past 256 imports, ends the list where it stops being read.
std::optional<PeImage> readPeImage(const std::string& bytes);

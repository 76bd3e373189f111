// A file read whole, for the simulator's scenarios and recordings and for the command-line host:
// a regular file alone, within a bound, and each failure said in the same words with the system's
// reason.
#pragma once

#include <cstddef>
#include <string>

namespace wholefile {

// Why the file at `path`, UTF-8, cannot be read: "an empty name names no file", "a folder, not a
// file", "not a regular file (a device, a FIFO or a socket)", which are never opened, or "cannot be
// opened: " and the system's reason; empty when it can be.
std::string openProblem(const std::string& path);

// The bytes of the file at `path`, which `name` ("scenario file", "recording") names. Throws
// std::runtime_error "<name> '<path>': <problem>" for an openProblem or a file larger than
// `limit` bytes, also one that grows while it is read.
std::string read(const std::string& path, const std::string& name, std::size_t limit);

}  // namespace wholefile

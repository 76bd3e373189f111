// Where the simulated reader puts a card's texts and numbers in the SDK's buffers.
#pragma once

#include <cstddef>
#include <string>

#include "sdk/simulator/simulator.h"

namespace sdtsim::detail {

// The text, cut to fit, and its terminating zero, all inside `room` bytes (room > 0); the
// bytes after the zero are left as they were. Answers the length written before the zero.
std::size_t writeText(const std::string& text, unsigned char* destination, std::size_t room);

// The nine texts at their offsets, each ending with a zero inside its room, nothing in between.
void writeCardTexts(const IdentityCard& card, unsigned char* text);

// The management information: the serial at bytes 4 to 7 amid fixed filler.
void writeManagementInfo(const IdentityCard& card, unsigned char* info);

}  // namespace sdtsim::detail

// GBK text, in which the reader and the host speak: its characters, and its conversions to and
// from UTF-8, in which scenario files are written and terminals and JSON read.
#pragma once

#include <cstddef>
#include <string>

namespace gbk {

// Whether `byte` starts a two-byte GBK character.
bool isLeadByte(unsigned char byte);

// The longest start of `text` that fits in `maxBytes` without halving a two-byte character.
std::size_t prefixLength(const std::string& text, std::size_t maxBytes);

// UTF-8 to GBK. Throws std::runtime_error, naming the byte, for invalid UTF-8 or a character GBK
// lacks.
std::string fromUtf8(const std::string& utf8);

// GBK to UTF-8. A byte that starts no GBK character, and a two-byte character cut off at the
// end, become U+FFFD each, and the conversion goes on with the next byte; nothing else throws.
std::string toUtf8(const std::string& gbk);

}  // namespace gbk

// The card record fills: the identity card's texts and the IC card's number, by record position.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "sdk/sdtapi.h"

namespace cardrecord {

// The record's fixed positions 0 to 12; a fill never leaves a record shorter than this.
constexpr std::size_t kRecordLength = 13;

// The buffer ReadBaseMsg, ReadBaseMsgPhoto and ReadNewAppMsg write into.
using TextBuffer = std::array<unsigned char, SDT_TEXT_BUFFER_SIZE>;

// Appends the nine card texts of `text` untrimmed, an empty position 9, then fills up to 13.
void appendSimple(std::vector<std::string>& record, const TextBuffer& text);

// Appends the nine card texts of `text` trimmed, the untrimmed text of `message` as position 9,
// then fills up to 13.
void appendFull(std::vector<std::string>& record, const TextBuffer& text,
                const TextBuffer& message);

// Appends ten entries, empty but for `number` at the fifth, then fills up to 13.
void appendIc(std::vector<std::string>& record, const std::string& number);

}  // namespace cardrecord

// The card record fills: the identity card's texts and the IC card's number, by record position.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "sdk/sdt_protocol.h"

namespace cardrecord {

// The record's fixed positions 0 to 12; a fill never leaves a record shorter than this.
constexpr std::size_t kRecordLength = 13;

// The buffer ReadBaseMsg, ReadBaseMsgPhoto and ReadNewAppMsg write into.
using TextBuffer = std::array<unsigned char, sdt::kTextBufferSize>;

// The text buffer's fields in the order the record takes them, which differs from the buffer's
// order: the ID number takes position 4, ahead of the address.
constexpr sdt::TextField kCardTexts[] = {
    sdt::kNameField,     sdt::kSexField,     sdt::kNationField,           sdt::kBirthDateField,
    sdt::kIdNumberField, sdt::kAddressField, sdt::kIssuingAuthorityField, sdt::kValidFromField,
    sdt::kValidToField,
};

// Appends the nine card texts of `text` untrimmed, an empty position 9, then fills up to 13.
void appendSimple(std::vector<std::string>& record, const TextBuffer& text);

// Appends the nine card texts of `text` trimmed, the untrimmed text of `message` as position 9,
// then fills up to 13.
void appendFull(std::vector<std::string>& record, const TextBuffer& text,
                const TextBuffer& message);

// Appends ten entries, empty but for `number` at the fifth, then fills up to 13.
void appendIc(std::vector<std::string>& record, const std::string& number);

}  // namespace cardrecord

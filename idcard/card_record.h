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

// The positions of a card record read into an empty vector, as a host passes it. Behind a
// caller's own entries, positions 0 to 9 of the fill follow those entries.
enum Position : std::size_t {
    // The identity card's nine texts.
    kName = 0,
    kSex = 1,
    kNation = 2,
    kBirthDate = 3,
    kIdNumber = 4,
    kAddress = 5,
    kIssuingAuthority = 6,
    kValidFrom = 7,
    kValidTo = 8,
    // The newest address message of a full read; empty after a simple read.
    kNewAddress = 9,
    // The IC card's serial number: the only text of an IC card's record.
    kIcSerialNumber = kIdNumber,
    // The identity card's serial number, which the device appends behind the filled-up record
    // when it is configured to.
    kIdentitySerialNumber = kRecordLength,
};

// The entries every fill appends: positions 0 to 9.
constexpr std::size_t kFillLength = kNewAddress + 1;

// The buffer ReadBaseMsg, ReadBaseMsgPhoto and ReadNewAppMsg write into.
using TextBuffer = std::array<unsigned char, sdt::kTextBufferSize>;

// The text buffer's field of each of the positions kName to kValidTo, in position order, which
// differs from the buffer's order: the ID number comes ahead of the address.
constexpr sdt::TextField kCardTexts[] = {
    sdt::kNameField,     sdt::kSexField,     sdt::kNationField,           sdt::kBirthDateField,
    sdt::kIdNumberField, sdt::kAddressField, sdt::kIssuingAuthorityField, sdt::kValidFromField,
    sdt::kValidToField,
};
static_assert(sizeof kCardTexts / sizeof kCardTexts[0] == kNewAddress,
              "the card texts fill the positions before kNewAddress");

// Appends the nine card texts of `text` untrimmed, an empty kNewAddress, then fills up to
// kRecordLength.
void appendSimple(std::vector<std::string>& record, const TextBuffer& text);

// Appends the nine card texts of `text` trimmed, the untrimmed text of `message` as kNewAddress,
// then fills up to kRecordLength.
void appendFull(std::vector<std::string>& record, const TextBuffer& text,
                const TextBuffer& message);

// Appends kFillLength entries, empty but for `number` at kIcSerialNumber, then fills up to
// kRecordLength.
void appendIc(std::vector<std::string>& record, const std::string& number);

}  // namespace cardrecord

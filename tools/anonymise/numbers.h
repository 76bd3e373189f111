// The numbers the anonymiser replaces: digits of any text (the SAM identifier, an ID number of
// another length), the IC card's serial number and the card's serial number in the management
// information.
#pragma once

#include <string>

#include "tools/anonymise/recorded_bytes.h"
#include "tools/anonymise/replacements.h"

namespace anonymiser {

// Whether the text is one or more of the digits 0 to 9 and nothing else.
bool allDigits(const std::string& text);

// Every digit of `original` replaced, every other character kept; a text of digits alone always
// changes.
std::string madeUpDigits(const Replacements& replacements, const std::string& kind,
                         const std::string& original);

// Every hexadecimal digit replaced by an upper-case one, every other character kept; a text
// that holds any character always changes.
std::string madeUpHexDigits(const Replacements& replacements, const std::string& original);

// The card's serial number in the management information `info`, of the SDK's whole size,
// replaced by made-up bytes.
void replaceCardSerial(const Replacements& replacements, Bytes& info);

}  // namespace anonymiser

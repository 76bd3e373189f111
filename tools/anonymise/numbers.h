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

// Every digit of `original` replaced by a digit, every letter by a letter, every GBK character by
// a hanzi; punctuation and spaces kept. A text that holds any of them always changes.
std::string madeUpDigits(const Replacements& replacements, const std::string& kind,
                         const std::string& original);

// As madeUpDigits, with every hexadecimal digit replaced by an upper-case one.
std::string madeUpHexDigits(const Replacements& replacements, const std::string& original);

// The management information `info`, of the SDK's whole size, as the card's serial number alone,
// made up and remembered, with every other byte cleared: the module reads nothing else of it.
void replaceCardSerial(Replacements& replacements, Bytes& info);

}  // namespace anonymiser

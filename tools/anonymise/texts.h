// The texts the anonymiser replaces: the identity card's nine texts in the text buffer, its
// person made up as one, and any other text of hanzi (the new address).
#pragma once

#include <cstddef>
#include <string>

#include "tools/anonymise/recorded_bytes.h"
#include "tools/anonymise/replacements.h"

namespace anonymiser {

// Hanzi of GB2312's first level, two bytes each, a digit when the length is odd; an empty text
// stays empty, any other always changes.
std::string madeUpHanzi(const Replacements& replacements, const std::string& kind,
                        const std::string& original);

// A date of the same form: eight digits become a real date from `fromYear` on, anything else
// has its digits replaced.
std::string madeUpDate(const Replacements& replacements, const std::string& kind,
                       const std::string& original, int fromYear);

// The nine texts of a text buffer `whole` (at least the SDK's text buffer's size) the SDK wrote
// from byte `from` on: each text, or the part of it the SDK wrote, replaced, and the rest of its
// field's room cleared, where the SDK may have left bytes of another text. Each replacement is
// remembered.
void replaceCardTexts(Replacements& replacements, Bytes& whole, std::size_t from);

}  // namespace anonymiser

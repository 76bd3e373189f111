// The portrait file the anonymiser replaces: its headers kept, its pixels synthetic.
#include "tools/anonymise/portrait.h"

#include <algorithm>
#include <cstddef>

namespace anonymiser {

// Copies a bitmap's headers and fills the rest with a made-up pattern of the same length; a file
// without them is replaced whole. The seed is the entire original, so equal pictures give equal
// results.
Bytes madeUpPortrait(const Replacements& replacements, const Bytes& original) {
    auto number = [&](std::size_t at) {
        return original[at] | original[at + 1] << 8 | original[at + 2] << 16 |
               static_cast<std::size_t>(original[at + 3]) << 24;
    };
    std::size_t headers = 0;
    if (original.size() >= 54 && original[0] == 'B' && original[1] == 'M') {
        // An ordinary header gives min(54, 14 + 40, size) = 54; the cap keeps a false header size
        // from saving more than 138 bytes.
        headers =
            std::min({number(10), 14 + std::min(number(14), std::size_t{124}), original.size()});
    }
    Bytes made(original.begin(), original.begin() + static_cast<long>(headers));
    std::mt19937_64 random = replacements.randomFor("portrait", toHex(original));
    const unsigned base = static_cast<unsigned>(random() % 64);
    for (std::size_t i = headers; i < original.size(); ++i) {
        // Nothing of the original's pixels.
        made.push_back(static_cast<unsigned char>(96 + base + (i / 97) % 64 + random() % 8));
    }
    // The largest value is 96 + 63 + 63 + 7 = 229, so no byte overflows.
    return made;
}

}  // namespace anonymiser

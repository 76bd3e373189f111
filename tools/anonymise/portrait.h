// The portrait file the anonymiser replaces: a synthetic picture of the same size.
#pragma once

#include "tools/anonymise/recorded_bytes.h"
#include "tools/anonymise/replacements.h"

namespace anonymiser {

// A bitmap keeps its headers (sizes only): the file header and the information header, at most
// as long as the largest kind; its other bytes, or a file that is no bitmap, become a synthetic
// picture of soft bands with a little noise.
Bytes madeUpPortrait(const Replacements& replacements, const Bytes& original);

}  // namespace anonymiser

// The lines of a recording as the anonymiser rewrites them: a header's and a call's, each by its
// known keys, a call's buffers by its function; a function or a key it does not know keeps
// nothing.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/anonymise/replacements.h"

namespace anonymiser {

// A header's line: its known keys alone; its texts are swept once every call is read.
void anonymiseHeader(nlohmann::ordered_json& entry);

// A call's line: its known keys alone, every buffer and file rewritten, each buffer's bytes by
// what its function writes there; the buffers of a function it does not know are cleared.
// Throws Malformed.
void anonymiseCall(Replacements& replacements, nlohmann::ordered_json& entry);

}  // namespace anonymiser

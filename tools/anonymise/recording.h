// A recording's text anonymised as a whole: every line rewritten, then every text of the header
// and the problems swept of the replaced ones.
#pragma once

#include <string>

namespace anonymiser {

// The recording `text` with its person replaced (tools/anonymise.h says how); `source` names it
// in a failure. Throws Failure (kScenarioUnusable) for a text that is no recording, naming the
// line.
std::string anonymisedRecording(const std::string& text, const std::string& source);

}  // namespace anonymiser

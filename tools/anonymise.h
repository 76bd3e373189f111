// `idr210 anonymise IN OUT`: a recording (docs/recording.md) with its person replaced by a
// synthetic one.
#pragma once

#include <string>

// Writes the recording `in` to `out` (created owner-only) with every personal text of the identity
// card replaced by a synthetic text of the same byte length in GBK, the ID number by a valid one
// whose birth date the birth date field repeats, the portrait by a synthetic picture of the same
// size and header, the card's serial numbers and the SAM identifier by made-up ones. The same
// original value gives the same replacement across the recording, and the same input the same
// output. Throws Failure: kScenarioUnusable for an input that is no recording, kOutputFailed when
// `out` cannot be written.
void anonymiseRecording(const std::string& in, const std::string& out);

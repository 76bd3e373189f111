// `idr210 anonymise IN OUT`: the recording read, anonymised and written for its owner alone.
#include "tools/anonymise.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sdk/simulator/whole_file.h"
#include "tools/anonymise/recording.h"
#include "tools/exit_codes.h"
#include "tools/platform.h"

// Reads the whole recording into memory, has it anonymised and only then writes the output, so an
// input that cannot be opened or anonymised never reaches the writing step.
void anonymiseRecording(const std::string& in, const std::string& out) {
    const std::string unreadable = wholefile::openProblem(in);
    if (!unreadable.empty()) {
        throw Failure(kScenarioUnusable, "recording '" + in + "': " + unreadable);
    }
    // Binary mode keeps the recording's bytes as they are; the path is taken as UTF-8.
    std::ifstream input(std::filesystem::u8path(in), std::ios::binary);
    std::ostringstream whole;
    whole << input.rdbuf();
    const std::string result = anonymiser::anonymisedRecording(whole.str(), in);
    if (!platform::writeOwnerOnlyFile(out, result)) {
        throw Failure(kOutputFailed, "cannot write " + out);
    }
}

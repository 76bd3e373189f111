// `idr210 anonymise IN OUT`: the recording read, anonymised and written for its owner alone.
#include "tools/anonymise.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sdk/simulator/whole_file.h"
#include "tools/anonymise/recording.h"
#include "tools/exit_codes.h"
#include "tools/platform.h"

void anonymiseRecording(const std::string& in, const std::string& out) {
    const std::string unreadable = wholefile::openProblem(in);
    if (!unreadable.empty()) {
        throw Failure(kScenarioUnusable, "recording '" + in + "': " + unreadable);
    }
    std::ostringstream whole;
    {
        std::ifstream input(std::filesystem::u8path(in), std::ios::binary);
        if (!input) {
            throw Failure(kScenarioUnusable, "recording '" + in + "': cannot be opened");
        }
        whole << input.rdbuf();
    }
    const std::string result = anonymiser::anonymisedRecording(whole.str(), in);
    // Neither the recording itself, whose person would be lost, nor a file a link leads to.
    const std::string why = platform::writeOwnerOnlyFile(out, result, true, in);
    if (!why.empty()) {
        throw Failure(kOutputFailed, "cannot write " + out + ": " + why);
    }
}

// What the fuzzers of recordings share: the scratch folder, the simulator's load, the call lines.
#include "fuzz/recording_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sdk/simulator/simulator.h"

namespace fs = std::filesystem;

namespace recordingfuzz {

const fs::path& scratchFolder() {
    // Initialised once per process, so every later call gets the same folder and the current
    // directory changes only once.
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "idr210-recording-fuzz-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so from here on pattern holds the real folder
        // name that chdir and the code below use.
        if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
            std::fprintf(stderr, "recording fuzzer: no scratch folder under %s\n",
                         fs::temp_directory_path().c_str());
            std::abort();
        }
        fs::create_directory(fs::path(pattern) / "dev");
        return fs::path(pattern);
    }();
    return folder;
}

std::string writeScratchFile(const std::string& name, const std::string& text) {
    const fs::path path = scratchFolder() / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a caller opens the path; trunc drops the tail of a longer earlier input.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path.string();
}

std::optional<std::string> loadRecording(const std::string& path) {
    try {
        sdtsim::loadRecordingFile(path, (scratchFolder() / "dev").string());
    } catch (const std::runtime_error& refusal) {
        // Only a runtime_error counts as a refusal; an exception of another type passes through to
        // the caller.
        return std::string(refusal.what());
    }
    return std::nullopt;
}

std::vector<nlohmann::json> callLines(const std::string& text) {
    std::vector<nlohmann::json> calls;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Parsing an empty line would throw.
        if (line.empty()) {
            continue;
        }
        nlohmann::json entry = nlohmann::json::parse(line);
        if (!entry.contains("recording")) {
            calls.push_back(std::move(entry));
        }
    }
    return calls;
}

}  // namespace recordingfuzz

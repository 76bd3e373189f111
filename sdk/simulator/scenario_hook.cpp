// The simulator's C entry point that loads a scenario file, for programs that must not link it.
#include <cstddef>
#include <cstdio>
#include <exception>
#include <string>

#include "sdk/simulator/simulator.h"

namespace {

void writeError(char* error, std::size_t errorSize, const std::string& message) {
    if (error != nullptr && errorSize > 0) {
        std::snprintf(error, errorSize, "%s", message.c_str());
    }
}

}  // namespace

// A recording (sdtsim::isRecordingFile) is replayed instead of a scenario. Both paths are UTF-8, on
// Windows too.
// A program that runs on the real SDK as well finds this entry with dlsym; the real library has
// none, and a C name is the only kind such a lookup can name reliably.
extern "C" SDTSIM_API int sdtsim_load_scenario_file(const char* path, const char* deviceDirectory,
                                                    char* error, std::size_t errorSize) {
    if (path == nullptr) {
        writeError(error, errorSize, "no scenario file named");
        return -1;
    }
    sdtsim::Scenario scenario;
    try {
        if (sdtsim::isRecordingFile(path)) {
            sdtsim::loadRecordingFile(path, deviceDirectory != nullptr ? deviceDirectory : "");
            return 0;
        }
        scenario = sdtsim::loadScenarioFile(path);
    } catch (const std::exception& problem) {
        // The reader's messages already name the file and the place of the problem.
        writeError(error, errorSize, problem.what());
        return -1;
    }
    if (scenario.deviceDirectory.empty() && deviceDirectory != nullptr) {
        scenario.deviceDirectory = deviceDirectory;
    }
    try {
        sdtsim::load(scenario);
    } catch (const std::exception& problem) {
        writeError(error, errorSize,
                   std::string("scenario file '") + path + "': " + problem.what());
        return -1;
    }
    return 0;
}

// Answers 1 and writes sdtsim::replayProblem() when the replay stopped at a call that differed
// from the recording, else 0.
extern "C" SDTSIM_API int sdtsim_replay_problem(char* problem, std::size_t problemSize) {
    const std::string text = sdtsim::replayProblem();
    if (text.empty()) {
        return 0;
    }
    writeError(problem, problemSize, text);
    return 1;
}

// The recorded calls a replay has not answered yet (sdtsim::replayCallsLeft) while it follows
// the recording, with the first of them (sdtsim::replayNextCall) in `first`; 0 when none is left,
// no recording is replayed, or the replay stopped at a call that differed, which
// sdtsim_replay_problem tells instead.
extern "C" SDTSIM_API std::size_t sdtsim_replay_calls_left(char* first, std::size_t firstSize) {
    if (!sdtsim::replayProblem().empty()) {
        return 0;
    }
    const std::size_t left = sdtsim::replayCallsLeft();
    if (left > 0) {
        writeError(first, firstSize, sdtsim::replayNextCall());
    }
    return left;
}

// sdtsim::setReplayTiming, for a program that loads the simulator at run time.
extern "C" SDTSIM_API void sdtsim_set_replay_timing(int keep) {
    sdtsim::setReplayTiming(keep != 0);
}

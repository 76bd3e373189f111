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

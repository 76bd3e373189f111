// Fuzzes the simulator's scenario file reader: whatever it accepts, the file dumpScenario writes
// for it reads back to an equal scenario, and the reader can load it.
//
// Input: the file's bytes, any; the seeds are scenarios such as those of sdk/simulator/scenarios.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "sdk/simulator/simulator.h"

using fuzzing::require;

namespace {

// The comment a bug report made from a finding would carry.
const std::string kComment = "written back by the scenario file fuzzer";

bool portraitInDeviceDirectory(const sdtsim::Card& card) {
    const auto* identity = std::get_if<sdtsim::IdentityCard>(&card);
    return identity != nullptr &&
           identity->portrait == sdtsim::IdentityCard::Portrait::DeviceDirectory;
}

// A file may leave the device directory to the program that reads it; sdtsim::load refuses a
// "device" portrait without one, and nothing else a file can say.
bool lacksItsDeviceDirectory(const sdtsim::Scenario& scenario) {
    if (!scenario.deviceDirectory.empty()) {
        return false;
    }
    bool deviceCard = portraitInDeviceDirectory(scenario.card);
    for (const sdtsim::Placement& step : scenario.timeline) {
        deviceCard = deviceCard || portraitInDeviceDirectory(step.card);
    }
    return deviceCard;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sdtsim::Scenario scenario;
    try {
        scenario = sdtsim::parseScenario(text);
    } catch (const std::runtime_error& refusal) {
        require(std::string(refusal.what()).rfind("scenario: ", 0) == 0,
                "a refusal names the scenario");
        return 0;
    }

    const std::string file = sdtsim::dumpScenario(scenario, kComment);
    sdtsim::Scenario again;
    try {
        again = sdtsim::parseScenario(file);
    } catch (const std::runtime_error& refusal) {
        std::fprintf(stderr, "%s\nrefused: %s\n", file.c_str(), refusal.what());
        require(false, "the written file is read back");
    }
    if (!(again == scenario)) {
        std::fprintf(stderr, "%s", file.c_str());
        require(false, "the written file reads back to an equal scenario");
    }
    require(sdtsim::dumpScenario(again, kComment) == file, "writing it again gives the same file");

    try {
        sdtsim::load(scenario);
    } catch (const std::invalid_argument&) {
        require(lacksItsDeviceDirectory(scenario),
                "load refuses only a \"device\" portrait without a device directory");
    }
    return 0;
}

// The replay of a recording's command: this program started again in the current process.
#include "tools/replay_command.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/exit_codes.h"
#include "tools/platform.h"

namespace {

// The recorded arguments after the program's name, without the options the replay sets itself:
// `replaced` names the options with a value that it gives anew.
std::vector<std::string> recordedArguments(const nlohmann::json& command,
                                           const std::vector<std::string>& replaced) {
    std::vector<std::string> arguments;
    for (std::size_t i = 1; i < command.size(); ++i) {
        const std::string argument = command[i].get<std::string>();
        const bool dropped = std::any_of(replaced.begin(), replaced.end(), [&](const auto& name) {
            return argument.rfind(name + "=", 0) == 0;
        });
        if (std::find(replaced.begin(), replaced.end(), argument) != replaced.end()) {
            ++i;
        } else if (!dropped && argument != "--replay-timing") {
            arguments.push_back(argument);
        }
    }
    return arguments;
}

}  // namespace

void replayRecording(const std::string& file, const std::string& modulePath,
                     const std::string& deviceDir, bool replayTiming) {
    std::ifstream input(file, std::ios::binary);
    std::string first;
    if (!input || !std::getline(input, first)) {
        throw Failure(kScenarioUnusable, "recording '" + file + "': cannot be read");
    }
    // A header nests two deep; one far deeper, which copying would recurse through, is none.
    bool tooDeep = false;
    const nlohmann::json header = nlohmann::json::parse(
        first,
        [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            tooDeep = tooDeep || depth > 8;
            return depth <= 8;
        },
        false);
    if (tooDeep || !header.is_object() || !header.contains("recording")) {
        throw Failure(kScenarioUnusable, "recording '" + file + "': its first line is no header");
    }
    const nlohmann::json command = header.value("command", nlohmann::json());
    if (!command.is_array() || command.size() < 2 ||
        !std::all_of(command.begin(), command.end(), [](const auto& a) { return a.is_string(); })) {
        throw Failure(kScenarioUnusable,
                      "recording '" + file + "': the header names no command of this program");
    }
    std::vector<std::string> arguments{"idr210", "--scenario", file};
    std::vector<std::string> replaced{"--scenario", "--module"};
    if (!modulePath.empty()) {
        arguments.insert(arguments.end(), {"--module", modulePath});
    }
    if (!deviceDir.empty()) {
        arguments.insert(arguments.end(), {"--device-dir", deviceDir});
        replaced.push_back("--device-dir");
    }
    if (replayTiming) {
        arguments.push_back("--replay-timing");
    }
    for (const std::string& argument : recordedArguments(command, replaced)) {
        if (argument == "replay" || argument == "anonymise") {
            throw Failure(kScenarioUnusable, "recording '" + file + "': its command is a " +
                                                 argument + ", which made no SDK calls");
        }
        arguments.push_back(argument);
    }
    throw Failure(kUnexpected,
                  "cannot start this program again: " + platform::runThisProgramInstead(arguments));
}

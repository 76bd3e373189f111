// The replay of a recording's command: this program started again in the current process, with
// what of the recorded command a replay may take.
#include "tools/replay_command.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/simulator/whole_file.h"
#include "tools/exit_codes.h"
#include "tools/platform.h"

namespace {

// A recording comes from a site, so its command may hold anything: a replay runs only a
// subcommand that reads the reader, with the options that cannot name a library, a scenario or
// any other file to load. Each is a plain ASCII word compared whole, so no spelling that a code
// page maps to another reaches the program.
constexpr const char* kReadingSubcommands[] = {"read", "uid", "info", "beep", "watch"};

struct AllowedOption {
    // Empty: the option belongs to the program, before or after the subcommand.
    const char* subcommand;
    const char* name;
    bool takesValue;
};

constexpr AllowedOption kAllowedOptions[] = {
    {"", "--yes", false},          {"", "--no", false},        {"", "--json", false},
    {"", "--trace", false},        {"", "--device-dir", true}, {"read", "--type", true},
    {"watch", "--interval", true}, {"watch", "--limit", true},
};

// The options the replay sets itself, whatever the recording says.
constexpr const char* kReplacedOptions[] = {"--module", "--scenario"};

Failure notTaken(const std::string& file, const std::string& word) {
    return Failure(kScenarioUnusable, "recording '" + file + "': a replay takes no '" + word +
                                          "' from its command, only read, uid, info, beep or "
                                          "watch and their options");
}

// The recorded arguments after the program's name that a replay takes, without --module,
// --scenario and --replay-timing, and without --device-dir when `replaceDeviceDir`; throws
// Failure naming the first word it does not take.
std::vector<std::string> recordedArguments(const std::string& file, const nlohmann::json& command,
                                           bool replaceDeviceDir) {
    std::vector<std::string> arguments;
    std::string subcommand;
    for (std::size_t i = 1; i < command.size(); ++i) {
        const std::string word = command[i].get<std::string>();
        const std::string::size_type equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const bool joined = equals != std::string::npos;
        // The value of an option given as two words, which the next word must be.
        auto separateValue = [&]() -> std::string {
            if (joined) {
                return std::string();
            }
            if (i + 1 >= command.size()) {
                throw notTaken(file, word);
            }
            const std::string value = command[++i].get<std::string>();
            if (!value.empty() && value.front() == '-') {
                throw notTaken(file, value);
            }
            return value;
        };
        if (std::find(std::begin(kReplacedOptions), std::end(kReplacedOptions), name) !=
            std::end(kReplacedOptions)) {
            separateValue();
            continue;
        }
        if (word == "--replay-timing") {
            continue;
        }
        if (word.size() > 1 && word[0] == '-' && word[1] != '-' &&
            word.find_first_not_of("jv", 1) == std::string::npos) {
            arguments.push_back(word);
            continue;
        }
        const auto option = std::find_if(
            std::begin(kAllowedOptions), std::end(kAllowedOptions), [&](const auto& o) {
                return name == o.name && (o.takesValue || !joined) &&
                       (o.subcommand[0] == '\0' || o.subcommand == subcommand);
            });
        if (option != std::end(kAllowedOptions)) {
            const bool dropped = replaceDeviceDir && name == "--device-dir";
            if (!dropped) {
                arguments.push_back(word);
            }
            if (option->takesValue) {
                const std::string value = separateValue();
                if (!joined && !dropped) {
                    arguments.push_back(value);
                }
            }
            continue;
        }
        const bool reading =
            std::find(std::begin(kReadingSubcommands), std::end(kReadingSubcommands), word) !=
            std::end(kReadingSubcommands);
        // beep's length is its one positional value.
        const bool beepLength = subcommand == "beep" && !word.empty() &&
                                word.find_first_not_of("0123456789") == std::string::npos;
        if (subcommand.empty() && reading) {
            subcommand = word;
        } else if (!beepLength) {
            throw notTaken(file, word);
        }
        arguments.push_back(word);
    }
    if (subcommand.empty()) {
        throw Failure(kScenarioUnusable, "recording '" + file +
                                             "': its command names none of read, uid, info, "
                                             "beep and watch, which a replay runs");
    }
    return arguments;
}

}  // namespace

void replayRecording(const std::string& file, const std::string& modulePath,
                     const std::string& deviceDir, bool replayTiming) {
    const std::string unreadable = wholefile::openProblem(file);
    if (!unreadable.empty()) {
        throw Failure(kScenarioUnusable, "recording '" + file + "': " + unreadable);
    }
    std::ifstream input(std::filesystem::u8path(file), std::ios::binary);
    std::string first;
    std::getline(input, first);
    const nlohmann::json header = nlohmann::json::parse(first, nullptr, false);
    if (!header.is_object() || !header.contains("recording")) {
        throw Failure(kScenarioUnusable, "recording '" + file + "': its first line is no header");
    }
    const nlohmann::json command = header.value("command", nlohmann::json());
    if (!command.is_array() || command.size() < 2 ||
        !std::all_of(command.begin(), command.end(), [](const auto& a) { return a.is_string(); })) {
        throw Failure(kScenarioUnusable,
                      "recording '" + file + "': the header names no command of this program");
    }
    std::vector<std::string> arguments{"idr210", "--scenario", file};
    if (!modulePath.empty()) {
        arguments.insert(arguments.end(), {"--module", modulePath});
    }
    if (!deviceDir.empty()) {
        arguments.insert(arguments.end(), {"--device-dir", deviceDir});
    }
    if (replayTiming) {
        arguments.push_back("--replay-timing");
    }
    for (const std::string& argument : recordedArguments(file, command, !deviceDir.empty())) {
        arguments.push_back(argument);
    }
    throw Failure(kUnexpected,
                  "cannot start this program again: " + platform::runThisProgramInstead(arguments));
}

// The command-line host's exit codes and the failure that carries one to main.
#pragma once

#include <stdexcept>
#include <string>

enum ExitCode : int {
    kSuccess = 0,
    kUnexpected = 1,
    kUsage = 2,
    kModuleNotLoadable = 3,
    kNoDevice = 4,
    kNoReader = 5,
    kNoCard = 6,
    kReadFailed = 7,
    kScenarioUnusable = 8,
    kPortraitNotSaved = 9,
    kOutputFailed = 10,
};

// The help text's table of exit codes, kept next to the codes so the two cannot drift apart.
constexpr const char* kExitCodeHelp =
    "Exit codes:\n"
    "  0  success\n"
    "  1  unexpected failure of the program itself\n"
    "  2  bad option or usage\n"
    "  3  module library not found or not loadable\n"
    "  4  the module registered no device, or none that is an IDR210 reader\n"
    "  5  no reader answered on any port, or the reader gives no SAM identifier\n"
    "  6  no card on the reader\n"
    "  7  a card answers but the read failed\n"
    "  8  scenario file or recording unusable, or a replay that differs from the recording\n"
    "  9  the card was read, but its portrait could not be saved\n"
    " 10  standard output could not be written (a full disk, a closed pipe)\n";

// Thrown wherever a command cannot go on; main prints the message and leaves with the code after
// the device is stopped and the module unloaded.
class Failure : public std::runtime_error {
public:
    Failure(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

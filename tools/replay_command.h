// `idr210 replay FILE`: the command a recording was made with, run again on the recording.
#pragma once

#include <string>

// Runs this program again with the arguments the recording's header names (docs/recording.md),
// the recording as its scenario in place of any recorded --scenario, and `modulePath` and
// `deviceDir` in place of the recorded --module and --device-dir when not empty; returns only by
// throwing Failure (kScenarioUnusable when the recording names no command, or a word of it that a
// replay does not take: anything but read, uid, info, beep or watch and their options that name
// no file to load; kUnexpected when the program cannot be started).
void replayRecording(const std::string& file, const std::string& modulePath,
                     const std::string& deviceDir, bool replayTiming);

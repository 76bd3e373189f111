// A recording of the recording SDK library (docs/recording.md) answered call by call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sdtsim::detail {

struct RecordedFile {
    // "current" or "device": the current directory or the device directory.
    std::string place;
    std::vector<unsigned char> bytes;
};

struct RecordedCall {
    std::string function;
    // Integers, and null for a pointer the caller gave as null.
    nlohmann::json arguments;
    int result = 0;
    // By buffer name: the offset of the first byte the SDK changed, and the bytes from there.
    std::vector<std::pair<std::string, std::pair<std::size_t, std::vector<unsigned char>>>> buffers;
    // Values the SDK left in the caller's variables, by name.
    nlohmann::json outputs;
    std::vector<RecordedFile> files;
    long long durationUs = 0;
    // What crashed in the real SDK library during the call, which then gave no answer; empty
    // for a call that returned.
    std::string crash;
};

struct Replay {
    std::string source;
    std::string deviceDirectory;
    std::vector<RecordedCall> calls;
    std::size_t next = 0;
    // Set by the first call that differs from the recording; every call after it fails.
    std::string problem;
};

// Whether the file's text is a recording: its first line is an object with "recording".
bool looksLikeRecording(const std::string& text);
// Throws std::runtime_error naming `source` and the line of the problem.
Replay parseRecording(const std::string& text, const std::string& source);

// A caller's buffer, or an int or unsigned variable, that a replayed call fills, by the name the
// recording gives it; null when the caller gave none.
struct Output {
    const char* name;
    void* buffer;
};

// Nothing when no recording is loaded; else the recorded answer of the next call, its buffers,
// variables and files written as recorded, or the answer without a reader once a call differed
// from the recording. Takes the reader's lock.
std::optional<int> replayed(const char* function, const nlohmann::json& arguments,
                            const std::vector<Output>& outputs);

}  // namespace sdtsim::detail

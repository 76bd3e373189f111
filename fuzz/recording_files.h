// What the fuzzers of recordings share: a scratch folder to be the current directory, where a
// replay writes its portrait files, and a recording's call lines as a module would meet them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace recordingfuzz {

// A scratch folder of this process under TMPDIR, made the current directory, with a device
// directory "dev" in it; made on the first call.
const std::filesystem::path& scratchFolder();

// Writes `text` as the file `name` in the scratch folder; answers its path.
std::string writeScratchFile(const std::string& name, const std::string& text);

// Loads the recording file at `path` into the simulator; answers the refusal's text, none when
// it loaded.
std::optional<std::string> loadRecording(const std::string& path);

// The call lines of a recording's text, each parsed, in order: what is neither empty nor a
// header. The text must be one the simulator loads.
std::vector<nlohmann::json> callLines(const std::string& text);

}  // namespace recordingfuzz

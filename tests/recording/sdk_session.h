// The SDK's eleven functions as a loaded library serves them, and a session run on them in a child
// process of its own, so every session meets a freshly loaded library.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct SdkFunctions {
    int (*initComm)(int) = nullptr;
    int (*closeComm)() = nullptr;
    int (*getSamId)(int, char*, int) = nullptr;
    int (*getBaud)(int, unsigned int*) = nullptr;
    int (*beep)(int, int, int) = nullptr;
    int (*authenticate)() = nullptr;
    int (*readBaseMsg)(unsigned char*, int) = nullptr;
    int (*readBaseMsgPhoto)(unsigned char*, int, int) = nullptr;
    int (*readNewAppMsg)(unsigned char*, int*) = nullptr;
    int (*readMngInfo)(int, unsigned char*, int) = nullptr;
    int (*readCardSn)(char*) = nullptr;
};

// What a session saw, as JSON: each call's result and the buffers and files as the caller found
// them after it.
using Session = std::function<void(const SdkFunctions& sdk, nlohmann::json& seen)>;

// Runs `prepare` and then `session` in a child process started in `directory`, with `environment`
// ("NAME=value") set, on the SDK library at `library`; answers what the session saw, or a JSON
// string describing why the child failed.
nlohmann::json runSession(const std::filesystem::path& directory, const std::string& library,
                          const std::vector<std::string>& environment,
                          const std::function<void()>& prepare, const Session& session);

// The lines of a file, each parsed as JSON.
std::vector<nlohmann::json> jsonLinesOf(const std::filesystem::path& file);
std::string hexOf(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> bytesOf(const std::filesystem::path& file);

// Fuzzes the simulator's reader of recordings (docs/recording.md), the replay of a file that comes
// from a site: whatever it loads replays call by call as the module makes the calls. Each call of
// the recording gets the recorded result, writes the recorded bytes at their offset in the
// caller's buffer of the SDK's size and nothing else of it, sets the recorded variables and writes
// the recorded portrait files; the first call that differs from the recording, or that crashed
// when it was recorded, stops the replay, named by its position, and answers as without a reader;
// the call after the recording's last one stops it too. A refusal names the file.
//
// Input: the recording file's bytes, any; the seeds are recordings made over the simulator.
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "fuzz/recording_files.h"
#include "sdk/sdt_protocol.h"
#include "sdk/sdtapi.h"
#include "sdk/simulator/simulator.h"

using fuzzing::require;
using nlohmann::json;

namespace {

constexpr unsigned char kUntouched = 0xa5;
constexpr unsigned kUntouchedVariable = 0xa5a5a5a5u;

// An int argument as a module would pass it: the recorded value when it is one, else 0.
int intOf(const json& arguments, const char* name) {
    const auto found = arguments.find(name);
    if (found == arguments.end()) {
        return 0;
    }
    if (found->is_number_unsigned()) {
        const std::uint64_t value = found->get<std::uint64_t>();
        return value <= INT_MAX ? static_cast<int>(value) : 0;
    }
    if (found->is_number_integer()) {
        const std::int64_t value = found->get<std::int64_t>();
        return value >= INT_MIN && value <= INT_MAX ? static_cast<int>(value) : 0;
    }
    return 0;
}

bool givenAsNull(const json& arguments, const char* name) {
    const auto found = arguments.find(name);
    return found != arguments.end() && found->is_null();
}

// A caller's buffer of the SDK's size, none where the recording says the caller gave none.
struct Buffer {
    const char* name;
    std::vector<unsigned char> bytes;
};

// One call made as a module makes it, with what it wrote.
struct Made {
    // The arguments as the simulator names them, null for a pointer given as null.
    json arguments = json::object();
    int result = 0;
    std::vector<Buffer> buffers;
    // The int or unsigned variables by name; absent when given as null.
    std::vector<std::pair<const char*, unsigned>> variables;
};

Made makeCall(const json& recorded) {
    const std::string function = recorded["function"];
    const json arguments = recorded.value("arguments", json::object());
    Made made;
    made.buffers.reserve(1);
    auto buffer = [&](const char* name, std::size_t size) -> unsigned char* {
        if (givenAsNull(arguments, name)) {
            made.arguments[name] = nullptr;
            return nullptr;
        }
        made.buffers.push_back({name, std::vector<unsigned char>(size, kUntouched)});
        return made.buffers.back().bytes.data();
    };
    unsigned variable = kUntouchedVariable;
    auto variableOf = [&](const char* name) -> void* {
        if (givenAsNull(arguments, name)) {
            made.arguments[name] = nullptr;
            return nullptr;
        }
        return &variable;
    };
    auto argument = [&](const char* name) {
        const int value = intOf(arguments, name);
        made.arguments[name] = value;
        return value;
    };
    const char* variableName = nullptr;
    if (function == "InitComm") {
        const int port = argument("port");
        made.result = InitComm(port);
    } else if (function == "CloseComm") {
        made.result = CloseComm();
    } else if (function == "SDT_GetSAMIDToStr") {
        const int port = argument("port");
        const int openInIf = argument("openInIf");
        auto* samId = reinterpret_cast<char*>(buffer("samId", sdt::kSamIdBufferSize));
        made.result = SDT_GetSAMIDToStr(port, samId, openInIf);
    } else if (function == "SDT_GetCOMBaud") {
        const int port = argument("port");
        variableName = "baud";
        made.result = SDT_GetCOMBaud(port, static_cast<unsigned*>(variableOf("baud")));
    } else if (function == "Routon_BeepLED") {
        const int beep = argument("beep");
        const int led = argument("led");
        const int duration = argument("duration");
        made.result = Routon_BeepLED(beep, led, duration);
    } else if (function == "Authenticate") {
        made.result = Authenticate();
    } else if (function == "ReadBaseMsg") {
        const int index = argument("index");
        made.result = ReadBaseMsg(buffer("text", sdt::kTextBufferSize), index);
    } else if (function == "ReadBaseMsgPhoto") {
        const int index = argument("index");
        const int photoPath = argument("photoPath");
        made.result = ReadBaseMsgPhoto(buffer("text", sdt::kTextBufferSize), index, photoPath);
    } else if (function == "ReadNewAppMsg") {
        unsigned char* message = buffer("message", sdt::kTextBufferSize);
        variableName = "length";
        made.result = ReadNewAppMsg(message, static_cast<int*>(variableOf("length")));
    } else if (function == "SDT_ReadMngInfo") {
        const int port = argument("port");
        const int openInIf = argument("openInIf");
        made.result = SDT_ReadMngInfo(port, buffer("info", sdt::kManagementInfoSize), openInIf);
    } else if (function == "Routon_IC_HL_ReadCardSN") {
        made.result = Routon_IC_HL_ReadCardSN(
            reinterpret_cast<char*>(buffer("serial", sdt::kIcSerialBufferSize)));
    } else {
        require(false, "a loaded recording names only the SDK's functions");
    }
    if (variableName != nullptr && !made.arguments.contains(variableName)) {
        made.variables.push_back({variableName, variable});
    }
    return made;
}

// What a call answers without a reader.
int failedAnswer(const std::string& function) {
    return function == "SDT_GetSAMIDToStr" || function == "SDT_GetCOMBaud" ||
                   function == "SDT_ReadMngInfo"
               ? sdt::kResultNoReader
               : 0;
}

// The variable's value a recorded output sets, as the replay writes it: the value's low 32 bits.
unsigned outputValue(const json& recorded, const char* name) {
    return static_cast<unsigned>(recorded["outputs"][name].get<long long>());
}

std::vector<unsigned char> hexBytes(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The buffer as the replay of `recorded` leaves it: the recorded bytes at their offset, then a
// recorded output of the buffer's name in its first four bytes, the rest as the caller left it.
std::vector<unsigned char> expectedBuffer(const json& recorded, const Buffer& buffer) {
    std::vector<unsigned char> expected(buffer.bytes.size(), kUntouched);
    if (recorded.contains("buffers") && recorded["buffers"].contains(buffer.name)) {
        const json& written = recorded["buffers"][buffer.name];
        const std::vector<unsigned char> bytes = hexBytes(written.value("hex", ""));
        std::copy(bytes.begin(), bytes.end(),
                  expected.begin() + written["offset"].get<std::ptrdiff_t>());
    }
    if (recorded.contains("outputs") && recorded["outputs"].contains(buffer.name)) {
        const unsigned value = outputValue(recorded, buffer.name);
        std::memcpy(expected.data(), &value, sizeof value);
    }
    return expected;
}

std::string contentOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = recordingfuzz::writeScratchFile("fuzz.jsonl", text);
    if (const auto refusal = recordingfuzz::loadRecording(path)) {
        require(refusal->rfind("recording '" + path + "'", 0) == 0, "a refusal names the file");
        return 0;
    }
    const std::vector<json> calls = recordingfuzz::callLines(text);
    require(sdtsim::replayCallsLeft() == calls.size(), "every call line is a call to replay");
    const std::filesystem::path current = recordingfuzz::scratchFolder() / "photo.bmp";
    const std::filesystem::path device = recordingfuzz::scratchFolder() / "dev" / "photo.bmp";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const json& recorded = calls[i];
        std::filesystem::remove(current);
        std::filesystem::remove(device);
        const Made made = makeCall(recorded);
        const std::string function = recorded["function"];
        const bool same = made.arguments == recorded.value("arguments", json::object());
        if (!same || recorded.contains("crash")) {
            require(sdtsim::replayProblem().rfind("call " + std::to_string(i + 1) + ": ", 0) == 0,
                    "the first call that differs or crashed stops the replay, named");
            require(made.result == failedAnswer(function), "it answers as without a reader");
            for (const Buffer& buffer : made.buffers) {
                require(buffer.bytes == std::vector<unsigned char>(buffer.bytes.size(), kUntouched),
                        "it writes no buffer");
            }
            const std::string problem = sdtsim::replayProblem();
            require(CloseComm() == 0 && sdtsim::replayProblem() == problem,
                    "every call after it fails, the first problem kept");
            return 0;
        }
        require(sdtsim::replayProblem().empty(), "a recorded call keeps the replay going");
        require(made.result == recorded["result"].get<int>(), "the recorded result");
        for (const Buffer& buffer : made.buffers) {
            require(buffer.bytes == expectedBuffer(recorded, buffer),
                    "the recorded bytes at their offset, nothing else of the buffer");
        }
        for (const auto& [name, value] : made.variables) {
            const bool set = recorded.contains("outputs") && recorded["outputs"].contains(name);
            require(value == (set ? outputValue(recorded, name) : kUntouchedVariable),
                    "a variable takes its recorded value, or keeps the caller's");
        }
        std::string currentFile;
        std::string deviceFile;
        for (const json& file : recorded.value("files", json::array())) {
            const std::vector<unsigned char> bytes = hexBytes(file.value("hex", ""));
            (file["place"] == "device" ? deviceFile : currentFile)
                .assign(bytes.begin(), bytes.end());
        }
        require(contentOf(current) == currentFile && contentOf(device) == deviceFile,
                "the recorded portrait files, each in its place");
    }
    require(sdtsim::replayCallsLeft() == 0, "no call is left");
    CloseComm();
    require(sdtsim::replayProblem() ==
                "call " + std::to_string(calls.size() + 1) + ": the recording ends after " +
                    std::to_string(calls.size()) + " calls, came CloseComm{}",
            "a call past the recording's end stops the replay");
    return 0;
}

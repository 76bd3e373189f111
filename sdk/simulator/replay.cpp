// The replay of a recording: each SDK call answered from the next recorded call, the first call
// that differs stopping the replay.
#include "sdk/simulator/replay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sdk/sdt_protocol.h"
#include "sdk/simulator/reader_state.h"
#include "sdk/simulator/whole_file.h"

namespace sdtsim {
namespace detail {
namespace {

using nlohmann::json;

// A watch session over many reads grows beyond a scenario's size.
constexpr std::size_t kMaxRecordingFileSize = std::size_t{256} << 20;
// The longest header line a file is looked into for.
constexpr std::size_t kMaxHeaderSize = 65536;

// The many checks below call this in place of returning an error. Since it never returns, the code
// after a failed test can use the tested value without a branch of its own.
[[noreturn]] void fail(const std::string& source, std::size_t line, const std::string& problem) {
    throw std::runtime_error("recording '" + source + "', line " + std::to_string(line) + ": " +
                             problem);
}

// Gives 0 to 15 for a digit of either case and -1 for other characters, so a caller must test the
// sign before it combines two digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Takes plain pairs of digits: a space is refused here, while the scenario file's function of the
// same name allows it. parseCall passes a JSON null for a missing "hex", which fails the first
// check just as a number would.
std::vector<unsigned char> hexBytes(const json& value, const std::string& source,
                                    std::size_t line) {
    if (!value.is_string() || value.get_ref<const std::string&>().size() % 2 != 0) {
        fail(source, line, "expected an even number of hexadecimal digits");
    }
    const std::string& digits = value.get_ref<const std::string&>();
    std::vector<unsigned char> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]);
        const int low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0) {
            fail(source, line, "not a hexadecimal digit in " + digits.substr(i, 2));
        }
        // The first digit is the high half: "4F" gives 4 * 16 + 15 = 79.
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

// The buffer each function fills, by the name the recording gives it.
const char* bufferNameOf(const std::string& function) {
    // parseCall refuses a recorded buffer under another name, and replayed() looks for the same
    // name among the caller's outputs. A name changed here must change in both the recordings and
    // the outputs callers pass.
    if (function == "SDT_GetSAMIDToStr") {
        return "samId";
    }
    if (function == "ReadBaseMsg" || function == "ReadBaseMsgPhoto") {
        return "text";
    }
    if (function == "ReadNewAppMsg") {
        return "message";
    }
    if (function == "SDT_ReadMngInfo") {
        return "info";
    }
    if (function == "Routon_IC_HL_ReadCardSN") {
        return "serial";
    }
    return "";
}

// Checks one line's shape before the replay starts. replayed() later copies buffers and reads
// outputs without checks of its own, so it depends on the sizes and types tested here.
RecordedCall parseCall(const json& entry, const std::string& source, std::size_t line) {
    RecordedCall call;
    if (!entry.contains("function") || !entry["function"].is_string() ||
        !isSdkFunction(entry["function"])) {
        fail(source, line, "\"function\" must name one of the SDK's functions");
    }
    call.function = entry["function"];
    // A call that crashed returned nothing, so "crash" takes the place of "result", which is then
    // neither needed nor read.
    if (entry.contains("crash")) {
        if (!entry["crash"].is_string()) {
            fail(source, line, "\"crash\" must be a text");
        }
        call.crash = entry["crash"];
    } else if (!entry.contains("result") || !entry["result"].is_number_integer()) {
        fail(source, line, "\"result\" must be an integer");
    } else {
        call.result = entry["result"];
    }
    // Missing arguments become an empty object rather than null. replayed() compares the whole
    // value, and a null would not equal the empty object of a call without arguments.
    call.arguments = entry.value("arguments", json::object());
    if (!call.arguments.is_object()) {
        fail(source, line, "\"arguments\" must be an object");
    }
    call.outputs = entry.value("outputs", json::object());
    if (!call.outputs.is_object()) {
        fail(source, line, "\"outputs\" must be an object");
    }
    for (const auto& [name, value] : call.outputs.items()) {
        // replayed() converts these values with get<long long>(), which throws on a text or null.
        // Testing here turns that into a load error with a line number.
        if (!value.is_number_integer()) {
            fail(source, line, "outputs." + name + " must be an integer");
        }
    }
    if (entry.contains("buffers")) {
        if (!entry["buffers"].is_object()) {
            fail(source, line, "\"buffers\" must be an object");
        }
        for (const auto& [name, buffer] : entry["buffers"].items()) {
            if (name != bufferNameOf(call.function)) {
                fail(source, line,
                     "buffers." + name + ": " + call.function + " fills no buffer of that name");
            }
            if (!buffer.is_object() || !buffer.contains("offset") ||
                !buffer["offset"].is_number_unsigned()) {
                fail(source, line, "buffers." + name + " needs an \"offset\"");
            }
            const std::size_t offset = buffer["offset"];
            std::vector<unsigned char> bytes = hexBytes(buffer.value("hex", json()), source, line);
            // The offset is tested first so that the subtraction cannot wrap around. In a buffer
            // of 64 bytes, offset 60 leaves room for 4 bytes, while offset 65 is refused before 64
            // - 65 could become a huge unsigned number. The memcpy in replayed() has no other
            // bound.
            if (offset > bufferSizeOf(call.function) ||
                bytes.size() > bufferSizeOf(call.function) - offset) {
                fail(source, line,
                     "buffers." + name + " reaches past the buffer's " +
                         std::to_string(bufferSizeOf(call.function)) + " bytes");
            }
            call.buffers.push_back({name, {offset, std::move(bytes)}});
        }
    }
    if (entry.contains("files")) {
        const json& files = entry["files"];
        if (!files.is_array() || !std::all_of(files.begin(), files.end(),
                                              [](const json& file) { return file.is_object(); })) {
            fail(source, line, "\"files\" must be a list of objects");
        }
        for (const json& file : files) {
            // A missing "place" reads as an empty text, which the test below refuses like a wrong
            // one.
            const std::string place = file.value("place", "");
            if (place != "current" && place != "device") {
                fail(source, line, "a file's \"place\" must be \"current\" or \"device\"");
            }
            call.files.push_back({place, hexBytes(file.value("hex", json()), source, line)});
        }
    }
    if (entry.contains("duration_us")) {
        // The JSON library stores a number as unsigned when it has neither a minus sign nor a
        // fraction, so -1 and 1.5 both fail here.
        if (!entry["duration_us"].is_number_unsigned()) {
            fail(source, line, "\"duration_us\" must be a whole number from 0");
        }
        call.durationUs = entry["duration_us"].get<long long>();
    }
    return call;
}

// Called without an indent, dump() keeps the arguments on one line, so a problem that shows two
// calls still fits one line of stderr.
std::string shown(const std::string& function, const json& arguments) {
    return function + arguments.dump();
}

// What a call answers when no reader is there.
int failedAnswer(const std::string& function) {
    // Once a replay has stopped, later calls get this answer too, so the host sees a reader that
    // has gone rather than recorded answers out of step with its calls.
    if (function == "SDT_GetSAMIDToStr" || function == "SDT_GetCOMBaud" ||
        function == "SDT_ReadMngInfo") {
        return sdt::kResultNoReader;
    }
    return 0;
}

}  // namespace

// Parsing without exceptions gives a discarded value for bad JSON, and that is no object. A
// scenario whose first line is a lone brace is therefore told apart without an error. When there
// is no newline, the whole text counts as the first line.
bool looksLikeRecording(const std::string& text) {
    const std::string first = text.substr(0, text.find('\n'));
    const json header = json::parse(first, nullptr, false);
    return header.is_object() && header.contains("recording");
}

// A text without calls gives a replay that is already at its end, so the first SDK call stops it.
Replay parseRecording(const std::string& text, const std::string& source) {
    Replay replay;
    replay.source = source;
    std::istringstream lines(text);
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank lines are skipped, so that an error names the line an editor shows.
        ++number;
        if (line.empty()) {
            continue;
        }
        const json entry = json::parse(line, nullptr, false);
        if (!entry.is_object()) {
            fail(source, number, "not a JSON object");
        }
        // A header adds no call wherever it stands, so recordings put one after another in a file
        // replay as one sequence.
        if (entry.contains("recording")) {
            continue;
        }
        replay.calls.push_back(parseCall(entry, source, number));
    }
    return replay;
}

std::optional<int> replayed(const char* function, const json& arguments,
                            const std::vector<Output>& outputs) {
    ReaderState& state = readerState();
    long long delayUs = 0;
    int result = 0;
    {
        // Held from the comparison to the last file written, so that two host threads cannot take
        // the same recorded call.
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.replay) {
            return std::nullopt;
        }
        Replay& replay = *state.replay;
        // Skipped once a problem is set: the first difference stays the reported one, and its
        // message is printed once.
        if (replay.problem.empty()) {
            const std::size_t position = replay.next + 1;
            // The end is tested first because the next branch indexes calls with next. The
            // arguments are compared as whole JSON objects, so an extra, missing or changed value
            // stops the replay, while the order of the keys does not matter.
            if (replay.next >= replay.calls.size()) {
                replay.problem = "call " + std::to_string(position) +
                                 ": the recording ends after " +
                                 std::to_string(replay.calls.size()) + " calls, came " +
                                 shown(function, arguments);
            } else if (const RecordedCall& recorded = replay.calls[replay.next];
                       recorded.function != function || recorded.arguments != arguments) {
                replay.problem = "call " + std::to_string(position) + ": recorded " +
                                 shown(recorded.function, recorded.arguments) + ", came " +
                                 shown(function, arguments);
            } else if (!recorded.crash.empty()) {
                replay.problem =
                    "call " + std::to_string(position) + ": " + shown(function, arguments) +
                    " crashed the real SDK library when it was recorded (" + recorded.crash + ")";
            }
            if (!replay.problem.empty()) {
                std::fprintf(stderr, "sdtsim: the replay of %s stopped at %s\n",
                             replay.source.c_str(), replay.problem.c_str());
            }
        }
        // Tested again because the block above may just have set it. Returning before next
        // advances leaves replayNextCall() naming the recorded call that was not matched.
        if (!replay.problem.empty()) {
            return failedAnswer(function);
        }
        const RecordedCall& recorded = replay.calls[replay.next++];
        for (const Output& output : outputs) {
            for (const auto& [name, written] : recorded.buffers) {
                // A recorded buffer is dropped when the caller gave a null pointer. Otherwise the
                // bytes before the recorded offset keep what the caller had there.
                if (name == output.name && output.buffer != nullptr) {
                    std::memcpy(static_cast<unsigned char*>(output.buffer) + written.first,
                                written.second.data(), written.second.size());
                }
            }
            // The variables, an int and an unsigned, take the recorded value's bits alike.
            if (recorded.outputs.contains(output.name) && output.buffer != nullptr) {
                // A recorded -1 becomes 0xFFFFFFFF here, and copying those bits into an int gives
                // -1 again, into an unsigned 4294967295.
                const auto value =
                    static_cast<unsigned>(recorded.outputs[output.name].get<long long>());
                std::memcpy(output.buffer, &value, sizeof value);
            }
        }
        for (const RecordedFile& file : recorded.files) {
            const std::filesystem::path path =
                file.place == "device"
                    ? std::filesystem::u8path(replay.deviceDirectory) / "photo.bmp"
                    : std::filesystem::path("photo.bmp");
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.bytes.data()),
                      static_cast<std::streamsize>(file.bytes.size()));
        }
        result = recorded.result;
        // Taken while the lock is held, because another thread may load a new recording as soon as
        // it is released.
        delayUs = state.replayTiming ? recorded.durationUs : 0;
    }
    // Sleeping after the lock is released lets replayProblem() and the other queries answer
    // meanwhile. A recorded 2500 holds the call back for at least 2.5 ms.
    if (delayUs > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    }
    return result;
}

}  // namespace detail

bool isRecordingFile(const std::string& path) {
    const std::filesystem::path file8 = std::filesystem::u8path(path);
    // The extension decides without opening the file, so a .jsonl file counts as a recording
    // whatever it holds.
    if (file8.extension() == ".jsonl") {
        return true;
    }
    // Only a regular file is looked into: a FIFO would block the opening, a device never end.
    std::error_code error;
    // The overload with an error code gives false for a missing path instead of throwing.
    if (!std::filesystem::is_regular_file(file8, error)) {
        return false;
    }
    // A header is one short line: a large scenario is not read twice to tell.
    std::ifstream file(file8, std::ios::binary);
    std::string first(detail::kMaxHeaderSize, '\0');
    file.read(first.data(), static_cast<std::streamsize>(first.size()));
    // A file shorter than the buffer ends the read early, so the unread zero bytes are cut off
    // before the search.
    first.resize(static_cast<std::size_t>(file.gcount()));
    // Without a newline within the first 65536 bytes the file is not taken for a recording.
    const std::string::size_type end = first.find('\n');
    return end != std::string::npos && detail::looksLikeRecording(first.substr(0, end));
}

void loadRecordingFile(const std::string& path, const std::string& deviceDirectory) {
    // Reading and parsing come before the lock: a bad file throws while the recording loaded
    // earlier stays in place, and other calls do not wait for the parse.
    detail::Replay replay = detail::parseRecording(
        wholefile::read(path, "recording", detail::kMaxRecordingFileSize), path);
    replay.deviceDirectory = deviceDirectory;
    detail::ReaderState& state = detail::readerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The new replay starts at call 0 with no problem, so loading a recording again also restarts
    // one that stopped.
    state.replay = std::move(replay);
    state.openPort = 0;
}

std::string replayProblem() {
    detail::ReaderState& state = detail::readerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.replay ? state.replay->problem : std::string();
}

std::size_t replayCallsLeft() {
    detail::ReaderState& state = detail::readerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The subtraction cannot wrap, because next advances past a call only after it was found to be
    // below the size. After a stop, the call that was not matched still counts as left.
    return state.replay ? state.replay->calls.size() - state.replay->next : 0;
}

std::string replayNextCall() {
    detail::ReaderState& state = detail::readerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.replay || state.replay->next >= state.replay->calls.size()) {
        return "";
    }
    const detail::RecordedCall& call = state.replay->calls[state.replay->next];
    return "call " + std::to_string(state.replay->next + 1) + ": " +
           detail::shown(call.function, call.arguments);
}

// Read at each replayed call, so a change applies from the next one on. Loading another recording
// leaves it as it is.
void setReplayTiming(bool keep) {
    detail::ReaderState& state = detail::readerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.replayTiming = keep;
}

}  // namespace sdtsim

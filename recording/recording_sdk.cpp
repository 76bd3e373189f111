// The recording SDK library: the eleven SDK functions, each forwarded unchanged to the real SDK
// library and written to the recording file as one JSON line (docs/recording.md). The same on
// every system; what differs is in recording_platform.h.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording/recording_platform.h"
#include "sdk/sdt_protocol.h"
#include "sdk/sdtapi.h"

namespace {

using nlohmann::ordered_json;

constexpr const char* kRealSdkVariable = "IDR210_REAL_SDK";
constexpr const char* kRecordingVariable = "IDR210_RECORDING";
constexpr const char* kDeviceDirVariable = "IDR210_RECORDING_DEVICE_DIR";
constexpr const char* kDefaultRecording = "idr210-recording.jsonl";
constexpr const char* kPortraitFile = "photo.bmp";

// The real library's functions, in the SDK's calling convention (__stdcall on Windows).
using InitCommFn = int(SDTAPI_CALL*)(int);
using CloseCommFn = int(SDTAPI_CALL*)();
using GetSamIdFn = int(SDTAPI_CALL*)(int, char*, int);
using GetBaudFn = int(SDTAPI_CALL*)(int, unsigned int*);
using BeepFn = int(SDTAPI_CALL*)(int, int, int);
using AuthenticateFn = int(SDTAPI_CALL*)();
using ReadBaseMsgFn = int(SDTAPI_CALL*)(unsigned char*, int);
using ReadBaseMsgPhotoFn = int(SDTAPI_CALL*)(unsigned char*, int, int);
using ReadNewAppMsgFn = int(SDTAPI_CALL*)(unsigned char*, int*);
using ReadMngInfoFn = int(SDTAPI_CALL*)(int, unsigned char*, int);
using ReadCardSnFn = int(SDTAPI_CALL*)(char*);
using LoadScenarioFileFn = int (*)(const char*, const char*, char*, std::size_t);

struct RealSdk {
    std::string path;
    // Empty when every function was found.
    std::string problem;
    InitCommFn initComm = nullptr;
    CloseCommFn closeComm = nullptr;
    GetSamIdFn getSamId = nullptr;
    GetBaudFn getBaud = nullptr;
    BeepFn beep = nullptr;
    AuthenticateFn authenticate = nullptr;
    ReadBaseMsgFn readBaseMsg = nullptr;
    ReadBaseMsgPhotoFn readBaseMsgPhoto = nullptr;
    ReadNewAppMsgFn readNewAppMsg = nullptr;
    ReadMngInfoFn readMngInfo = nullptr;
    ReadCardSnFn readCardSn = nullptr;
    LoadScenarioFileFn loadScenarioFile = nullptr;
};

// The real library: IDR210_REAL_SDK, an absolute path, or the default beside this library. A
// relative name is refused, so no search order can put another library in its place.
std::string realSdkPath(std::string& problem) {
    const std::string named = recording::environmentVariable(kRealSdkVariable);
    if (named.empty()) {
        const std::string folder = recording::ownFolder();
        if (folder.empty()) {
            problem =
                "the recording library cannot tell its own folder, where the real SDK "
                "library " +
                std::string(recording::kDefaultRealSdk) + " lies";
        }
        return (std::filesystem::u8path(folder) / recording::kDefaultRealSdk).u8string();
    }
    if (!std::filesystem::u8path(named).is_absolute()) {
        problem = std::string(kRealSdkVariable) + " must name the real SDK library by an " +
                  "absolute path, not " + named;
    }
    return named;
}

template <typename Function>
void find(void* library, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(recording::findFunction(library, name));
    if (function == nullptr) {
        missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
}

RealSdk loadRealSdk() {
    RealSdk sdk;
    sdk.path = realSdkPath(sdk.problem);
    if (!sdk.problem.empty()) {
        return sdk;
    }
    std::string reason;
    void* library = recording::openLibrary(sdk.path, reason);
    if (library == nullptr) {
        sdk.problem = "cannot load the real SDK library " + sdk.path + ": " + reason;
        return sdk;
    }
    std::string missing;
    find(library, "InitComm", sdk.initComm, missing);
    find(library, "CloseComm", sdk.closeComm, missing);
    find(library, "SDT_GetSAMIDToStr", sdk.getSamId, missing);
    find(library, "SDT_GetCOMBaud", sdk.getBaud, missing);
    find(library, "Routon_BeepLED", sdk.beep, missing);
    find(library, "Authenticate", sdk.authenticate, missing);
    find(library, "ReadBaseMsg", sdk.readBaseMsg, missing);
    find(library, "ReadBaseMsgPhoto", sdk.readBaseMsgPhoto, missing);
    find(library, "ReadNewAppMsg", sdk.readNewAppMsg, missing);
    find(library, "SDT_ReadMngInfo", sdk.readMngInfo, missing);
    find(library, "Routon_IC_HL_ReadCardSN", sdk.readCardSn, missing);
    sdk.loadScenarioFile = reinterpret_cast<LoadScenarioFileFn>(
        recording::findFunction(library, "sdtsim_load_scenario_file"));
    if (!missing.empty()) {
        sdk.problem = "the real SDK library " + sdk.path + " lacks " + missing;
    } else if (recording::isInThisLibrary(reinterpret_cast<void*>(sdk.initComm))) {
        // Each call would go to itself and wait for its own end.
        sdk.problem = "the real SDK library " + sdk.path + " is the recording library itself";
    }
    return sdk;
}

std::string hexOf(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0f];
    }
    return hex;
}

class Recorder {
public:
    static Recorder& instance() {
        // Never destroyed: a host that unloads at exit may still call CloseComm.
        static Recorder* const recorder = new Recorder;
        return *recorder;
    }

    std::mutex mutex;
    RealSdk sdk = loadRealSdk();
    std::string deviceDirectory = recording::environmentVariable(kDeviceDirVariable);

    bool usable() const { return sdk.problem.empty(); }

    // Appends one line, numbering the call; the file is created owner-only, the header goes first.
    void write(ordered_json entry) {
        if (!opened()) {
            return;
        }
        entry["call"] = ++calls_;
        writeLine(dumped(entry));
    }

    // The next call's line as it stands, numbered, without its closing brace, for a crash's
    // handler to finish; the file is opened now, so the handler need not.
    std::string openLineOfNext(ordered_json entry) {
        opened();
        entry["call"] = calls_ + 1;
        std::string line = dumped(entry);
        line.pop_back();
        return line;
    }

    // Text as it is, from a crash's handler: no allocation, one system call.
    void writeRaw(const char* text, std::size_t size) {
        if (file_ && file_->isOpen()) {
            file_->append(text, size);
        }
    }

    // A call whose crash was written and that never returned: its number stays used.
    void skipCall() { ++calls_; }

private:
    Recorder() = default;

    static std::string dumped(const ordered_json& entry) {
        return entry.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    }

    bool opened() {
        if (!file_) {
            open();
        }
        return file_->isOpen();
    }

    void open() {
        std::string path = recording::environmentVariable(kRecordingVariable);
        file_ = std::make_unique<recording::RecordingFile>(path.empty() ? kDefaultRecording : path);
        if (!file_->isOpen()) {
            return;
        }
        ordered_json header;
        header["recording"] = "idr210 SDK session";
        header["version"] = 1;
        header["command"] = recording::commandLine();
        header["directory"] = recording::currentDirectory();
        header["real_sdk"] = sdk.path;
        if (!sdk.problem.empty()) {
            header["problem"] = sdk.problem;
        }
        writeLine(dumped(header));
    }

    void writeLine(std::string line) {
        line += '\n';
        file_->append(line.data(), line.size());
    }

    std::unique_ptr<recording::RecordingFile> file_;
    long long calls_ = 0;
};

// One call being recorded: its entry, its timing, the caller's buffers before it.
class Call {
public:
    explicit Call(const char* function) : recorder_(Recorder::instance()), lock_(recorder_.mutex) {
        entry_["call"] = 0;
        entry_["function"] = function;
        entry_["arguments"] = ordered_json::object();
    }

    template <typename Value>
    void argument(const char* name, Value value) {
        entry_["arguments"][name] = value;
    }

    // The bytes of the caller's buffer before the call, to tell afterwards what the SDK wrote.
    void watch(const char* name, const void* buffer, std::size_t size) {
        if (buffer == nullptr) {
            entry_["arguments"][name] = nullptr;
            return;
        }
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        watched_.push_back({name, bytes, std::vector<unsigned char>(bytes, bytes + size)});
    }

    void watchPortrait() {
        portraitBefore_ = {snapshot(kPortraitFile)};
        std::error_code error;
        const std::filesystem::path device = std::filesystem::u8path(recorder_.deviceDirectory);
        // A device directory that is the current directory holds the one file once.
        if (!recorder_.deviceDirectory.empty() &&
            !std::filesystem::equivalent(device, ".", error)) {
            portraitBefore_.push_back(snapshot(device / kPortraitFile));
        }
    }

    bool usable() const { return recorder_.usable(); }
    const RealSdk& sdk() const { return recorder_.sdk; }

    // Calls the real function, timed and watched for a crash; answers its result.
    template <typename Forward>
    int forward(Forward&& function) {
        crashLine_ = recorder_.openLineOfNext(entry_) + ",\"crash\":\"";
        const recording::CrashWatch watch{&Call::crashed, &Call::abandoned, this};
        const auto start = std::chrono::steady_clock::now();
        const int result = recording::callWatched(
            [](void* context) {
                return (*static_cast<std::remove_reference_t<Forward>*>(context))();
            },
            &function, watch);
        const auto end = std::chrono::steady_clock::now();
        entry_["duration_us"] =
            std::chrono::duration_cast<std::chrono::microseconds>(end - start).count();
        return result;
    }

    // A value the SDK left in a caller's variable.
    void output(const char* name, long long value) { entry_["outputs"][name] = value; }

    int finish(int result) {
        entry_["result"] = result;
        if (!usable()) {
            entry_["problem"] = recorder_.sdk.problem;
        }
        for (const Watched& watched : watched_) {
            const std::size_t size = watched.before.size();
            std::size_t first = 0;
            while (first < size && watched.buffer[first] == watched.before[first]) {
                ++first;
            }
            if (first == size) {
                continue;
            }
            std::size_t last = size;
            while (watched.buffer[last - 1] == watched.before[last - 1]) {
                --last;
            }
            entry_["buffers"][watched.name] = {
                {"offset", first}, {"hex", hexOf(watched.buffer + first, last - first)}};
        }
        const std::vector<std::string> places{"current", "device"};
        for (std::size_t i = 0; i < portraitBefore_.size(); ++i) {
            const Snapshot after = snapshot(portraitBefore_[i].path);
            if (after.exists && (!portraitBefore_[i].exists || after != portraitBefore_[i])) {
                entry_["files"].push_back({{"name", kPortraitFile},
                                           {"place", places[i]},
                                           {"size", after.bytes.size()},
                                           {"hex", hexOf(after.bytes.data(), after.bytes.size())}});
            }
        }
        recorder_.write(std::move(entry_));
        return result;
    }

private:
    // The call's line with what crashed, written before the crash goes on.
    static void crashed(const char* what, void* context) {
        Call& call = *static_cast<Call*>(context);
        if (call.crashWritten_) {
            return;
        }
        call.crashWritten_ = true;
        static const char end[] = "\"}\n";
        call.recorder_.writeRaw(call.crashLine_.data(), call.crashLine_.size());
        call.recorder_.writeRaw(what, std::strlen(what));
        call.recorder_.writeRaw(end, sizeof end - 1);
    }

    // The caller took the crash and unwound past the call, which will not finish: the next call
    // must not wait for this one.
    static void abandoned(void* context) {
        Call& call = *static_cast<Call*>(context);
        call.recorder_.skipCall();
        call.recorder_.mutex.unlock();
    }

    struct Watched {
        const char* name;
        const unsigned char* buffer;
        std::vector<unsigned char> before;
    };
    struct Snapshot {
        std::filesystem::path path;
        bool exists = false;
        std::filesystem::file_time_type time{};
        std::vector<unsigned char> bytes;
        bool operator!=(const Snapshot& other) const {
            return time != other.time || bytes != other.bytes;
        }
    };

    static Snapshot snapshot(const std::filesystem::path& path) {
        Snapshot shot;
        shot.path = path;
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            return shot;
        }
        shot.time = std::filesystem::last_write_time(path, error);
        std::ifstream file(path, std::ios::binary);
        shot.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        shot.exists = static_cast<bool>(file) || file.eof();
        return shot;
    }

    Recorder& recorder_;
    std::lock_guard<std::mutex> lock_;
    ordered_json entry_;
    std::vector<Watched> watched_;
    std::vector<Snapshot> portraitBefore_;
    std::string crashLine_;
    bool crashWritten_ = false;
};

}  // namespace

// Every call fails as it would with no reader attached when the real library is unusable.
int SDTAPI_CALL InitComm(int port) {
    Call call("InitComm");
    call.argument("port", port);
    return call.finish(call.usable() ? call.forward([&] { return call.sdk().initComm(port); }) : 0);
}

int SDTAPI_CALL CloseComm(void) {
    Call call("CloseComm");
    return call.finish(call.usable() ? call.forward([&] { return call.sdk().closeComm(); }) : 0);
}

int SDTAPI_CALL SDT_GetSAMIDToStr(int port, char* samId, int openInIf) {
    Call call("SDT_GetSAMIDToStr");
    call.argument("port", port);
    call.argument("openInIf", openInIf);
    call.watch("samId", samId, sdt::kSamIdBufferSize);
    return call.finish(
        call.usable() ? call.forward([&] { return call.sdk().getSamId(port, samId, openInIf); })
                      : sdt::kResultNoReader);
}

int SDTAPI_CALL SDT_GetCOMBaud(int port, unsigned int* baud) {
    Call call("SDT_GetCOMBaud");
    call.argument("port", port);
    if (baud == nullptr) {
        call.argument("baud", nullptr);
    }
    const int result = call.usable() ? call.forward([&] { return call.sdk().getBaud(port, baud); })
                                     : sdt::kResultNoReader;
    if (baud != nullptr) {
        call.output("baud", *baud);
    }
    return call.finish(result);
}

int SDTAPI_CALL Routon_BeepLED(int beep, int led, int duration) {
    Call call("Routon_BeepLED");
    call.argument("beep", beep);
    call.argument("led", led);
    call.argument("duration", duration);
    return call.finish(
        call.usable() ? call.forward([&] { return call.sdk().beep(beep, led, duration); }) : 0);
}

int SDTAPI_CALL Authenticate(void) {
    Call call("Authenticate");
    return call.finish(call.usable() ? call.forward([&] { return call.sdk().authenticate(); }) : 0);
}

int SDTAPI_CALL ReadBaseMsg(unsigned char* text, int index) {
    Call call("ReadBaseMsg");
    call.argument("index", index);
    call.watch("text", text, sdt::kTextBufferSize);
    return call.finish(
        call.usable() ? call.forward([&] { return call.sdk().readBaseMsg(text, index); }) : 0);
}

int SDTAPI_CALL ReadBaseMsgPhoto(unsigned char* text, int index, int photoPath) {
    Call call("ReadBaseMsgPhoto");
    call.argument("index", index);
    call.argument("photoPath", photoPath);
    call.watch("text", text, sdt::kTextBufferSize);
    call.watchPortrait();
    return call.finish(call.usable() ? call.forward([&] {
        return call.sdk().readBaseMsgPhoto(text, index, photoPath);
    })
                                     : 0);
}

int SDTAPI_CALL ReadNewAppMsg(unsigned char* message, int* length) {
    Call call("ReadNewAppMsg");
    call.watch("message", message, sdt::kTextBufferSize);
    if (length == nullptr) {
        call.argument("length", nullptr);
    }
    const int result =
        call.usable() ? call.forward([&] { return call.sdk().readNewAppMsg(message, length); }) : 0;
    if (length != nullptr) {
        call.output("length", *length);
    }
    return call.finish(result);
}

int SDTAPI_CALL SDT_ReadMngInfo(int port, unsigned char* info, int openInIf) {
    Call call("SDT_ReadMngInfo");
    call.argument("port", port);
    call.argument("openInIf", openInIf);
    call.watch("info", info, sdt::kManagementInfoSize);
    return call.finish(
        call.usable() ? call.forward([&] { return call.sdk().readMngInfo(port, info, openInIf); })
                      : sdt::kResultNoReader);
}

int SDTAPI_CALL Routon_IC_HL_ReadCardSN(char* serial) {
    Call call("Routon_IC_HL_ReadCardSN");
    call.watch("serial", serial, sdt::kIcSerialBufferSize);
    return call.finish(call.usable() ? call.forward([&] { return call.sdk().readCardSn(serial); })
                                     : 0);
}

// The simulator's entry point, passed on when the real library is the simulator, so that a
// session over the simulator can be recorded with its scenario; the device directory it names is
// where the recording looks for the portrait file. Not recorded: it is no SDK call.
#if defined(_WIN32)
#define RECORDING_EXPORT __declspec(dllexport)
#else
#define RECORDING_EXPORT __attribute__((visibility("default")))
#endif
extern "C" RECORDING_EXPORT int sdtsim_load_scenario_file(const char* path,
                                                          const char* deviceDirectory, char* error,
                                                          std::size_t errorSize) {
    Recorder& recorder = Recorder::instance();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    if (recorder.sdk.loadScenarioFile == nullptr) {
        if (error != nullptr && errorSize > 0) {
            std::snprintf(error, errorSize, "%s",
                          (recorder.usable() ? "the real SDK library " + recorder.sdk.path +
                                                   " is not the simulator"
                                             : recorder.sdk.problem)
                              .c_str());
        }
        return -1;
    }
    if (deviceDirectory != nullptr && recorder.deviceDirectory.empty()) {
        recorder.deviceDirectory = deviceDirectory;
    }
    return recorder.sdk.loadScenarioFile(path, deviceDirectory, error, errorSize);
}

// What stands behind the recording library, for a program that names the SDK library it uses:
// 2 when the real SDK library is the simulator, 1 for another one, with its path in `text`; 0
// when no real SDK library can be used, with the reason in `text`. No SDK call, not recorded.
extern "C" RECORDING_EXPORT int sdtrec_real_sdk(char* text, std::size_t textSize) {
    Recorder& recorder = Recorder::instance();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    if (text != nullptr && textSize > 0) {
        std::snprintf(text, textSize, "%s",
                      (recorder.usable() ? recorder.sdk.path : recorder.sdk.problem).c_str());
    }
    if (!recorder.usable()) {
        return 0;
    }
    return recorder.sdk.loadScenarioFile != nullptr ? 2 : 1;
}

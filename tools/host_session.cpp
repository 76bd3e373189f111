// The command-line host's session: the module loaded, the device, message boxes, the read event,
// start, stop.
#include "tools/host_session.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <list>
#include <optional>

#include "connection/port_ranges.h"
#include "gbk/gbk.h"
#include "host/event_manager.h"
#include "host/framework/standin.h"
#include "host/hardware_mgr.h"
#include "host/host_utils.h"
#include "sdk/sdt_protocol.h"
#include "sdk/sdtapi.h"
#include "tools/device_config.h"
#include "tools/exit_codes.h"
#include "tools/platform.h"

namespace {

// The simulator's entry point; a real SDK library has none.
using LoadScenarioFile = int (*)(const char* path, const char* deviceDirectory, char* error,
                                 std::size_t errorSize);
constexpr const char* kLoadScenarioFile = "sdtsim_load_scenario_file";
// The simulator's replay of a recording: its problem and its timing switch.
using ReplayProblem = int (*)(char* problem, std::size_t problemSize);
using SetReplayTiming = void (*)(int keep);
using ReplayCallsLeft = std::size_t (*)(char* first, std::size_t firstSize);
// One of the SDK's own functions, which every SDK library exports.
constexpr const char* kSdkFunction = "InitComm";

bool saysYes(const std::string& line) {
    return line == "y" || line == "Y" || line == "yes" || line == "Yes" || line == "YES";
}

int answerQuestion(const std::string& text, QuestionAnswer answer) {
    std::fprintf(stderr, "idr210: %s [y/N] ", gbk::toUtf8(text).c_str());
    switch (answer) {
        case QuestionAnswer::Yes:
            std::fprintf(stderr, "yes (--yes)\n");
            return kMessageBoxYes;
        case QuestionAnswer::No:
            std::fprintf(stderr, "no (--no)\n");
            return kMessageBoxNo;
        case QuestionAnswer::AskOnTerminal:
            break;
    }
    if (!platform::standardInputIsTerminal()) {
        std::fprintf(stderr, "no (no terminal to ask; --yes answers yes)\n");
        return kMessageBoxNo;
    }
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::fprintf(stderr, "\n");
        return kMessageBoxNo;
    }
    return saysYes(line) ? kMessageBoxYes : kMessageBoxNo;
}

// The name a port number has for the device: USB from 1000 up, else COM.
std::string portName(int port) {
    return (port >= ports::kUsbBoundary ? "USB " : "COM ") + std::to_string(port);
}

// Why no port opened, told by the ports the device tried, which its configuration file `file`
// (shown as `shownFile`) chose as the device reads it: a fixed port alone, else every USB port and
// the COM ports from "start" on.
std::string noReaderMessage(const std::string& file, const std::string& shownFile) {
    constexpr std::int32_t kNotSet = -1;
    const auto setting = [&file](const char* key) {
        return static_cast<std::int32_t>(zelGetPrivateProfileInt("port", key, kNotSet, file));
    };
    const auto where = [&shownFile](const char* key, std::int32_t value) {
        return std::string(key) + "=" + std::to_string(value) + " in section [port] of " +
               shownFile;
    };
    const std::string usb = "USB " + std::to_string(ports::kFirstUsbPort) + " to " +
                            std::to_string(ports::kLastUsbPort);
    const std::string com = std::to_string(ports::kLastComPort);
    const std::int32_t fix = setting("fix");
    if (fix == ports::kUsbBoundary || (fix < ports::kFirstComPort && fix != kNotSet)) {
        return "the device tries no port: " + where("fix", fix) + " names none (COM " +
               std::to_string(ports::kFirstComPort) + " to " + com + ", " + usb + ")";
    }
    if (fix != kNotSet) {
        return "no reader answered on " + portName(fix) + ", the only port the device tries (" +
               where("fix", fix) + ")";
    }
    const std::string searched = "no reader answered on any port the device searches: " + usb;
    const std::int32_t start = setting("start");
    if (start == kNotSet) {
        return searched + ", then COM " + std::to_string(ports::kFirstComPort) + " to " + com;
    }
    if (start < ports::kFirstComPort || start > ports::kLastComPort) {
        return searched + ", then COM " + std::to_string(ports::kFirstComPort) + " to " + com +
               " (" + where("start", start) + " names no COM port)";
    }
    return searched + ", then COM " + std::to_string(start) + " to " + com + " (" +
           where("start", start) + ")";
}

// Opens the module as a host does, its symbols kept to itself.
void* openModule(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::u8path(path), error)) {
        throw Failure(kModuleNotLoadable,
                      "module library not found: " + path + " (--module PATH names another)");
    }
    std::string reason;
    void* module = platform::openLibrary(path, reason);
    if (module == nullptr) {
        throw Failure(kModuleNotLoadable, "cannot load the module library " + path + ": " + reason);
    }
    // The simulated SDK library keeps its reader state for the whole process, never destroyed, so
    // the SDK library stays loaded when the module goes: unloading it would drop that state
    // unreleased. A real SDK library kept loaded the same way takes no harm.
    platform::keepSdkLoaded();
    return module;
}

}  // namespace

LibraryReport reportLibraries(const std::string& modulePath) {
    LibraryReport report;
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::u8path(modulePath), error);
    report.module = error ? modulePath : absolute.lexically_normal().u8string();
    void* module = nullptr;
    try {
        module = openModule(modulePath);
    } catch (const Failure& failure) {
        report.problem = failure.what();
        return report;
    }
    void* simulatorEntry = platform::sdkFunction(module, kLoadScenarioFile);
    void* sdkFunction =
        simulatorEntry != nullptr ? simulatorEntry : platform::sdkFunction(module, kSdkFunction);
    const std::string sdkLibrary =
        sdkFunction != nullptr ? platform::libraryOf(sdkFunction) : std::string();
    if (!sdkLibrary.empty()) {
        report.sdkLibrary = sdkLibrary;
        report.simulator = simulatorEntry != nullptr;
    }
    platform::closeLibrary(module);
    return report;
}

std::string localPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

HostSession::HostSession(const SessionOptions& options) {
    try {
        open(options);
    } catch (...) {
        close();
        throw;
    }
}

HostSession::~HostSession() {
    close();
}

CCardAccessor_IDR210& HostSession::accessor() const {
    // Without linking the module the program has no type information of the accessor, so no
    // dynamic conversion; the hardware type was checked, and the hardware base is the accessor's
    // first base, which makes the static conversion exact.
    return *static_cast<CCardAccessor_IDR210*>(device_);
}

void HostSession::open(const SessionOptions& options) {
    loadModule(options.modulePath);
    findDevice();
    // The host hands the module its paths in the system's code page.
    const std::optional<std::string> deviceDir = platform::hostPath(options.deviceDir);
    if (!deviceDir) {
        throw Failure(kUsage, "--device-dir " + options.deviceDir +
                                  " holds characters that the system's code page lacks, in which "
                                  "the host hands the module its folder");
    }
    if (options.scenarioFile) {
        loadScenario(*options.scenarioFile, options.deviceDir.empty()
                                                ? platform::fromHostPath(device_->deviceDir)
                                                : options.deviceDir);
        if (auto timing = reinterpret_cast<SetReplayTiming>(
                platform::sdkFunction(module_, "sdtsim_set_replay_timing"))) {
            timing(options.replayTiming ? 1 : 0);
        }
    }
    if (!options.deviceDir.empty()) {
        device_->deviceDir = *deviceDir;
    }
    listen(options.answer);
    const std::string configFile = configurationFile();
    for (const std::string& value : valuesWithoutNumber(configFile)) {
        std::fprintf(stderr, "idr210: %s: %s holds no number, which the device reads as 0\n",
                     configFile.c_str(), value.c_str());
    }
    // Stopped on every way out, also after a failed start, as a host stops what it started.
    startAttempted_ = true;
    if (!device_->initialize()) {
        // A replay that met a call it did not hold explains the failed start.
        checkReplay();
        // The device asks its question when no port opened; a start that fails without it found
        // a reader that would not name its SAM.
        if (!portQuestionAsked_) {
            throw Failure(kNoReader,
                          "a reader answered, but it gives no SAM identifier, and the device does "
                          "not start without one");
        }
        throw Failure(kNoReader,
                      noReaderMessage(device_->getDevConfigFile(device_->deviceDir), configFile));
    }
}

std::string HostSession::configurationFile() const {
    return localPath(platform::fromHostPath(device_->getDevConfigFile(device_->deviceDir)));
}

bool HostSession::icCardOnReader() const {
    auto query = reinterpret_cast<decltype(&Routon_IC_HL_ReadCardSN)>(
        platform::sdkFunction(module_, "Routon_IC_HL_ReadCardSN"));
    // As the module reads it: a serial number is there when the buffer begins with a text.
    std::array<char, sdt::kIcSerialBufferSize> serial{};
    if (query != nullptr) {
        query(serial.data());
    }
    return serial[0] != '\0';
}

void HostSession::loadModule(const std::string& path) {
    module_ = openModule(path);
}

void HostSession::findDevice() {
    const std::list<IHardware*> devices = CHardwareMgr::Instance()->getHardwareList();
    if (devices.empty()) {
        throw Failure(kNoDevice, "the module registered no device with the host");
    }
    for (IHardware* device : devices) {
        if (device->getHardwareType() == HW_READER_2NDID) {
            device_ = device;
            return;
        }
    }
    throw Failure(kNoDevice, "the module registered no identity card reader (" +
                                 std::to_string(devices.size()) + " device(s) of other types)");
}

void HostSession::loadScenario(const std::string& file, const std::string& deviceDir) {
    auto load =
        reinterpret_cast<LoadScenarioFile>(platform::sdkFunction(module_, kLoadScenarioFile));
    if (load == nullptr) {
        throw Failure(kScenarioUnusable,
                      "--scenario needs the simulated reader, and the SDK library the module uses "
                      "is not it (it has no " +
                          std::string(kLoadScenarioFile) + ")");
    }
    // The simulator's own entry point takes UTF-8, as this program's paths are.
    char error[1024] = {};
    if (load(file.c_str(), deviceDir.c_str(), error, sizeof error) != 0) {
        throw Failure(kScenarioUnusable, error[0] != '\0'
                                             ? std::string(error)
                                             : "scenario file '" + file + "': cannot be loaded");
    }
}

bool HostSession::restart() {
    quietQuestions_ = true;
    device_->terminate();
    const bool started = device_->initialize();
    quietQuestions_ = false;
    return started;
}

void HostSession::checkReplay() const {
    auto problem =
        reinterpret_cast<ReplayProblem>(platform::sdkFunction(module_, "sdtsim_replay_problem"));
    char text[1024] = {};
    if (problem != nullptr && problem(text, sizeof text) != 0) {
        throw Failure(kScenarioUnusable,
                      std::string("the session differs from the recording: ") + text);
    }
}

ReplayRemainder HostSession::replayRemainder() const {
    return ReplayRemainder(platform::sdkFunction(module_, "sdtsim_replay_calls_left"));
}

std::string ReplayRemainder::unanswered() const {
    if (callsLeft_ == nullptr) {
        return "";
    }
    char first[1024] = {};
    const std::size_t left = reinterpret_cast<ReplayCallsLeft>(callsLeft_)(first, sizeof first);
    if (left == 0) {
        return "";
    }
    return std::to_string(left) + (left == 1 ? " recorded call was" : " recorded calls were") +
           " not made, the first " + first;
}

void HostSession::listen(QuestionAnswer answer) {
    hoststandin::setMessageBoxHandler([this, answer](const std::string& text, bool question) {
        if (question && quietQuestions_) {
            return kMessageBoxYes;
        }
        if (question) {
            portQuestionAsked_ = true;
            return answerQuestion(text, answer);
        }
        std::fprintf(stderr, "idr210: %s\n", gbk::toUtf8(text).c_str());
        return kMessageBoxOk;
    });
    IHardware* device = device_;
    listenerId_ = CEventManager::Instance()->addListener(
        [this, device](int event, std::intptr_t param, void* data) {
            const auto* read = reinterpret_cast<const CardReadEvent*>(param);
            if (event == HW_EVENT_2ND_CARD_READ && read != nullptr && read->hardware == device) {
                ++readEvents_;
                lastEventRecord_ = data;
            }
        });
    listening_ = true;
}

void HostSession::close() {
    if (startAttempted_) {
        device_->terminate();
        startAttempted_ = false;
    }
    if (listening_) {
        CEventManager::Instance()->removeListener(listenerId_);
        hoststandin::setMessageBoxHandler(hoststandin::MessageBoxHandler());
        listening_ = false;
    }
    device_ = nullptr;
    if (module_ != nullptr) {
        platform::closeLibrary(module_);
        module_ = nullptr;
    }
}

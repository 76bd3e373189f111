// The command-line host's session: the module loaded as a host loads it, its device started.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/hardware.h"
#include "module/hardware_IDR210.h"
#include "tools/platform.h"

// How the port-failure question (whether to keep asking) is answered.
enum class QuestionAnswer { AskOnTerminal, Yes, No };

struct SessionOptions {
    std::string modulePath;
    // Empty keeps the host's default device directory.
    std::string deviceDir;
    // None leaves the simulator's built-in reader in place.
    std::optional<std::string> scenarioFile;
    QuestionAnswer answer = QuestionAnswer::AskOnTerminal;
    // A recording as the scenario also takes each call's recorded duration.
    bool replayTiming = false;
};

// What `idr210 --version` tells of the libraries: the module and the SDK library it depends on.
struct LibraryReport {
    // The module as given, made absolute.
    std::string module;
    // Why the module could not be loaded; empty when it was.
    std::string problem;
    // The file the SDK's functions come from; empty when none of the module's dependencies has
    // them.
    std::string sdkLibrary;
    // The SDK library is the simulated reader: it exports the simulator's own entry point.
    bool simulator = false;
};

// Loads the module without starting its device, and looks up the SDK library it pulled in.
LibraryReport reportLibraries(const std::string& modulePath);

// The module names files with Windows separators; the host stand-in takes them as the same path
// with ours.
std::string localPath(std::string path);

// What a replayed recording still held when the session ended. The SDK library stays loaded
// after its session (platform::keepSdkLoaded), so it is asked once the device has stopped and
// the module's last calls were made.
class ReplayRemainder {
public:
    ReplayRemainder() = default;
    // The simulator's sdtsim_replay_calls_left, or null for an SDK library without it.
    explicit ReplayRemainder(void* callsLeft) : callsLeft_(callsLeft) {}
    // "N recorded calls were not made, the first call K: Function{arguments}"; empty when the
    // session made every recorded call, or no recording was replayed.
    std::string unanswered() const;

private:
    void* callsLeft_ = nullptr;
};

// Opens the module as a host does (dlopen, or LoadLibraryEx on Windows), finds its IDR210 device in
// the host's manager, answers the device's message boxes on the terminal, counts its read events,
// warns of configuration values that hold no number and starts it. Every failure throws Failure
// with its exit code, after undoing what was done; the destructor stops the device and unloads the
// module.
class HostSession {
public:
    explicit HostSession(const SessionOptions& options);
    ~HostSession();

    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    IHardware& hardware() const { return *device_; }
    // The device's own name is an operation of the accessor alone; the host reaches it through
    // the accessor's table like every other.
    CCardAccessor_IDR210& accessor() const;
    ItfCardReader2nd& identityReader() const { return accessor(); }
    ItfCardReaderIC& icReader() const { return accessor(); }

    // Host events 1002 the device has sent since the session began, and the card record the last
    // one carried, so a command can tell whether its own read was announced.
    int readEvents() const { return readEvents_; }
    const void* lastEventRecord() const { return lastEventRecord_; }

    // The device configuration file, as a path of this system.
    std::string configurationFile() const;

    // The stamp of the portrait this session's last read saved, which no later read may take for
    // its own.
    std::optional<platform::FileStamp>& lastPortrait() { return lastPortrait_; }

    // Whether an IC card lies on the reader, as the SDK's own serial-number query of IC cards
    // tells (it neither beeps nor writes): the module's interfaces answer any card's serial number
    // alike.
    bool icCardOnReader() const;

    // Stops the device and starts it again, as a host does when the reader went: a port question
    // is answered "keep asking" without a word, so that no start waits on a person or fills the
    // terminal. Answers whether the device started.
    bool restart();

    // Throws Failure (kScenarioUnusable) when a replayed recording met a call it did not hold.
    void checkReplay() const;
    // What to ask, after this session, for the recorded calls it did not make.
    ReplayRemainder replayRemainder() const;

private:
    void open(const SessionOptions& options);
    void loadModule(const std::string& path);
    void findDevice();
    void loadScenario(const std::string& file, const std::string& deviceDir);
    void listen(QuestionAnswer answer);
    void close();

    void* module_ = nullptr;
    IHardware* device_ = nullptr;
    int listenerId_ = 0;
    bool listening_ = false;
    bool startAttempted_ = false;
    bool portQuestionAsked_ = false;
    bool quietQuestions_ = false;
    const void* lastEventRecord_ = nullptr;
    int readEvents_ = 0;
    std::optional<platform::FileStamp> lastPortrait_;
};

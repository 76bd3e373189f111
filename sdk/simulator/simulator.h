// Control of the simulated IDR210 reader: what is on it, how its SDK calls answer, what it saw.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "sdk/sdt_protocol.h"

#if defined(_WIN32)
#if defined(SDTAPI_BUILD)
#define SDTSIM_API __declspec(dllexport)
#else
#define SDTSIM_API __declspec(dllimport)
#endif
#else
#define SDTSIM_API __attribute__((visibility("default")))
#endif

namespace sdtsim {

// The baud rate SDT_GetCOMBaud reports.
constexpr unsigned kBaudRate = 115200;

// A second-generation identity card. Every text is GBK, as the reader delivers it.
struct IdentityCard {
    std::string name, sex, nation, birthDate, address, idNumber, issuingAuthority, validFrom,
        validTo, newAddress;
    int managementResult = sdt::kResultOk;
    // The serial number of the management information, most significant byte first.
    std::array<unsigned char, sdt::kSerialLength> serial{};
    // Where ReadBaseMsgPhoto leaves "photo.bmp".
    enum class Portrait { CurrentDirectory, DeviceDirectory, None };
    Portrait portrait = Portrait::CurrentDirectory;
};

// An IC card; its serial number is the text Routon_IC_HL_ReadCardSN writes, normally hexadecimal.
struct IcCard {
    std::string serialHex;
};

// No card, an identity card or an IC card.
using Card = std::variant<std::monostate, IdentityCard, IcCard>;

// One step of a placement timeline: this card (or none) for this many polls (SCENARIOS.md says
// which calls take one), or no reader at all: unplugged, it closes the open port, and every call
// fails as without a reader until a later step brings it back and InitComm opens the port again.
struct Placement {
    Card card;
    int polls = 1;
    // False: no reader, and so no card, on this step.
    bool reader = true;
};

struct Scenario {
    // Ports on which InitComm finds a reader: COM 1 to 16, USB 1001 to 1016.
    std::set<int> readerPorts{1001};
    std::string samId;
    // The card on the reader when there is no timeline.
    Card card;
    // When not empty, each poll moves along it and `card` plays no part.
    std::vector<Placement> timeline;
    // Forced results, by SDK function name; the call still does its work.
    std::map<std::string, int> answers;
    // Exact bytes a buffer-filling call writes, by SDK function name, cut to the documented size.
    std::map<std::string, std::vector<unsigned char>> buffers;
    // Where a DeviceDirectory portrait goes.
    std::string deviceDirectory;
    // Added to every SDK call, outside the reader's lock.
    unsigned delayMs = 0;
};

// A reader on USB port 1001 with a SAM identifier, holding a sample identity card whose portrait
// lands in the current directory.
SDTSIM_API Scenario builtInScenario();

// Replaces the reader's whole state: closes the port, restarts the timeline, clears the
// concurrency probe. Throws std::invalid_argument for an unknown function name in `answers` or
// `buffers`, or a DeviceDirectory portrait without a device directory, so a typo cannot pass.
SDTSIM_API void load(const Scenario& scenario);
// load(builtInScenario()).
SDTSIM_API void reset();
// Puts another card (or none) on the reader and drops the timeline; the open port and the probe
// stay, so a test can change cards under a module that already holds the port. Throws as load.
SDTSIM_API void placeCard(const Card& card);

// The largest scenario file loadScenarioFile reads.
constexpr std::size_t kMaxScenarioFileSize = std::size_t{16} << 20;

// The scenario file format of SCENARIOS.md. Both throw std::runtime_error naming the file (or
// "scenario") and the place of the problem; loadScenarioFile reads only a regular file of at most
// kMaxScenarioFileSize bytes, and refuses a folder, a device, a FIFO or an empty name unopened.
SDTSIM_API Scenario loadScenarioFile(const std::string& path);
SDTSIM_API Scenario parseScenario(const std::string& jsonText);
// The scenario as a file that parseScenario reads back to the same scenario, for a bug report or
// a fuzzer's finding; a comment, when given, says what the file shows.
SDTSIM_API std::string dumpScenario(const Scenario& scenario, const std::string& comment = {});

// A recording of the recording SDK library as the scenario (docs/recording.md): each SDK call is
// answered from the next recorded call, which must be of the same function with the same
// arguments. The first call that differs stops the replay: it and every call after it fail as
// without a reader, replayProblem() says which call it was, what was recorded and what came, and
// stderr says so once. A portrait file recorded in the device directory goes to
// `deviceDirectory`. Throws std::runtime_error naming the file and the line of a problem. A load
// of a scenario ends the replay.
SDTSIM_API void loadRecordingFile(const std::string& path, const std::string& deviceDirectory = {});
// A name ending in ".jsonl", or a regular file whose first line is a recording's header.
SDTSIM_API bool isRecordingFile(const std::string& path);
// Empty while the replay follows the recording (or none is loaded).
SDTSIM_API std::string replayProblem();
// The recorded calls not made yet.
SDTSIM_API std::size_t replayCallsLeft();
// The first of them, as "call 5: Function{arguments}"; empty when none is left.
SDTSIM_API std::string replayNextCall();
// Whether each replayed call also takes its recorded duration; off after loading the library.
SDTSIM_API void setReplayTiming(bool keep);

// The port InitComm opened, 0 when none is open.
SDTSIM_API int openPort();
// The most threads seen inside Authenticate, ReadBaseMsg, ReadBaseMsgPhoto, ReadNewAppMsg and
// SDT_ReadMngInfo at one moment since the last load.
SDTSIM_API int maxConcurrentCardCalls();

// The bitmap file ReadBaseMsgPhoto writes for this card: 102 x 126 pixels, 24 bits, a picture
// that depends on the card's ID number and name only.
SDTSIM_API std::vector<unsigned char> portraitBitmap(const IdentityCard& card);

inline bool operator==(const IdentityCard& a, const IdentityCard& b) {
    auto fields = [](const IdentityCard& c) {
        return std::tie(c.name, c.sex, c.nation, c.birthDate, c.address, c.idNumber,
                        c.issuingAuthority, c.validFrom, c.validTo, c.newAddress,
                        c.managementResult, c.serial, c.portrait);
    };
    return fields(a) == fields(b);
}

inline bool operator==(const IcCard& a, const IcCard& b) {
    return a.serialHex == b.serialHex;
}

inline bool operator==(const Placement& a, const Placement& b) {
    return a.card == b.card && a.polls == b.polls && a.reader == b.reader;
}

inline bool operator==(const Scenario& a, const Scenario& b) {
    auto fields = [](const Scenario& s) {
        return std::tie(s.readerPorts, s.samId, s.card, s.timeline, s.answers, s.buffers,
                        s.deviceDirectory, s.delayMs);
    };
    return fields(a) == fields(b);
}

}  // namespace sdtsim

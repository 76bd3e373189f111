// The simulated reader's one shared state, behind one mutex, and the checks every change passes.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "sdk/simulator/replay.h"
#include "sdk/simulator/simulator.h"

namespace sdtsim::detail {

// The two calls that look for a card on the reader.
enum class Look { None, Authenticate, SerialNumber };

struct ReaderState {
    std::mutex mutex;
    Scenario scenario;
    int openPort = 0;
    long long polls = 0;
    // The look that took the last poll, until a look of the other kind joins it.
    Look unpairedLook = Look::None;
    int cardCallsInside = 0;
    int maxCardCallsInside = 0;
    // A loaded recording answers every call instead of the scenario.
    std::optional<Replay> replay;
    bool replayTiming = false;
};

// The one state of the library, holding the built-in scenario until the first load.
ReaderState& readerState();

// The card on the reader now: the timeline's step reached by the polls so far, or the scenario's
// card. The caller holds the mutex.
const Card& cardOnReader(const ReaderState& state);
// Whether the reader is plugged in now: false on a timeline's step without one. The caller holds
// the mutex.
bool readerPresent(const ReaderState& state);

// Authenticate and Routon_IC_HL_ReadCardSN each take a poll, except the first one of the other
// kind after a poll, which joins it: a host that finds a card by its serial number and then reads
// it, or fails a read and then asks for the serial number, sees one card. A poll that reaches a
// step without a reader closes the open port. The caller holds the mutex.
void takePoll(ReaderState& state, Look look);
// InitComm on a port of the reader while it is unplugged: a host that lost its reader tries to
// open it again rather than look for cards, so each such try takes a poll of its own. The caller
// holds the mutex.
void takeStartPoll(ReaderState& state);

// The SDK function names a scenario may force or feed, and the buffer size each one fills.
bool isSdkFunction(const std::string& name);
// 0 for a function that fills no buffer.
std::size_t bufferSizeOf(const std::string& name);

// Empty when the scenario can be loaded; else the problem, with the place it is in.
std::string problemIn(const Scenario& scenario);
std::string problemIn(const Card& card, const std::string& deviceDirectory,
                      const std::string& where);

}  // namespace sdtsim::detail

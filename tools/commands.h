// The command-line host's subcommands, each run on a started device.
#pragma once

#include <signal.h>

#include <functional>
#include <string>

#include "host/hardware.h"
#include "tools/host_session.h"
#include "tools/output.h"

struct WatchOptions {
    int intervalMs = 300;
    // 0: until interrupted.
    int limit = 0;
};

// SIGINT, SIGTERM and SIGPIPE wait blocked from construction to the end of the program, so they
// are taken where the watch asks for them: in the wait between polls and before each of the
// device's operations. A signal that comes during an SDK call, or while the device starts, ends
// the watch when that operation returns, none is lost, and the device is always stopped and the
// module unloaded.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits `ms` milliseconds; answers false when a stop signal came, now or before.
    bool wait(int ms);
    // Answers whether a stop signal came, without waiting.
    bool stopped();

private:
    sigset_t signals_;
    bool stopped_ = false;
};

// What a watch has seen: the serial number of the card lying on the reader that was read (or
// whose read failed), and whether it was shown.
struct WatchState {
    std::string placed;
    bool shownLying = false;
};

struct WatchHandlers {
    // Whether the watch is to end, asked before a full read.
    std::function<bool()> stopped;
    // A card that was shown has left the reader.
    std::function<void()> removed;
    // A newly placed card was read; its portrait saved or not.
    std::function<void(const CardRead&)> shown;
};

// One poll of a watch: the quiet serial-number query, then the full read of a card that was not
// on the reader at the last poll. Answers whether a card was shown.
bool pollCard(HostSession& session, WatchState& state, const WatchHandlers& handlers);

// Each throws Failure when it cannot give its result.
// The card on the reader, its portrait saved or not (CardRead says which).
CardRead readCardOrFail(HostSession& session, HW_CARD_TYPE type, bool showMessage);
// The UID of the card on the reader, GBK as the device gives it.
std::string readUidOrFail(HostSession& session);
DeviceInfo deviceInfo(HostSession& session);

void runRead(HostSession& session, HW_CARD_TYPE type, bool asJson);
void runUid(HostSession& session, bool asJson);
void runInfo(HostSession& session, bool asJson);
void runBeep(HostSession& session, int duration);
// Returns when `limit` cards were shown, on a stop signal, or when standard output is a pipe
// nobody reads any more.
void runWatch(HostSession& session, const WatchOptions& options, bool asJson, StopSignals& stop);

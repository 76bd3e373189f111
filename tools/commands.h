// The command-line host's subcommands, each run on a started device.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "host/hardware.h"
#include "tools/host_session.h"
#include "tools/output.h"
#include "tools/platform.h"

// The beep's length in the reader's unit, as `beep N` and the service's POST /v1/beep take it.
constexpr int kShortestBeep = 1;
constexpr int kLongestBeep = 10000;

struct WatchOptions {
    int intervalMs = 300;
    // 0: until interrupted.
    int limit = 0;
};

// The pause of a watch between two starts of the device while its reader is gone: one start a
// second at most, each trying the ports the configuration allows.
constexpr std::chrono::milliseconds kRestartPause{1000};

// What a watch has seen: the serial number of the card lying on the reader that was read (or
// whose read failed), whether it was shown, and whether the reader is gone, with the earliest
// moment of the next start.
struct WatchState {
    std::string placed;
    bool shownLying = false;
    bool readerLost = false;
    std::chrono::steady_clock::time_point nextStart{};
};

struct WatchHandlers {
    // Whether the watch is to end, asked before a full read and before a start.
    std::function<bool()> stopped;
    // A card that was shown has left the reader.
    std::function<void()> removed;
    // A newly placed card was read; its portrait saved or not.
    std::function<void(const CardRead&)> shown;
    // The reader went: it gives neither a card nor its identifier.
    std::function<void()> readerLost;
    // The device started again on the reader's return.
    std::function<void()> readerBack;
};

// One poll of a watch: the quiet serial-number query, then the full read of a card that was not
// on the reader at the last poll. A poll that finds no card asks the reader's identifier too, and
// a reader that gives none is gone: from then on each poll starts the device again, at most once
// every kRestartPause, until it starts; a card still lying there then counts as shown already.
// Answers whether a card was shown.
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
// Returns when `limit` cards were shown, on a stop request, or when standard output is a pipe
// nobody reads any more.
void runWatch(HostSession& session, const WatchOptions& options, bool asJson, StopSignals& stop);

// The command-line host's subcommands, each run on a started device.
#pragma once

#include "host/hardware.h"
#include "tools/host_session.h"
#include "tools/platform.h"

struct WatchOptions {
    int intervalMs = 300;
    // 0: until interrupted.
    int limit = 0;
};

// Each throws Failure when it cannot give its result.
void runRead(HostSession& session, HW_CARD_TYPE type, bool asJson);
void runUid(HostSession& session, bool asJson);
void runInfo(HostSession& session, bool asJson);
void runBeep(HostSession& session, int duration);
// Returns when `limit` cards were shown, on a stop request, or when standard output is a pipe
// nobody reads any more.
void runWatch(HostSession& session, const WatchOptions& options, bool asJson, StopSignals& stop);

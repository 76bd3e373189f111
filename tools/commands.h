// The command-line host's subcommands, each run on a started device.
#pragma once

#include "host/hardware.h"
#include "tools/host_session.h"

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
// Returns when `limit` cards were shown or on SIGINT or SIGTERM.
void runWatch(HostSession& session, const WatchOptions& options, bool asJson);

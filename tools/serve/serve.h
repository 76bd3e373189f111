// `idr210 serve`: the device's operations as a loopback HTTP service for a web page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/host_session.h"
#include "tools/serve/http_rules.h"
#include "tools/serve/user_files.h"

struct ServeOptions {
    std::string listen = "127.0.0.1:" + std::to_string(serve::kDefaultPort);
    std::vector<std::string> allowOrigins;
    // Empty: no token asked for.
    std::string tokenFile;
    // --per-user: the token and the working folder in these places.
    std::optional<userfiles::PerUserPlaces> perUser;
    // Each portrait file left in img/ once its answer carries it, instead of removed.
    bool keepPortraits = false;
};

struct ServeSettings {
    serve::ListenAddress address;
    std::vector<std::string> allowOrigins;
    std::optional<std::string> token;
    bool keepPortraits = false;
};

// The options checked, the token read, before the module is loaded: throws Failure with kUsage
// for an address that is not the loopback's, an origin that is no origin, or a token file that
// cannot be used (missing, empty, readable by group or others). Under --per-user the token is
// perUserToken's, and the working folder is entered (enterWorkFolder).
ServeSettings checkServeOptions(const ServeOptions& options);

// Serves until a stop signal; throws Failure when the address cannot be bound.
void runServe(HostSession& session, const ServeSettings& settings, StopSignals& stop);

// Whether a request may reach the reader: one pure function of its head and the service's rules,
// which answers the route to serve or the status to refuse with. Nothing reaches the device
// without passing it.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/serve/request_head.h"

namespace serve {

struct Route {
    const char* path;
    const char* method;
};

// Every path of the service with its method.
extern const Route kRoutes[6];
const Route* routeOf(const std::string& path);

struct Rules {
    // Each name the service answers to, with its port, as a Host header names it
    // ("127.0.0.1:21021", "localhost:21021"): only the addresses it holds.
    std::set<std::string> hosts;
    // --allow-origin's, which get the CORS headers.
    std::vector<std::string> allowedOrigins;
    std::optional<std::string> token;

    // http:// and one of the hosts.
    bool ownOrigin(const std::string& origin) const;
    bool crossOrigin(const std::string& origin) const;
};

struct Verdict {
    // Whether the request is served; else it is refused with `status` and `message`, and the
    // connection is closed after the answer.
    bool admitted = false;
    int status = 0;
    std::string message;
    // Admitted: the route, or none for a preflight answered with `status` 204.
    const Route* route = nullptr;
    // The body's length, at most kMaxBody, and whether the client waits for 100 Continue first.
    std::size_t bodyLength = 0;
    bool expectContinue = false;
    // The origin the answer's CORS headers name; empty for none.
    std::string allowOrigin;
    // "Allow" of a 405 or a preflight.
    std::string allow;
    bool askToken = false;
};

// Every check, in this order: the version; the header lines the rules compare, each once and
// without percent escapes; the body's framing; Host; Origin; Fetch Metadata; Referer; the
// preflight; the token; the path and method.
Verdict admit(const RequestHead& head, const Rules& rules);

}  // namespace serve

// The service's rules on its options and texts, free of any socket: the listening address, the
// origins --allow-origin takes, the bearer token, what the access log shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace serve {

// The port the service listens on when --listen names none.
constexpr int kDefaultPort = 21021;

struct ListenAddress {
    // What the sockets bind: "127.0.0.1", "::1", or both for "localhost", which a browser may
    // reach on either.
    std::vector<std::string> bindHosts;
    // As a URL names it: "127.0.0.1", "[::1]" or "localhost".
    std::string urlHost;
    // 0: any free port, which the system picks.
    int port = kDefaultPort;
};

// "127.0.0.1:PORT", "[::1]:PORT", "localhost:PORT", or the host alone for the default port;
// none for any other text, such as an address that is not the loopback's.
std::optional<ListenAddress> parseListenAddress(const std::string& text);

// An origin as --allow-origin takes it: scheme http or https, a host, an optional port, and
// nothing else (no path, no "*", not "null"); written as a browser sends it, so that a request can
// match it (lower case, no port with a leading zero, not the scheme's own port).
bool validOrigin(const std::string& text);

// Whether `header` is "Bearer <token>"; the time taken does not depend on where the two differ.
bool bearerMatches(const std::string& header, const std::string& token);

// A header's value as the access log may show it: printable ASCII, at most 200 characters.
std::string loggable(const std::string& value);

}  // namespace serve

// The service's rules on what a request may be, free of any socket: the listening address, the
// Host and Origin a request may name, the bearer token, and the encoding of the portrait.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace serve {

// The port the service listens on when --listen names none.
constexpr int kDefaultPort = 21021;

struct ListenAddress {
    // What the socket binds: "127.0.0.1" or "::1" ("localhost" binds 127.0.0.1).
    std::string bindHost;
    // As a URL names it: "127.0.0.1", "[::1]" or "localhost".
    std::string urlHost;
    // 0: any free port, which the system picks.
    int port = kDefaultPort;
};

// "127.0.0.1:PORT", "[::1]:PORT", "localhost:PORT", or the host alone for the default port;
// none for any other text, such as an address that is not the loopback's.
std::optional<ListenAddress> parseListenAddress(const std::string& text);

// What a request may name once the service listens on `address` at `port`.
struct Admission {
    Admission(const ListenAddress& address, int port, std::vector<std::string> allowedOrigins);

    // The Host header names the listening address, or localhost, with the listening port.
    bool hostAllowed(const std::string& host) const;
    // The service's own origins: http:// and each name of its Host.
    bool ownOrigin(const std::string& origin) const;
    // One of --allow-origin, which get the CORS headers.
    bool crossOrigin(const std::string& origin) const;

private:
    std::set<std::string> hosts_;
    std::vector<std::string> allowedOrigins_;
};

// An origin as --allow-origin takes it: scheme http or https, a host, an optional port, and
// nothing else (no path, no "*", not "null"); written as a browser sends it, so that a request can
// match it (lower case, no port with a leading zero, not the scheme's own port).
bool validOrigin(const std::string& text);

// Whether `header` is "Bearer <token>"; the time taken does not depend on where the two differ.
bool bearerMatches(const std::string& header, const std::string& token);

std::string base64(const std::string& bytes);

// A header's value as the access log may show it: printable ASCII, at most 200 characters.
std::string loggable(const std::string& value);

}  // namespace serve

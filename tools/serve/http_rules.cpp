// The rules of http_rules.h.
#include "tools/serve/http_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace serve {

namespace {

// Decides on texts alone whether an option or a header is acceptable, and makes header values fit
// for a log line. The two address parsers share portNumber and answer with none or false for what
// they do not take, without throwing. Listening addresses are lowered before they are compared,
// whereas an origin that is not lower case already is turned down. The functions keep no state
// between calls.
std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A port number of 0 to 65535 in plain decimal digits.
std::optional<int> portNumber(const std::string& text) {
    // Five digits at most keep the number far below what overflows an int, so atoi below is given
    // only values up to 99999.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
    }
    const int port = std::atoi(text.c_str());
    if (port > 65535) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(const std::string& text) {
    std::string host = text;
    std::optional<std::string> port;
    if (!text.empty() && text.front() == '[') {
        const std::string::size_type close = text.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        // The brackets stay part of the host: "[::1]:8080" gives "[::1]" and port "8080". Anything
        // but a colon after the bracket is refused.
        host = text.substr(0, close + 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else if (const std::string::size_type colon = text.rfind(':'); colon != std::string::npos) {
        // An IPv6 address without brackets is cut at its last colon, "::1" into ":" and "1", and
        // then fails as an unknown host.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    ListenAddress address;
    // A colon with nothing after it gives an empty port, which is refused and does not mean the
    // default.
    if (port) {
        const std::optional<int> number = portNumber(*port);
        if (!number) {
            return std::nullopt;
        }
        address.port = *number;
    }
    host = lower(host);
    if (host == "127.0.0.1") {
        address.bindHosts = {"127.0.0.1"};
        address.urlHost = "127.0.0.1";
    } else if (host == "[::1]") {
        address.bindHosts = {"::1"};
        address.urlHost = "[::1]";
    } else if (host == "localhost") {
        address.bindHosts = {"127.0.0.1", "::1"};
        address.urlHost = "localhost";
    } else {
        return std::nullopt;
    }
    return address;
}

bool validOrigin(const std::string& text) {
    std::string rest;
    // The port a browser leaves out of the origin for its scheme.
    int defaultPort = 0;
    for (const auto& [scheme, port] :
         {std::pair<const char*, int>{"http://", 80}, {"https://", 443}}) {
        const std::string prefix = scheme;
        if (text.compare(0, prefix.size(), prefix) == 0) {
            rest = text.substr(prefix.size());
            defaultPort = port;
        }
    }
    // rest is empty both when neither scheme matched and when nothing follows the scheme.
    if (rest.empty() || text != lower(text)) {
        return false;
    }
    std::string host = rest;
    if (rest.front() == '[') {
        const std::string::size_type close = rest.find(']');
        if (close == std::string::npos || close == 1) {
            return false;
        }
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        for (const char c : host) {
            if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != ':' && c != '.') {
                return false;
            }
        }
        // The address has been checked with its colons, which the loop for host names below would
        // refuse.
        host.clear();
    } else {
        const std::string::size_type colon = rest.find(':');
        host = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon);
        if (host.empty()) {
            return false;
        }
    }
    for (const char c : host) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '.') {
            return false;
        }
    }
    if (rest.empty()) {
        return true;
    }
    // Written as a browser writes it: no leading zero, not the scheme's own port.
    const std::optional<int> port = rest.front() == ':' && rest.compare(0, 2, ":0") != 0
                                        ? portNumber(rest.substr(1))
                                        : std::nullopt;
    return port.has_value() && *port != defaultPort;
}

bool bearerMatches(const std::string& header, const std::string& token) {
    const std::string expected = "Bearer " + token;
    // Every byte of the longer text is looked at, whatever differs.
    const std::size_t length = std::max(header.size(), expected.size());
    // Unequal sizes count as a difference from the start; otherwise a header with extra NUL bytes
    // at its end would equal the zeros that pad the shorter text.
    unsigned difference = header.size() == expected.size() ? 0U : 1U;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char a = i < header.size() ? static_cast<unsigned char>(header[i]) : 0;
        const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

std::string loggable(const std::string& value) {
    std::string shown;
    for (const char c : value.substr(0, 200)) {
        // A space becomes '?' too, so a value stays one field of the log line. Each byte outside
        // the range gives one '?', so a UTF-8 character may show as several.
        shown += c >= 0x21 && c <= 0x7E ? c : '?';
    }
    return shown;
}

}  // namespace serve

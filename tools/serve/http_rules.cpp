// The rules of http_rules.h.
#include "tools/serve/http_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace serve {

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A port number of 0 to 65535 in plain decimal digits.
std::optional<int> portNumber(const std::string& text) {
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
        host = text.substr(0, close + 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else if (const std::string::size_type colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    ListenAddress address;
    if (port) {
        const std::optional<int> number = portNumber(*port);
        if (!number) {
            return std::nullopt;
        }
        address.port = *number;
    }
    host = lower(host);
    if (host == "127.0.0.1") {
        address.bindHost = "127.0.0.1";
        address.urlHost = "127.0.0.1";
    } else if (host == "[::1]") {
        address.bindHost = "::1";
        address.urlHost = "[::1]";
    } else if (host == "localhost") {
        address.bindHost = "127.0.0.1";
        address.urlHost = "localhost";
    } else {
        return std::nullopt;
    }
    return address;
}

Admission::Admission(const ListenAddress& address, int port,
                     std::vector<std::string> allowedOrigins)
    : allowedOrigins_(std::move(allowedOrigins)) {
    const std::string suffix = ":" + std::to_string(port);
    hosts_.insert("localhost" + suffix);
    hosts_.insert(address.urlHost + suffix);
    // localhost binds the IPv4 loopback, which a page may name by its number too.
    if (address.urlHost == "localhost") {
        hosts_.insert(address.bindHost + suffix);
    }
}

bool Admission::hostAllowed(const std::string& host) const {
    return hosts_.count(lower(host)) != 0;
}

bool Admission::ownOrigin(const std::string& origin) const {
    const std::string scheme = "http://";
    return origin.compare(0, scheme.size(), scheme) == 0 &&
           hosts_.count(origin.substr(scheme.size())) != 0;
}

bool Admission::crossOrigin(const std::string& origin) const {
    for (const std::string& allowed : allowedOrigins_) {
        if (allowed == origin) {
            return true;
        }
    }
    return false;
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
    unsigned difference = header.size() == expected.size() ? 0U : 1U;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char a = i < header.size() ? static_cast<unsigned char>(header[i]) : 0;
        const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

std::string base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        for (const int shift : {18, 12, 6, 0}) {
            text += kAlphabet[(group >> shift) & 0x3F];
        }
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) {
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

std::string loggable(const std::string& value) {
    std::string shown;
    for (const char c : value.substr(0, 200)) {
        shown += c >= 0x21 && c <= 0x7E ? c : '?';
    }
    return shown;
}

}  // namespace serve

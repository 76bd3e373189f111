// A complete request head as the admission rules read it: method, target, version and every
// header line in order, parsed by Boost.Beast's parser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace serve {

struct RequestHead {
    std::string method;
    std::string target;
    // 10 for HTTP/1.0, 11 for HTTP/1.1.
    int version = 11;
    std::vector<std::pair<std::string, std::string>> fields;

    // Header lines of this name, its case ignored.
    std::size_t count(std::string_view name) const;
    // The first such line's value; empty when there is none.
    std::string value(std::string_view name) const;
    bool has(std::string_view name) const { return count(name) != 0; }
};

// The head whose bytes HeadScanner found complete; none, with `why`, when the parser refuses it.
std::optional<RequestHead> parseHead(std::string_view head, std::string& why);

// Whether `a` and `b` are equal but for ASCII case.
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace serve

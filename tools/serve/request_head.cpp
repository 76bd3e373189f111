// The head parsed by Boost.Beast's request parser, bounded as HeadScanner bounds it.
#include "tools/serve/request_head.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "tools/serve/limits.h"

namespace serve {

// Lengths are compared first, so the loop can index both by the same i; two empty texts are equal.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z by hand, whatever the locale: 'H' becomes 'h', while digits, '-' and bytes
        // outside ASCII must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// A header sent twice counts 2, which value() cannot show, since it stops at the first.
std::size_t RequestHead::count(std::string_view name) const {
    std::size_t found = 0;
    for (const auto& field : fields) {
        found += equalIgnoringCase(field.first, name) ? 1 : 0;
    }
    return found;
}

// An absent header and one with an empty value both give an empty string; has() tells them apart.
std::string RequestHead::value(std::string_view name) const {
    for (const auto& field : fields) {
        if (equalIgnoringCase(field.first, name)) {
            return field.second;
        }
    }
    return std::string();
}

std::optional<RequestHead> parseHead(std::string_view head, std::string& why) {
    namespace http = boost::beast::http;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    // Parsing stops at the end of the header, with no step on to a body.
    parser.eager(false);
    boost::beast::error_code error;
    parser.put(boost::asio::const_buffer(head.data(), head.size()), error);
    if (error || !parser.is_header_done()) {
        why = error ? error.message() : "the request head is incomplete";
        return std::nullopt;
    }
    const auto& message = parser.get();
    RequestHead parsed;
    parsed.method = std::string(message.method_string());
    parsed.target = std::string(message.target());
    parsed.version = static_cast<int>(message.version());
    // Copied into strings of their own, because the parser that holds the originals ends with this
    // function.
    for (const auto& field : message) {
        parsed.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return parsed;
}

}  // namespace serve

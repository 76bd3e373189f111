// A matcher of whole texts by regular expression, with the same syntax on every platform.
//
// GoogleTest's own MatchesRegex uses POSIX regular expressions on Linux but a small subset of
// its own on Windows, which has no character classes or counts.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <regex>
#include <string>
#include <utility>

class FullMatchMatcher {
public:
    using is_gtest_matcher = void;

    explicit FullMatchMatcher(std::string pattern)
        : pattern_(std::move(pattern)), expression_(pattern_) {}

    bool MatchAndExplain(const std::string& text, std::ostream*) const {
        return std::regex_match(text, expression_);
    }
    void DescribeTo(std::ostream* out) const {
        *out << "fully matches the regular expression " << pattern_;
    }
    void DescribeNegationTo(std::ostream* out) const {
        *out << "does not fully match the regular expression " << pattern_;
    }

private:
    std::string pattern_;
    std::regex expression_;
};

// The whole text matches `pattern`, an ECMAScript regular expression compiled once.
inline FullMatchMatcher FullyMatches(std::string pattern) {
    return FullMatchMatcher(std::move(pattern));
}

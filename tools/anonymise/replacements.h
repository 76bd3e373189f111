// What the anonymiser keeps across a recording: the seed of every made-up value and each text
// replaced so far, to be replaced again wherever the header or a problem names it.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace anonymiser {

// FNV-1a, 64 bits, from `hash` on.
std::uint64_t fnv1a(const std::string& text, std::uint64_t hash = 14695981039346656037ull);

class Replacements {
public:
    explicit Replacements(std::uint64_t seed) : seed_(seed) {}

    // The random source of the made-up replacement of `original` of this kind, the same each time
    // it is asked for.
    std::mt19937_64 randomFor(const std::string& kind, const std::string& original) const;

    // A text and its replacement, both GBK and of the same length, for sweep(); one of a single
    // character (a sex, a nation) is too common to be looked for.
    void remember(const std::string& original, const std::string& made);

    // Every replaced text, in every form a text of the line could hold it (its UTF-8, as the
    // header's command and folders and the problems write it, its bytes where they are UTF-8
    // too, its hexadecimal digits in either case, its base64 at each alignment), replaced in
    // every text of the line but the recorded bytes and the names of functions and places, which
    // a replay reads; the longest first, so a birth date inside an ID number goes with the
    // number.
    void sweep(nlohmann::ordered_json& value) const;

private:
    struct LongestFirst {
        bool operator()(const std::string& a, const std::string& b) const {
            return a.size() != b.size() ? a.size() > b.size() : a < b;
        }
    };

    std::uint64_t seed_;
    std::map<std::string, std::string, LongestFirst> replaced_;
};

}  // namespace anonymiser

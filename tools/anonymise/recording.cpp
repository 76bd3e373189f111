// A recording's text anonymised as a whole: the lines read first, then each swept and written.
#include "tools/anonymise/recording.h"

#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/anonymise/calls.h"
#include "tools/anonymise/recorded_bytes.h"
#include "tools/anonymise/replacements.h"
#include "tools/exit_codes.h"

namespace anonymiser {
namespace {

// The deepest a line's values nest (a call, its buffers, a buffer, its fields, and room to
// spare): a deeper one is refused before it is built, as rewriting or writing it would recurse
// as deep.
constexpr int kMaxLineDepth = 8;

}  // namespace

std::string anonymisedRecording(const std::string& text, const std::string& source) {
    Replacements replacements(fnv1a(text));
    std::istringstream lines(text);
    // The header's texts hold the person only once the calls are read: all lines are read first.
    std::vector<nlohmann::ordered_json> entries;
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.empty()) {
            continue;
        }
        bool tooDeep = false;
        nlohmann::ordered_json entry = nlohmann::ordered_json::parse(
            line,
            [&tooDeep](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
                tooDeep = tooDeep || depth > kMaxLineDepth;
                return depth <= kMaxLineDepth;
            },
            false);
        const std::string where =
            "recording '" + source + "', line " + std::to_string(number) + ": ";
        if (tooDeep) {
            throw Failure(kScenarioUnusable, where + "nested deeper than a recording's lines are");
        }
        if (!entry.is_object() || (number == 1 && !entry.contains("recording"))) {
            throw Failure(kScenarioUnusable, where + "not a line of a recording");
        }
        try {
            if (entry.contains("recording")) {
                anonymiseHeader(entry);
            } else {
                anonymiseCall(replacements, entry);
            }
        } catch (const Malformed& malformed) {
            throw Failure(kScenarioUnusable, where + malformed.problem);
        }
        entries.push_back(std::move(entry));
    }
    std::string result;
    for (nlohmann::ordered_json& entry : entries) {
        replacements.sweep(entry);
        result += entry.dump() + '\n';
    }
    return result;
}

}  // namespace anonymiser

// The trace of calls and answers, a visitor's texts masked.
#include "tools/trace.h"

#include <cctype>
#include <cstdio>
#include <regex>

#include "gbk/gbk.h"
#include "journal/call_journal.h"

namespace {

constexpr const char* kTrimmed = "QdString::Trim";
constexpr const char* kFormatted = "QdString::Format";
// The shortest ID number, of the first generation of cards.
constexpr std::size_t kShortestIdNumber = 15;

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Every run of 15 digits or more, and a check character X after it, as "<ID number>"; a portrait's
// file name "P….bmp" likewise, whatever its number's shape.
std::string withoutIdNumbers(const std::string& text) {
    static const std::regex portrait(R"(([\\/])P[0-9A-Za-z_]+\.bmp)");
    const std::string named = std::regex_replace(text, portrait, "$1P<ID number>.bmp");
    std::string masked;
    for (std::size_t at = 0; at < named.size();) {
        std::size_t end = at;
        while (end < named.size() && isDigit(named[end])) {
            ++end;
        }
        if (end == at) {
            masked.push_back(named[at++]);
            continue;
        }
        if (end - at + 1 >= kShortestIdNumber && end < named.size() &&
            (named[end] == 'X' || named[end] == 'x')) {
            ++end;
        }
        masked += end - at >= kShortestIdNumber ? "<ID number>" : named.substr(at, end - at);
        at = end;
    }
    return masked;
}

bool allDigits(const std::string& text) {
    for (const char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return !text.empty();
}

void print(const std::string& line) {
    std::fprintf(stderr, "idr210: trace: %s\n", line.c_str());
}

}  // namespace

std::string tracedCall(const std::string& entry) {
    std::string shown = entry;
    // "QdString::Trim(<a card's text>, <length of the set>)": the module trims the card's texts.
    const std::string trimmed = std::string(kTrimmed) + "(";
    if (shown.rfind(trimmed, 0) == 0) {
        const std::string::size_type last = shown.rfind(", ");
        if (last != std::string::npos && last >= trimmed.size()) {
            shown = trimmed + "<card text>" + shown.substr(last);
        }
    }
    return gbk::toUtf8(withoutIdNumbers(shown));
}

std::string tracedAnswer(const std::string& name, const std::string& answer) {
    std::string shown = answer;
    if (name == kTrimmed) {
        shown = "<card text>";
    } else if (name == kFormatted && allDigits(answer)) {
        // The module formats the cards' serial numbers as ten digits.
        shown = "<card number>";
    }
    return gbk::toUtf8(name + " answered " + withoutIdNumbers(shown));
}

void traceCalls() {
    calljournal::setObserver([](const std::string& entry) {
        print(tracedCall(entry));
        calljournal::clear();
    });
    calljournal::setAnswerObserver([](const std::string& name, const std::string& answer) {
        print(tracedAnswer(name, answer));
    });
    calljournal::setEnabled(true);
}

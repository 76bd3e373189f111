// The trace of calls and answers, a visitor's texts masked.
#include "tools/trace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

#include "gbk/gbk.h"
#include "journal/call_journal.h"

namespace {

constexpr const char* kTrimmed = "QdString::Trim";
constexpr const char* kFormatted = "QdString::Format";

// A portrait's file name, "P….bmp", whatever its number's shape, as "P<ID number>.bmp".
std::string withoutPortraitNames(const std::string& text) {
    static const std::regex portrait(R"(([\\/])P[0-9A-Za-z_]+\.bmp)");
    return std::regex_replace(text, portrait, "$1P<ID number>.bmp");
}

// The module formats the cards' serial numbers as digits alone; its paths have other characters.
bool allDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

void print(const std::string& line) {
    std::fprintf(stderr, "idr210: trace: %s\n", line.c_str());
}

}  // namespace

std::string tracedCall(const std::string& entry) {
    std::string shown = entry;
    // "QdString::Trim(<a card's text>, <length of the set>)": the module trims the card's texts.
    const std::string trimmed = std::string(kTrimmed) + "(";
    const std::string::size_type last = shown.rfind(", ");
    if (shown.compare(0, trimmed.size(), trimmed) == 0 && last != std::string::npos) {
        shown = trimmed + "<card text>" + shown.substr(last);
    }
    return gbk::toUtf8(withoutPortraitNames(shown));
}

std::string tracedAnswer(const std::string& name, const std::string& answer) {
    std::string shown = answer;
    if (name == kTrimmed) {
        shown = "<card text>";
    } else if (name == kFormatted && allDigits(answer)) {
        shown = "<card number>";
    }
    return gbk::toUtf8(name + " answered " + withoutPortraitNames(shown));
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

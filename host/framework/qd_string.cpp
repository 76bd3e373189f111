// The host's string helpers.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "host/host_utils.h"
#include "journal/call_journal.h"

// Format measures the text before writing it and Trim cuts between two byte positions; both
// journal the call on entry and return through calljournal::answered.
std::string QdString::Format(const char* format, ...) {
    calljournal::call("QdString::Format", format);
    std::va_list args;
    va_start(args, format);
    std::va_list measure;
    // Measuring uses up its va_list, so it works on a copy and args stays unread for the writing
    // pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string result;
    // A formatting error (negative length) or an empty text leaves result empty.
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        result.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(args);
    return calljournal::answered("QdString::Format", result);
}

std::string QdString::Trim(const std::string& text, const std::string& set) {
    calljournal::call("QdString::Trim", text, set.size());
    const std::size_t first = text.find_first_not_of(set);
    const std::size_t last = text.find_last_not_of(set);
    // With blanks in the set, " ab " gives first 1 and last 2, so two bytes are kept.
    return calljournal::answered("QdString::Trim", first == std::string::npos
                                                       ? std::string()
                                                       : text.substr(first, last - first + 1));
}

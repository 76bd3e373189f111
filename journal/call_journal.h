// One ordered journal of the calls made into the host and SDK stand-ins, for tests to assert on.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(CALL_JOURNAL_BUILD)
#define CALL_JOURNAL_API __declspec(dllexport)
#else
#define CALL_JOURNAL_API __declspec(dllimport)
#endif
#else
#define CALL_JOURNAL_API __attribute__((visibility("default")))
#endif

namespace calljournal {

// The journal starts disabled, so a long-running program keeps no history. A program started with
// IDR210_CALL_JOURNAL=FILE in its environment starts with it enabled and writes each entry to the
// end of FILE as one line, when it is recorded, instead of keeping it: a test reads what a child
// process called, even one that was killed.
CALL_JOURNAL_API void setEnabled(bool enabled);
CALL_JOURNAL_API bool isEnabled();

CALL_JOURNAL_API void record(const std::string& entry);

// Sees each entry as it is recorded, on the thread that makes the call, before the stand-in does
// the call's work: a test looks at the device's state at that moment (its lock, its port). An
// empty function removes it.
using Observer = std::function<void(const std::string& entry)>;
CALL_JOURNAL_API void setObserver(Observer observer);
CALL_JOURNAL_API std::vector<std::string> entries();
CALL_JOURNAL_API void clear();

// "name(a, b, c)", each argument as operator<< writes it.
template <typename... Args>
std::string format(const char* name, const Args&... args) {
    std::ostringstream out;
    out << name << '(';
    if constexpr (sizeof...(Args) > 0) {
        const char* separator = "";
        ((out << separator << args, separator = ", "), ...);
    }
    out << ')';
    return out.str();
}

// Records one call, formatted as above, when the journal is enabled.
template <typename... Args>
void call(const char* name, const Args&... args) {
    if (isEnabled()) {
        record(format(name, args...));
    }
}

}  // namespace calljournal

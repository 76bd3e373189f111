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

// Tells the answer observer what a call answered, once the call's work is done: its name as
// call() gives it, and the answer as operator<< writes it. The journal keeps no answers, so each
// call stays one entry of it; without an observer nothing is formatted.
using AnswerObserver = std::function<void(const std::string& name, const std::string& answer)>;
CALL_JOURNAL_API void setAnswerObserver(AnswerObserver observer);
CALL_JOURNAL_API bool isAnswerObserved();
CALL_JOURNAL_API void recordAnswer(const std::string& name, const std::string& answer);

// `value`, which the call `name` answers, told to the answer observer.
template <typename T>
T answered(const char* name, T value) {
    if (isAnswerObserved()) {
        std::ostringstream out;
        out << value;
        recordAnswer(name, out.str());
    }
    return value;
}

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

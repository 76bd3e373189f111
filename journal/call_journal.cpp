// One ordered journal of the calls made into the host and SDK stand-ins, for tests to assert on.
#include "journal/call_journal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace calljournal {
namespace {

std::mutex mutex;
std::vector<std::string> journal;
Observer observer;
AnswerObserver answerObserver;
std::atomic<bool> answersObserved{false};

// The file named by IDR210_CALL_JOURNAL when the library was loaded, or none. Binary, so that
// every entry ends with a line feed alone on Windows too.
std::FILE* openFileSink() {
    const char* path = std::getenv("IDR210_CALL_JOURNAL");
    return path != nullptr && *path != '\0' ? std::fopen(path, "ab") : nullptr;
}

// Never closed: a module unloading at exit still records its last calls.
std::FILE* const fileSink = openFileSink();
std::atomic<bool> enabled{fileSink != nullptr};

}  // namespace

void setEnabled(bool on) {
    enabled.store(on);
}

bool isEnabled() {
    return enabled.load();
}

void record(const std::string& entry) {
    Observer seeing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (fileSink != nullptr) {
            std::fprintf(fileSink, "%s\n", entry.c_str());
            std::fflush(fileSink);
        } else {
            journal.push_back(entry);
        }
        seeing = observer;
    }
    // Outside the lock, so the observer may read the journal.
    if (seeing) {
        seeing(entry);
    }
}

void setObserver(Observer newObserver) {
    std::lock_guard<std::mutex> lock(mutex);
    observer = std::move(newObserver);
}

void setAnswerObserver(AnswerObserver newObserver) {
    std::lock_guard<std::mutex> lock(mutex);
    answersObserved.store(static_cast<bool>(newObserver));
    answerObserver = std::move(newObserver);
}

bool isAnswerObserved() {
    return answersObserved.load();
}

void recordAnswer(const std::string& name, const std::string& answer) {
    AnswerObserver seeing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        seeing = answerObserver;
    }
    if (seeing) {
        seeing(name, answer);
    }
}

std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mutex);
    return journal;
}

void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    journal.clear();
}

}  // namespace calljournal

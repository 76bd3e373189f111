// One ordered journal of the calls made into the host and SDK stand-ins, for tests to assert on.
#include "journal/call_journal.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace calljournal {
namespace {

std::atomic<bool> enabled{false};
std::mutex mutex;
std::vector<std::string> journal;
Observer observer;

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
        journal.push_back(entry);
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

std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mutex);
    return journal;
}

void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    journal.clear();
}

}  // namespace calljournal

// One ordered journal of the calls made into the host and SDK stand-ins, for tests to assert on.
#include "journal/call_journal.h"

#include <atomic>
#include <mutex>

namespace calljournal {
namespace {

std::atomic<bool> enabled{false};
std::mutex mutex;
std::vector<std::string> journal;

}  // namespace

void setEnabled(bool on) {
    enabled.store(on);
}

bool isEnabled() {
    return enabled.load();
}

void record(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    journal.push_back(entry);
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

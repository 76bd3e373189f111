// The listeners of /v1/events and what each has yet to be sent: one poller publishes, every
// listener takes each event once, and a listener that comes while a card lies on the reader is
// given that card at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class EventHub {
public:
    // At most `maxListeners` at once; a listener with `maxQueued` events not yet taken is
    // dropped rather than kept growing.
    EventHub(std::size_t maxListeners, std::size_t maxQueued);

    // A new listener, or none when the hub is full or closed. `wake` is called, from the thread
    // that publishes or closes, whenever the listener has an event to take or has ended.
    std::optional<std::uint64_t> join(std::function<void()> wake = {});
    void leave(std::uint64_t listener);
    std::size_t listeners() const;

    // The event for every listener there is now.
    void publish(const std::string& event);
    // A card placed: published, and kept for each listener that joins while it lies there.
    void placed(const std::string& event);
    // The card taken off: published, and no longer given to listeners that join.
    void removed(const std::string& event);

    enum class Next { Event, Quiet, Closed };
    // The listener's next event; Quiet when none came within `wait`; Closed once the hub is
    // closed or the listener was dropped.
    Next next(std::uint64_t listener, std::string& event, std::chrono::milliseconds wait);

    // Waits until someone listens; false once the hub is closed.
    bool awaitListeners();
    // Waits `wait` or until the hub closes; false once it is closed.
    bool pause(std::chrono::milliseconds wait);
    // Whether every listener has gone since the last time it was asked: nobody saw the reader
    // since, so the card placed then is forgotten and the poller starts afresh.
    bool takeDeserted();
    // Ends every listener's stream and every wait.
    void close();

private:
    struct Listener {
        // None once dropped.
        std::optional<std::deque<std::string>> queue;
        std::function<void()> wake;
    };

    void publishLocked(const std::string& event);

    const std::size_t maxListeners_;
    const std::size_t maxQueued_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Listener> listeners_;
    std::optional<std::string> lying_;
    std::uint64_t nextId_ = 1;
    bool deserted_ = false;
    bool closed_ = false;
};

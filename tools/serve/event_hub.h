// The listeners of /v1/events and what each has yet to be sent: one poller publishes, every
// listener takes each event once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class EventHub {
public:
    // At most `maxListeners` at once; a listener with `maxQueued` events not yet taken is
    // dropped rather than kept growing.
    EventHub(std::size_t maxListeners, std::size_t maxQueued);

    // A new listener, or none when the hub is full or closed.
    std::optional<std::uint64_t> join();
    void leave(std::uint64_t listener);
    std::size_t listeners() const;

    // The event for every listener there is now.
    void publish(const std::string& event);

    enum class Next { Event, Quiet, Closed };
    // The listener's next event; Quiet when none came within `wait`; Closed once the hub is
    // closed or the listener was dropped.
    Next next(std::uint64_t listener, std::string& event, std::chrono::milliseconds wait);

    // Waits until someone listens; false once the hub is closed.
    bool awaitListeners();
    // Waits `wait` or until the hub closes; false once it is closed.
    bool pause(std::chrono::milliseconds wait);
    // Ends every listener's stream and every wait.
    void close();

private:
    const std::size_t maxListeners_;
    const std::size_t maxQueued_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::optional<std::deque<std::string>>> queues_;
    std::uint64_t nextId_ = 1;
    bool closed_ = false;
};

// The hub's queues, one per listener, under one lock.
#include "tools/serve/event_hub.h"

// Hands events from a publishing thread to several listeners, each with its own queue, so a slow
// one holds back no other. A listener joins, takes its events by id through next, and has to leave
// to free its place. lock_ guards all the changing state; changed_ is shared by every kind of
// wait, so each waiter tests its own condition and notifications go to all. Wake callbacks run
// with lock_ held, so one that calls back into the hub would deadlock.
EventHub::EventHub(std::size_t maxListeners, std::size_t maxQueued)
    : maxListeners_(maxListeners), maxQueued_(maxQueued) {}

std::optional<std::uint64_t> EventHub::join(std::function<void()> wake) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (closed_ || listeners_.size() >= maxListeners_) {
        return std::nullopt;
    }
    // Ids are not reused, so a late leave cannot remove a newer listener.
    const std::uint64_t id = nextId_++;
    Listener& listener = listeners_[id];
    listener.queue.emplace();
    listener.wake = std::move(wake);
    if (lying_) {
        listener.queue->push_back(*lying_);
        if (listener.wake) {
            // Runs on the joining thread, before the caller has the id.
            listener.wake();
        }
    }
    changed_.notify_all();
    return id;
}

void EventHub::leave(std::uint64_t listener) {
    const std::lock_guard<std::mutex> hold(lock_);
    // An unknown id changes nothing; only the departure that empties the hub marks it deserted.
    if (listeners_.erase(listener) != 0 && listeners_.empty()) {
        deserted_ = true;
        lying_.reset();
    }
}

std::size_t EventHub::listeners() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return listeners_.size();
}

void EventHub::publishLocked(const std::string& event) {
    for (auto& [id, listener] : listeners_) {
        if (!listener.queue) {
            continue;
        }
        if (listener.queue->size() >= maxQueued_) {
            // A listener that takes nothing keeps its place until its stream ends, no events.
            listener.queue.reset();
        } else {
            listener.queue->push_back(event);
        }
        if (listener.wake) {
            listener.wake();
        }
    }
    changed_.notify_all();
}

void EventHub::publish(const std::string& event) {
    const std::lock_guard<std::mutex> hold(lock_);
    publishLocked(event);
}

void EventHub::placed(const std::string& event) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Kept and queued under one hold of the lock, so a listener joining meanwhile gets the card
    // exactly once.
    lying_ = event;
    publishLocked(event);
}

void EventHub::removed(const std::string& event) {
    const std::lock_guard<std::mutex> hold(lock_);
    lying_.reset();
    publishLocked(event);
}

EventHub::Next EventHub::next(std::uint64_t listener, std::string& event,
                              std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto ready = [&] {
        const auto found = listeners_.find(listener);
        return closed_ || found == listeners_.end() || !found->second.queue ||
               !found->second.queue->empty();
    };
    if (!changed_.wait_for(hold, wait, ready)) {
        return Next::Quiet;
    }
    const auto found = listeners_.find(listener);
    // Closing wins over events still queued, which are then not delivered.
    if (closed_ || found == listeners_.end() || !found->second.queue) {
        return Next::Closed;
    }
    event = std::move(found->second.queue->front());
    found->second.queue->pop_front();
    return Next::Event;
}

bool EventHub::awaitListeners() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return closed_ || !listeners_.empty(); });
    return !closed_;
}

bool EventHub::pause(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(lock_);
    // Other notifications wake this wait too, but it goes back to sleep for the time left.
    return !changed_.wait_for(hold, wait, [&] { return closed_; });
}

bool EventHub::takeDeserted() {
    const std::lock_guard<std::mutex> hold(lock_);
    const bool deserted = deserted_;
    // Asking clears the mark, which otherwise stays set even if someone has joined since.
    deserted_ = false;
    return deserted;
}

void EventHub::close() {
    const std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    for (auto& [id, listener] : listeners_) {
        if (listener.wake) {
            listener.wake();
        }
    }
    changed_.notify_all();
}

// The hub's queues, one per listener, under one lock.
#include "tools/serve/event_hub.h"

EventHub::EventHub(std::size_t maxListeners, std::size_t maxQueued)
    : maxListeners_(maxListeners), maxQueued_(maxQueued) {}

std::optional<std::uint64_t> EventHub::join() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (closed_ || queues_.size() >= maxListeners_) {
        return std::nullopt;
    }
    const std::uint64_t listener = nextId_++;
    queues_[listener].emplace();
    changed_.notify_all();
    return listener;
}

void EventHub::leave(std::uint64_t listener) {
    const std::lock_guard<std::mutex> hold(lock_);
    queues_.erase(listener);
}

std::size_t EventHub::listeners() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return queues_.size();
}

void EventHub::publish(const std::string& event) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (auto& [listener, queue] : queues_) {
        if (!queue) {
            continue;
        }
        if (queue->size() >= maxQueued_) {
            // A listener that takes nothing keeps its place until its stream ends, no events.
            queue.reset();
        } else {
            queue->push_back(event);
        }
    }
    changed_.notify_all();
}

EventHub::Next EventHub::next(std::uint64_t listener, std::string& event,
                              std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto ready = [&] {
        const auto found = queues_.find(listener);
        return closed_ || found == queues_.end() || !found->second || !found->second->empty();
    };
    if (!changed_.wait_for(hold, wait, ready)) {
        return Next::Quiet;
    }
    const auto found = queues_.find(listener);
    if (closed_ || found == queues_.end() || !found->second) {
        return Next::Closed;
    }
    event = std::move(found->second->front());
    found->second->pop_front();
    return Next::Event;
}

bool EventHub::awaitListeners() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return closed_ || !queues_.empty(); });
    return !closed_;
}

bool EventHub::pause(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(lock_);
    return !changed_.wait_for(hold, wait, [&] { return closed_; });
}

void EventHub::close() {
    const std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    changed_.notify_all();
}

// The host's event manager: every listener hears every event.
#include "host/event_manager.h"

#include <vector>

#include "host/framework/host_state.h"
#include "journal/call_journal.h"

CEventManager& HostStandinAccess::eventManager() {
    // Never destroyed: a module unloaded at process exit may still send its last event.
    static CEventManager* const manager = new CEventManager();
    return *manager;
}

void HostStandinAccess::clearListeners() {
    CEventManager& manager = eventManager();
    std::lock_guard<std::mutex> lock(manager.mutex_);
    manager.listeners_.clear();
}

CEventManager::CEventManager() : nextId_(1) {}

CEventManager* CEventManager::Instance() {
    calljournal::call("CEventManager::Instance");
    return calljournal::answered("CEventManager::Instance", &HostStandinAccess::eventManager());
}

int CEventManager::notify(int event, std::intptr_t param, void* data) {
    calljournal::call("CEventManager::notify", event);
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : listeners_) {
            if (entry.second) {
                listeners.push_back(entry.second);
            }
        }
    }
    // Called without the lock, so a listener may add or remove listeners, itself included.
    for (const Listener& listener : listeners) {
        listener(event, param, data);
    }
    return calljournal::answered("CEventManager::notify", 0);
}

int CEventManager::addListener(Listener listener) {
    calljournal::call("CEventManager::addListener");
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return calljournal::answered("CEventManager::addListener", id);
}

void CEventManager::removeListener(int id) {
    calljournal::call("CEventManager::removeListener", id);
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(id);
}

// The host's event manager: devices announce what happened, listeners of the host react.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "host/host_api.h"

class HOST_API CEventManager {
public:
    // `param` is as wide as a pointer: an int on 32-bit Windows, where the host was built.
    using Listener = std::function<void(int event, std::intptr_t param, void* data)>;

    static CEventManager* Instance();

    int notify(int event, std::intptr_t param, void* data);

    int addListener(Listener listener);
    void removeListener(int id);

private:
    // The stand-in's reset to a fresh host removes the listeners.
    friend struct HostStandinAccess;

    CEventManager();

    std::mutex mutex_;
    int nextId_;
    std::map<int, Listener> listeners_;
};

// The host's event manager: devices announce what happened, listeners of the host react.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "host/host_api.h"

// Sent after a successful second-generation identity card read. `param` carries the address of
// a CardReadEvent, `data` the address of the card record.
constexpr int HW_EVENT_2ND_CARD_READ = 1002;

class IHardware;
class ItfCardReader2nd;

struct CardReadEvent {
    IHardware* hardware;
    ItfCardReader2nd* reader;
};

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

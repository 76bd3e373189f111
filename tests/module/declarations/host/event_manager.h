// Declaration-only copy of the host's event manager.
#pragma once

#include <cstdint>

class CEventManager {
public:
    static CEventManager* Instance();

    int notify(int event, std::intptr_t param, void* data);
};

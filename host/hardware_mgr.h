// The host's hardware manager: the registered devices and the registry of taken ports.
#pragma once

#include <list>
#include <set>

#include "host/host_api.h"

class IHardware;

class HOST_API CHardwareMgr {
public:
    static CHardwareMgr* Instance();

    // The manager holds the device without owning it; both answer whether the list changed.
    bool addHardware(IHardware* hardware);
    bool removeHardware(IHardware* hardware);
    std::list<IHardware*> getHardwareList() const;

    // A set mark means some device of the host holds the port.
    bool isComUsed(int port) const;
    bool isUsbUsed(int port) const;
    bool setComUsed(int port, bool used);
    bool setUsbUsed(int port, bool used);

private:
    // The stand-in's reset to a fresh host clears the marks.
    friend struct HostStandinAccess;

    CHardwareMgr();

    std::list<IHardware*> hardware_;
    std::set<int> comUsed_;
    std::set<int> usbUsed_;
};

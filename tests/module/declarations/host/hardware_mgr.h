// Declaration-only copy of the host's hardware manager and its port registry.
#pragma once

class IHardware;

class CHardwareMgr {
public:
    static CHardwareMgr* Instance();

    bool addHardware(IHardware* hardware);
    bool removeHardware(IHardware* hardware);

    bool isComUsed(int port) const;
    bool isUsbUsed(int port) const;
    bool setComUsed(int port, bool used);
    bool setUsbUsed(int port, bool used);
};

// The module's registration with the host: one accessor from load to unload.
#pragma once

class IHardware;

// Constructed when the module is loaded, destroyed when it is unloaded.
class REGISTER_IDR210_ALL {
public:
    REGISTER_IDR210_ALL();
    virtual ~REGISTER_IDR210_ALL();

    REGISTER_IDR210_ALL(const REGISTER_IDR210_ALL&) = delete;
    REGISTER_IDR210_ALL& operator=(const REGISTER_IDR210_ALL&) = delete;

private:
    IHardware* accessor_;
};

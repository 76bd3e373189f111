// Configuration switches: read once, on first use, from the device configuration file.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class IHardware;

// One operation's entry for one key. The value is read from the file that the host's
// getDevConfigFile names for the device directory, the first time the operation needs it, and
// kept until the module is unloaded. A switch is on when its value is not 0.
class Switch {
public:
    constexpr Switch(const char* section, const char* key, int defaultValue)
        : section_(section), key_(key), default_(defaultValue) {}

    Switch(const Switch&) = delete;
    Switch& operator=(const Switch&) = delete;

    // The value as the profile reader answered it. The first caller reads it while any others that
    // come at the same moment wait, and every caller sees that one value; later calls take no
    // lock.
    std::uint32_t value(const IHardware& device);
    bool isOn(const IHardware& device) { return value(device) != 0; }

private:
    const char* section_;
    const char* key_;
    int default_;
    std::atomic<bool> read_{false};
    std::once_flag firstRead_;
    std::uint32_t value_ = 0;
};

// Every switch of the module, one entry per operation and key.
namespace switches {

extern Switch functionsIcEnabled;
extern Switch beepEnabled;
extern Switch cardReadIcByType;
extern Switch cardReadSimple;
extern Switch cardReadAppendSerial;
extern Switch cardReadNotify;
extern Switch cardTypesIcByType;
extern Switch uidIdentitySerial;
extern Switch uidIcSerial;
extern Switch uidIdentityNumber;

}  // namespace switches

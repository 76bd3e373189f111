// Configuration switches: read once, on first use, from the device configuration file.
#include "connection/switches.h"

#include "host/hardware.h"
#include "host/host_utils.h"

std::uint32_t Switch::value(const IHardware& device) {
    // The flag spares every later read the once-call, whose own check is slower in a library
    // loaded at run time.
    if (!read_.load(std::memory_order_acquire)) {
        std::call_once(firstRead_, [this, &device] {
            const std::string file = device.getDevConfigFile(device.getDeviceDir());
            value_ = zelGetPrivateProfileInt(section_, key_, default_, file);
            read_.store(true, std::memory_order_release);
        });
    }
    return value_;
}

namespace switches {

// isFunctionEnabled: function codes 4 and 5 are offered.
Switch functionsIcEnabled{"common", "ic-func-enabled", 1};
// beep: the reader sounds. The only switch of section "Config".
Switch beepEnabled{"Config", "beep-enabled", 1};
// readCard: card type 7 is served.
Switch cardReadIcByType{"common", "read-ic-by-type-enabled", 1};
// readCard: an identity card is read without its portrait.
Switch cardReadSimple{"common", "simple-read-enabled", 0};
// readCard: the identity card's serial number follows the record.
Switch cardReadAppendSerial{"common", "read-2nd-id-with-2nd", 0};
// readCard: event 1002 follows a successful identity read.
Switch cardReadNotify{"common", "notify_2nd_read_event", 1};
// getSupportedCardType: card type 7 is listed.
Switch cardTypesIcByType{"common", "read-ic-by-type-enabled", 1};
// readUID: the identity card's serial number is the first source.
Switch uidIdentitySerial{"common", "uid-read-2nd-ic", 1};
// readUID: the IC card's serial number is the second source.
Switch uidIcSerial{"common", "uid-read-ic", 1};
// readUID: the identity number of a full read is the third source.
Switch uidIdentityNumber{"common", "uid-read-2nd", 1};

}  // namespace switches

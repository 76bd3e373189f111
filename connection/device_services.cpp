// The accessor's services that need no card: offered functions, beep, reader identifier, error
// text.
#include <array>

#include "connection/switches.h"
#include "module/hardware_IDR210.h"
#include "module/sdk_text.h"
#include "module/user_texts.h"
#include "sdk/sdt_protocol.h"
#include "sdk/sdtapi.h"

// Answers the host's questions about the reader itself: configuration switches decide the IC
// functions and the beep, while the identifier comes from the SDK on the open port.
bool CCardAccessor_IDR210::isFunctionEnabled(HW_FUNCTION function) {
    const bool icFunctions = switches::functionsIcEnabled.isOn(*this);
    switch (function) {
        case kReadCardFunction:
            return true;
        case kReadIcFunction:
        case kReadUidFunction:
            return icFunctions;
        default:
            return false;
    }
}

int CCardAccessor_IDR210::beep(int duration) {
    if (switches::beepEnabled.isOn(*this) && duration > 0) {
        Routon_BeepLED(1, 1, duration);
    }
    return 0;
}

std::string CCardAccessor_IDR210::getDeviceUniqueID(bool) {
    std::array<char, sdt::kSamIdBufferSize> samId{};
    // initialize_impl calls this right after opening a port and gives the port back if the answer
    // is empty, so activePort and openInIf must already be set.
    SDT_GetSAMIDToStr(activePort, samId.data(), openInIf ? 1 : 0);
    return textInRoom(samId.data(), samId.size());
}

std::string CCardAccessor_IDR210::getErrorInfo(int) {
    return translateText(kUnknownError);
}

// The accessor's reads of the two card serial numbers.
#include "iccard/serial_numbers.h"
#include "module/hardware_IDR210.h"
#include "sdk/sdtapi.h"

// Both reads let the SDK fill a zeroed buffer and leave decoding to serialnumbers; an empty text
// means no number.
std::string CCardAccessor_IDR210::readIcNo() {
    if (activePort <= 0) {
        return std::string();
    }
    // Zeroed so that an unwritten buffer starts with '\0', which icSerialText answers with an
    // empty text.
    serialnumbers::IcSerialBuffer serial{};
    Routon_IC_HL_ReadCardSN(serial.data());
    return serialnumbers::icSerialText(serial);
}

std::string CCardAccessor_IDR210::read2ndIcNo() {
    serialnumbers::ManagementInfo info{};
    const int result = SDT_ReadMngInfo(activePort, info.data(), 0);
    return serialnumbers::identitySerialText(result, info);
}

// The card types the reader offers; it scans no images.
#include "connection/switches.h"
#include "module/hardware_IDR210.h"

// Builds the list of card types afresh on each call, so a changed switch shows at the next call,
// and answers image scanning with fixed values.
std::map<HW_CARD_TYPE, std::string> CCardAccessor_IDR210::getSupportedCardType() {
    std::map<HW_CARD_TYPE, std::string> types;
    types[kIdentityCardType] = getCardName(kIdentityCardType);
    // Decides only whether the type is listed; readIcCard obeys a switch of its own,
    // cardReadIcByType.
    if (switches::cardTypesIcByType.isOn(*this)) {
        types[kIcCardType] = getCardName(kIcCardType);
    }
    return types;
}

bool CCardAccessor_IDR210::scanImg(const char*) {
    return false;
}

std::string CCardAccessor_IDR210::getTotalFileName() const {
    return std::string();
}

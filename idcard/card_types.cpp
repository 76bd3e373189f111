// The card types the reader offers, and the image files a read leaves behind.
#include <algorithm>
#include <cstring>

#include "connection/switches.h"
#include "module/hardware_IDR210.h"
#include "module/sdk_text.h"

std::map<HW_CARD_TYPE, std::string> CCardAccessor_IDR210::getSupportedCardType() {
    std::map<HW_CARD_TYPE, std::string> types;
    types[HW_CARD_2NDID] = getCardName(HW_CARD_2NDID);
    if (switches::cardTypesIcByType.isOn(*this)) {
        types[HW_CARD_IC] = getCardName(HW_CARD_IC);
    }
    return types;
}

bool CCardAccessor_IDR210::scanImg(const char*) {
    return false;
}

std::string CCardAccessor_IDR210::getTotalFileName() const {
    return std::string();
}

std::string CCardAccessor_IDR210::getHeadFileName() const {
    std::lock_guard<std::mutex> lock(headFileNameLock_);
    return textInRoom(headFileName, sizeof headFileName);
}

void CCardAccessor_IDR210::setHeadFileName(const std::string& path) {
    const std::size_t length = std::min(path.size(), sizeof headFileName - 1);
    std::lock_guard<std::mutex> lock(headFileNameLock_);
    std::memset(headFileName, 0, sizeof headFileName);
    std::memcpy(headFileName, path.data(), length);
}

// Operations of the accessor whose work is still being written; each leaves this file when done.
#include "module/hardware_IDR210.h"

// Answers these operations with fixed values, without touching the device or the arguments: empty
// texts and maps, false, or -1. Nothing is shared between them, and they may be called in any
// order.
std::string CCardAccessor_IDR210::readUID(std::vector<std::string>&, char*) { return {}; }

// `out` stays as the caller passed it, so a caller that starts with an empty text, as readIcCard
// does, still finds it empty and takes that as no card.
int CCardAccessor_IDR210::read(std::string&, int, bool, const unsigned char*, unsigned char*,
                               unsigned int, std::string*) {
    return -1;
}

int CCardAccessor_IDR210::write(unsigned char, std::string&, int, bool, unsigned char*,
                                unsigned char*, unsigned int, std::string*) {
    return -1;
}

int CCardAccessor_IDR210::password(unsigned char, std::string&, int, bool, unsigned char*,
                                   unsigned char*) {
    return -1;
}

bool CCardAccessor_IDR210::readCard(std::vector<std::string>&, HW_CARD_TYPE, bool, int) {
    return false;
}

bool CCardAccessor_IDR210::scanImg(const char*) { return false; }

std::string CCardAccessor_IDR210::getTotalFileName() const { return {}; }

std::string CCardAccessor_IDR210::getHeadFileName() const { return {}; }

std::string CCardAccessor_IDR210::readIcNo() { return {}; }

// On an empty text readIdentityCard appends no serial number to the record.
std::string CCardAccessor_IDR210::read2ndIcNo() { return {}; }

std::map<HW_CARD_TYPE, std::string> CCardAccessor_IDR210::getSupportedCardType() { return {}; }

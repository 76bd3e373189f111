// The card's UID: the first of the configured sources that gives one.
#include "connection/switches.h"
#include "idcard/card_record.h"
#include "module/hardware_IDR210.h"

std::string CCardAccessor_IDR210::readUID(std::vector<std::string>& record, char*) {
    std::string uid;
    if (switches::uidIdentitySerial.isOn(*this)) {
        uid = read2ndIcNo();
        if (!uid.empty()) {
            cardrecord::appendIc(record, uid);
        }
    }
    // Each switch is read on the first call, whether or not an earlier source gave the UID.
    if (switches::uidIcSerial.isOn(*this) && uid.empty()) {
        uid = readIcNo();
        if (!uid.empty()) {
            cardrecord::appendIc(record, uid);
        }
    }
    if (switches::uidIdentityNumber.isOn(*this) && uid.empty()) {
        ItfCardReader2nd& reader = *this;
        if (reader.readCard(record, kIdentityCardType, false, 0) &&
            record.size() > cardrecord::kIdNumber) {
            uid = record[cardrecord::kIdNumber];
        }
    }
    return uid;
}

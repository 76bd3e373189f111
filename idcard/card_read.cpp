// The card read: an identity card through the SDK, an IC card through the IC interface, under the
// device's lock.
#include <ace/Guard_T.h>

#include <cstdint>
#include <optional>

#include "connection/switches.h"
#include "host/event_manager.h"
#include "host/host_utils.h"
#include "idcard/card_record.h"
#include "idcard/portrait_file.h"
#include "module/hardware_IDR210.h"
#include "module/host_values.h"
#include "module/user_texts.h"
#include "sdk/sdtapi.h"

namespace {

constexpr unsigned int kIcReadLength = 16;
constexpr int kBeepDuration = 100;

void showNotice(const UserText& text) {
    AllMessageBox(translateText(text), 0, 0);
}

}  // namespace

bool CCardAccessor_IDR210::readCard(std::vector<std::string>& record, HW_CARD_TYPE type,
                                    bool showMessage, int) {
    // Released on every way out, unless acquiring it failed.
    ACE_Guard<ACE_Thread_Mutex> guard(accessMutex);
    switch (type) {
        case kIdentityCardType:
            return readIdentityCard(record, showMessage);
        case kIcCardType:
            return readIcCard(record);
        default:
            if (showMessage) {
                showNotice(kUnsupportedCardType);
            }
            return false;
    }
}

bool CCardAccessor_IDR210::readIdentityCard(std::vector<std::string>& record, bool showMessage) {
    const bool simple = switches::cardReadSimple.isOn(*this);
    // A negative read answer reads nothing, so only an answer above 0 is a success.
    int result = Authenticate();
    if (result != 0) {
        cardrecord::TextBuffer text{};
        if (simple) {
            result = ReadBaseMsg(text.data(), 0);
            if (result > 0) {
                cardrecord::appendSimple(record, text);
            }
            setHeadFileName(std::string());
        } else {
            // A portrait file names one card: only the SDK's answer to this read may be moved.
            portrait::removeSdkPortraits(getDeviceDir());
            result = ReadBaseMsgPhoto(text.data(), 0, 0);
            if (result > 0) {
                cardrecord::TextBuffer message{};
                int messageLength = 0;
                ReadNewAppMsg(message.data(), &messageLength);
                cardrecord::appendFull(record, text, message);
                placePortrait(record[cardrecord::kIdNumber]);
                UpdateLastSuccessTime(nullptr);
            }
        }
        if (switches::cardReadAppendSerial.isOn(*this) && !record.empty()) {
            const std::string serial = read2ndIcNo();
            if (!serial.empty()) {
                record.push_back(serial);
            }
        }
    }
    if (result <= 0) {
        if (showMessage) {
            showNotice(kIdentityReadFailed);
        }
        return false;
    }
    if (switches::cardReadNotify.isOn(*this)) {
        CardReadEvent event{this, this};
        CEventManager::Instance()->notify(HW_EVENT_2ND_CARD_READ,
                                          reinterpret_cast<std::intptr_t>(&event), &record);
    }
    static_cast<IHardware&>(*this).beep(kBeepDuration);
    return true;
}

void CCardAccessor_IDR210::placePortrait(const std::string& cardNumber) {
    const std::optional<std::string> path = portrait::portraitPath(cardNumber);
    if (!path) {
        // No file can hold the whole name, and a cut one could be another card's: this card keeps
        // no portrait, and its picture does not stay where the SDK left it.
        setHeadFileName(std::string());
        portrait::removeSdkPortraits(getDeviceDir());
        return;
    }
    setHeadFileName(*path);
    portrait::placePortrait(*path, [this] { return getDeviceDir(); });
}

bool CCardAccessor_IDR210::readIcCard(std::vector<std::string>& record) {
    if (!switches::cardReadIcByType.isOn(*this)) {
        return false;
    }
    std::string number;
    cardrecord::TextBuffer input{};
    cardrecord::TextBuffer output{};
    static_cast<ItfCardReaderIC&>(*this).read(number, kIcSerialNumberBlock, true, input.data(),
                                              output.data(), kIcReadLength, nullptr);
    if (number.empty()) {
        return false;
    }
    cardrecord::appendIc(record, number);
    setHeadFileName(std::string());
    return true;
}

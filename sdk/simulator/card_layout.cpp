// Where the simulated reader puts a card's texts and numbers in the SDK's buffers.
#include "sdk/simulator/card_layout.h"

#include <cstring>

#include "gbk/gbk.h"
#include "sdk/sdt_protocol.h"

namespace sdtsim::detail {
namespace {

struct CardText {
    const std::string IdentityCard::*text;
    sdt::TextField field;
};

constexpr CardText kCardTexts[] = {
    {&IdentityCard::name, sdt::kNameField},
    {&IdentityCard::sex, sdt::kSexField},
    {&IdentityCard::nation, sdt::kNationField},
    {&IdentityCard::birthDate, sdt::kBirthDateField},
    {&IdentityCard::address, sdt::kAddressField},
    {&IdentityCard::idNumber, sdt::kIdNumberField},
    {&IdentityCard::issuingAuthority, sdt::kIssuingAuthorityField},
    {&IdentityCard::validFrom, sdt::kValidFromField},
    {&IdentityCard::validTo, sdt::kValidToField},
};

// Bytes 0 to 3 and 8 to 15 of the management information: values no serial reading should pick
// up, so a reader of the wrong bytes shows at once.
constexpr unsigned char kManagementFiller[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0,    0,    0,    0,
                                                 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

}  // namespace

std::size_t writeText(const std::string& text, unsigned char* destination, std::size_t room) {
    const std::size_t length = gbk::prefixLength(text, room - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = 0;
    return length;
}

void writeCardTexts(const IdentityCard& card, unsigned char* text) {
    for (const CardText& cardText : kCardTexts) {
        writeText(card.*cardText.text, text + cardText.field.offset, cardText.field.room);
    }
}

void writeManagementInfo(const IdentityCard& card, unsigned char* info) {
    std::memcpy(info, kManagementFiller, sizeof kManagementFiller);
    std::memcpy(info + sdt::kSerialOffset, card.serial.data(), card.serial.size());
}

}  // namespace sdtsim::detail

// What the project relies on of the reader SDK beyond its declarations (sdk/sdtapi.h): the sizes
// of the caller's buffers, the results the functions answer, and where the card's texts and serial
// number lie in the buffers they fill. The module, the simulator, the fuzzers, the benchmark and
// the tests all take these facts from here.
#pragma once

#include <cstddef>

namespace sdt {

// The buffers the SDK fills at most; every buffer is the caller's, and the SDK is told no size.
// ReadBaseMsg's, ReadBaseMsgPhoto's and ReadNewAppMsg's.
constexpr std::size_t kTextBufferSize = 1024;
// SDT_GetSAMIDToStr's.
constexpr std::size_t kSamIdBufferSize = 1024;
// SDT_ReadMngInfo's.
constexpr std::size_t kManagementInfoSize = 1024;
// Routon_IC_HL_ReadCardSN's.
constexpr std::size_t kIcSerialBufferSize = 512;

// What a port-taking SDT_ call answers when it succeeded; a management information read holds the
// card's serial number only with it.
constexpr int kResultOk = 0x90;
// What a port-taking SDT_ call answers when no reader is open on the port it names.
constexpr int kResultNoReader = 0x41;
// What SDT_ReadMngInfo answers when the reader holds no identity card.
constexpr int kResultNoCard = 0x80;
// What ReadBaseMsgPhoto answers when it read the card but could not write the whole "photo.bmp".
constexpr int kResultPortraitNotWritten = -2;

// The identity card's serial number in the management information: four bytes, most significant
// first.
constexpr std::size_t kSerialOffset = 4;
constexpr std::size_t kSerialLength = 4;

// One of the card's nine texts in the text buffer: it starts at `offset` and ends at its first zero
// byte or with its `room`, whichever comes first.
struct TextField {
    std::size_t offset;
    std::size_t room;
};

constexpr TextField kNameField{0, 31};
constexpr TextField kSexField{31, 3};
constexpr TextField kNationField{34, 10};
constexpr TextField kBirthDateField{44, 9};
constexpr TextField kAddressField{53, 71};
constexpr TextField kIdNumberField{124, 19};
constexpr TextField kIssuingAuthorityField{143, 31};
constexpr TextField kValidFromField{174, 9};
constexpr TextField kValidToField{183, 841};

// The nine in buffer order.
constexpr TextField kTextFields[] = {
    kNameField,    kSexField,      kNationField,           kBirthDateField,
    kAddressField, kIdNumberField, kIssuingAuthorityField, kValidFromField,
    kValidToField};

// The fields tile the buffer: the first starts at 0, each room ends where the next field starts,
// the last one with the buffer.
constexpr bool fieldsTileTheTextBuffer() {
    std::size_t end = 0;
    for (const TextField& field : kTextFields) {
        if (field.offset != end || field.room == 0) {
            return false;
        }
        end = field.offset + field.room;
    }
    return end == kTextBufferSize;
}
static_assert(fieldsTileTheTextBuffer(), "every field's room must end where the next field starts");

}  // namespace sdt

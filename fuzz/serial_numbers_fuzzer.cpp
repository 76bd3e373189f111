// Fuzzes the serial-number texts of both cards, and the IC record fill that carries one.
//
// Input: four bytes (the management read's result, in this machine's byte order), one byte (the
// caller's entries, modulo 20), then the bytes that fill both the IC serial buffer and the
// management information.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "iccard/serial_numbers.h"
#include "idcard/card_record.h"
#include "sdk/sdt_protocol.h"

using fuzzing::require;

namespace {

std::string tenDigits(std::uint32_t number) {
    char text[11];
    std::snprintf(text, sizeof text, "%010u", static_cast<unsigned>(number));
    return text;
}

// The number of a text that starts with eight hexadecimal digits, with its bytes reversed, as
// the IC serial is read; answers false for any other text.
bool reversedLeadingHex(const serialnumbers::IcSerialBuffer& buffer, std::uint32_t& number) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const auto c = static_cast<unsigned char>(buffer[i]);
        if (std::isxdigit(c) == 0) {
            return false;
        }
        const std::uint32_t digit = std::isdigit(c) != 0 ? c - '0' : std::toupper(c) - 'A' + 10;
        value = value << 4 | digit;
    }
    number = (value & 0xFFu) << 24 | (value & 0xFF00u) << 8 | (value >> 8 & 0xFF00u) | value >> 24;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    int result = 0;
    std::memcpy(&result, data, sizeof result);
    const std::size_t callers = data[4] % 20;
    const auto ic = std::make_unique<serialnumbers::IcSerialBuffer>();
    const auto info = std::make_unique<serialnumbers::ManagementInfo>();
    fuzzing::fill(*ic, data + 5, size - 5);
    fuzzing::fill(*info, data + 5, size - 5);

    const std::string icText = serialnumbers::icSerialText(*ic);
    require(icText.empty() || fuzzing::isTenDigits(icText),
            "an IC serial text is empty or ten digits");
    require(icText.empty() == ((*ic)[0] == '\0'), "only a buffer without text gives no IC serial");
    std::uint32_t expected = 0;
    if (reversedLeadingHex(*ic, expected)) {
        require(icText == tenDigits(expected), "eight hexadecimal digits read with bytes reversed");
    }

    const std::string identityText = serialnumbers::identitySerialText(result, *info);
    require(identityText.empty() || fuzzing::isTenDigits(identityText),
            "an identity serial text is empty or ten digits");
    require(identityText.empty() == (result != sdt::kResultOk),
            "only the result 144 gives an identity serial");
    if (!identityText.empty()) {
        const unsigned char* serial = info->data() + sdt::kSerialOffset;
        const std::uint32_t number = std::uint32_t{serial[0]} << 24 |
                                     std::uint32_t{serial[1]} << 16 |
                                     std::uint32_t{serial[2]} << 8 | std::uint32_t{serial[3]};
        require(identityText == tenDigits(number), "the serial bytes, most significant first");
    }

    std::vector<std::string> record = fuzzing::callersRecord(callers);
    cardrecord::appendIc(record, icText);
    require(record.size() == fuzzing::filledLength(callers),
            "thirteen entries, or the caller's plus ten");
    require(fuzzing::keepsCallersEntries(record, callers),
            "the caller's entries stay as they were");
    for (std::size_t position = callers; position < record.size(); ++position) {
        require(record[position] == (position == callers + 4 ? icText : std::string()),
                "the number at the fifth new entry, every other new entry empty");
    }
    return 0;
}

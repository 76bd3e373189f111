// The serial-number texts: the IC card's hexadecimal text and the identity card's four bytes.
#include "iccard/serial_numbers.h"

#include <cstdio>

#include "host/host_utils.h"
#include "module/sdk_text.h"

namespace serialnumbers {
namespace {

static_assert(sizeof(unsigned int) == 4, "serial numbers are 32-bit values read with %X");
static_assert(sdt::kSerialLength == 4, "the identity card's serial number is four bytes");

std::string decimalText(unsigned int number) {
    return QdString::Format("%010u", number);
}

unsigned int reversedBytes(unsigned int number) {
    return ((number & 0x000000FFu) << 24) | ((number & 0x0000FF00u) << 8) |
           ((number & 0x00FF0000u) >> 8) | ((number & 0xFF000000u) >> 24);
}

}  // namespace

std::string icSerialText(const IcSerialBuffer& buffer) {
    if (buffer[0] == '\0') {
        return std::string();
    }
    // sscanf needs a terminator the SDK may not have written, so it reads a bounded copy.
    const std::string text = textInRoom(buffer.data(), buffer.size());
    // A text that is no hexadecimal number leaves the number at 0, which still counts as read.
    unsigned int number = 0;
    static_cast<void>(std::sscanf(text.c_str(), "%08X", &number));
    return decimalText(reversedBytes(number));
}

std::string identitySerialText(int result, const ManagementInfo& info) {
    if (result != sdt::kResultOk) {
        return std::string();
    }
    const unsigned char* serial = info.data() + sdt::kSerialOffset;
    const unsigned int number = (static_cast<unsigned int>(serial[0]) << 24) |
                                (static_cast<unsigned int>(serial[1]) << 16) |
                                (static_cast<unsigned int>(serial[2]) << 8) |
                                static_cast<unsigned int>(serial[3]);
    return decimalText(number);
}

}  // namespace serialnumbers

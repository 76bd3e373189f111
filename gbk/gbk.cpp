// GBK's characters: one byte, or a lead byte and the byte after it.
#include "gbk/gbk.h"

namespace gbk {

bool isLeadByte(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}

std::size_t prefixLength(const std::string& text, std::size_t maxBytes) {
    std::size_t length = 0;
    while (length < text.size()) {
        const bool lead = isLeadByte(static_cast<unsigned char>(text[length]));
        const std::size_t step = lead && length + 1 < text.size() ? 2 : 1;
        if (length + step > maxBytes) {
            break;
        }
        length += step;
    }
    return length;
}

}  // namespace gbk

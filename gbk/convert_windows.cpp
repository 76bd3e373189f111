// Conversions between UTF-8 and GBK through Windows' code page 936.
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "gbk/gbk.h"

namespace gbk {
namespace {

constexpr UINT kGbk = 936;

// The length of the sequence that `lead` starts, as UTF-8 or GBK says; the converter then tells
// whether the whole sequence is valid.
std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0xC0) {
        return 1;
    }
    if (lead < 0xE0) {
        return 2;
    }
    return lead < 0xF0 ? 3 : 4;
}

std::size_t gbkSequenceLength(unsigned char lead) {
    return isLeadByte(lead) ? 2 : 1;
}

// Code page 936 gives GBK's user-defined areas and the byte 0xFF private-use characters; GBK
// itself leaves them undefined.
bool isPrivateUse(wchar_t c) {
    return c >= 0xE000 && c <= 0xF8FF;
}

// The UTF-16 text of one whole character, or an empty text when the bytes are none.
std::wstring wideCharacter(UINT codePage, const char* bytes, std::size_t length) {
    wchar_t wide[2];
    const int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes,
                                          static_cast<int>(length), wide, 2);
    if (count <= 0 || (count == 1 && isPrivateUse(wide[0]))) {
        return std::wstring();
    }
    return std::wstring(wide, static_cast<std::size_t>(count));
}

void throwAt(std::size_t at) {
    throw std::runtime_error(
        "not convertible to GBK: invalid UTF-8 or a character GBK lacks, at byte " +
        std::to_string(at));
}

}  // namespace

// Character by character, so that the first bad byte is found and named, as with iconv.
std::string fromUtf8(const std::string& utf8) {
    std::string gbk;
    for (std::size_t at = 0; at < utf8.size();) {
        if (static_cast<unsigned char>(utf8[at]) < 0x80) {
            gbk += utf8[at++];
            continue;
        }
        const std::size_t length =
            std::min(utf8SequenceLength(static_cast<unsigned char>(utf8[at])), utf8.size() - at);
        const std::wstring wide = wideCharacter(CP_UTF8, utf8.data() + at, length);
        if (wide.empty()) {
            throwAt(at);
        }
        char bytes[4];
        BOOL usedDefault = FALSE;
        const int count = WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide.data(),
                                              static_cast<int>(wide.size()), bytes, sizeof bytes,
                                              nullptr, &usedDefault);
        if (count <= 0 || usedDefault) {
            throwAt(at);
        }
        gbk.append(bytes, static_cast<std::size_t>(count));
        at += length;
    }
    return gbk;
}

std::string toUtf8(const std::string& gbk) {
    std::string utf8;
    for (std::size_t at = 0; at < gbk.size();) {
        const std::size_t length =
            std::min(gbkSequenceLength(static_cast<unsigned char>(gbk[at])), gbk.size() - at);
        const std::wstring wide = wideCharacter(kGbk, gbk.data() + at, length);
        char bytes[8];
        const int count = wide.empty() ? 0
                                       : WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                                             static_cast<int>(wide.size()), bytes,
                                                             sizeof bytes, nullptr, nullptr);
        if (count <= 0) {
            // One byte is replaced and the next one starts afresh.
            utf8 += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        utf8.append(bytes, static_cast<std::size_t>(count));
        at += length;
    }
    return utf8;
}

}  // namespace gbk

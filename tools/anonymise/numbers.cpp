// The numbers the anonymiser replaces: digits, hexadecimal digits, the card's serial bytes.
#include "tools/anonymise/numbers.h"

#include <algorithm>
#include <cctype>

#include "gbk/gbk.h"
#include "sdk/sdt_protocol.h"

namespace anonymiser {

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

namespace {

// `original` with every character made up anew by its kind: a digit as a digit (as an upper-case
// hexadecimal digit, like every hexadecimal letter, when `hex`), a letter as a letter, a GBK
// character as a hanzi of GB2312's first level, any other byte from 0x80 as a digit; only
// punctuation, spaces and control bytes are kept. Answers whether any character was made up.
bool madeUpCharacters(std::mt19937_64& random, const std::string& original, bool hex,
                      std::string& text) {
    bool madeUp = false;
    for (std::size_t i = 0; i < original.size(); ++i) {
        const auto c = static_cast<unsigned char>(original[i]);
        madeUp = madeUp || std::isalnum(c) != 0 || c >= 0x80;
        if (hex && std::isxdigit(c) != 0) {
            text += "0123456789ABCDEF"[random() % 16];
        } else if (c >= '0' && c <= '9') {
            text += static_cast<char>('0' + random() % 10);
        } else if (std::isalpha(c) != 0) {
            text += static_cast<char>((std::isupper(c) != 0 ? 'A' : 'a') + random() % 26);
        } else if (c >= 0x80 && gbk::isLeadByte(c) && i + 1 < original.size()) {
            text += static_cast<char>(0xb0 + random() % 0x28);
            text += static_cast<char>(0xa1 + random() % 0x59);
            ++i;
        } else if (c >= 0x80) {
            text += static_cast<char>('1' + random() % 9);
        } else {
            text += static_cast<char>(c);
        }
    }
    return madeUp;
}

// A made-up text of the same kinds of characters, other than `original` when any was made up.
std::string madeUpLike(const Replacements& replacements, const std::string& kind,
                       const std::string& original, bool hex) {
    for (std::string salt;; salt += '+') {
        std::mt19937_64 random = replacements.randomFor(kind + salt, original);
        std::string text;
        if (!madeUpCharacters(random, original, hex, text) || text != original) {
            return text;
        }
    }
}

}  // namespace

std::string madeUpDigits(const Replacements& replacements, const std::string& kind,
                         const std::string& original) {
    return madeUpLike(replacements, kind, original, false);
}

std::string madeUpHexDigits(const Replacements& replacements, const std::string& original) {
    return madeUpLike(replacements, "ic-serial", original, true);
}

void replaceCardSerial(Replacements& replacements, Bytes& info) {
    const std::string serial(info.begin() + sdt::kSerialOffset,
                             info.begin() + sdt::kSerialOffset + sdt::kSerialLength);
    std::mt19937_64 random = replacements.randomFor("serial", serial);
    std::string made;
    while (made.size() < sdt::kSerialLength) {
        made += static_cast<char>(random() % 256);
    }
    std::fill(info.begin(), info.end(), 0);
    std::copy(made.begin(), made.end(), info.begin() + sdt::kSerialOffset);
    // No card's serial number is all zeros.
    if (serial.find_first_not_of('\0') != std::string::npos) {
        replacements.remember(serial, made);
    }
}

}  // namespace anonymiser

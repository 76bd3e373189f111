// The numbers the anonymiser replaces: digits, hexadecimal digits, the card's serial bytes.
#include "tools/anonymise/numbers.h"

#include <algorithm>
#include <cctype>

#include "sdk/sdt_protocol.h"

namespace anonymiser {

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string madeUpDigits(const Replacements& replacements, const std::string& kind,
                         const std::string& original) {
    for (std::string salt;; salt += '+') {
        std::mt19937_64 random = replacements.randomFor(kind + salt, original);
        std::string text;
        for (char c : original) {
            text += c >= '0' && c <= '9' ? static_cast<char>('0' + random() % 10) : c;
        }
        if (text != original || !allDigits(original)) {
            return text;
        }
    }
}

std::string madeUpHexDigits(const Replacements& replacements, const std::string& original) {
    std::mt19937_64 random = replacements.randomFor("ic-serial", original);
    std::string text;
    for (char c : original) {
        const bool hex = std::isxdigit(static_cast<unsigned char>(c)) != 0;
        text += hex ? "0123456789ABCDEF"[random() % 16] : c;
    }
    return text == original && !original.empty() ? madeUpHexDigits(replacements, original + "+")
                                                 : text;
}

void replaceCardSerial(const Replacements& replacements, Bytes& info) {
    const std::string serial(info.begin() + sdt::kSerialOffset,
                             info.begin() + sdt::kSerialOffset + sdt::kSerialLength);
    std::mt19937_64 random = replacements.randomFor("serial", serial);
    std::string made;
    while (made.size() < sdt::kSerialLength) {
        made += static_cast<char>(random() % 256);
    }
    std::copy(made.begin(), made.end(), info.begin() + sdt::kSerialOffset);
}

}  // namespace anonymiser

// A recording's bytes as its lines write them, in hexadecimal digits.
#include "tools/anonymise/recorded_bytes.h"

#include <cctype>

namespace anonymiser {

// Checking the length first guarantees that `hex[i + 1]` exists in the loop. An empty text has an
// even length and gives no bytes.
Bytes fromHex(const nlohmann::ordered_json& value, const std::string& where) {
    auto digit = [](char c) {
        const std::string digits = "0123456789abcdef";
        const std::size_t at = digits.find(static_cast<char>(std::tolower(c)));
        return at == std::string::npos ? -1 : static_cast<int>(at);
    };
    if (!value.is_string() || value.get_ref<const std::string&>().size() % 2 != 0) {
        throw Malformed{where + " must be an even number of hexadecimal digits"};
    }
    const std::string& hex = value.get_ref<const std::string&>();
    Bytes bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (digit(hex[i]) < 0 || digit(hex[i + 1]) < 0) {
            throw Malformed{where + ": not a hexadecimal digit in " + hex.substr(i, 2)};
        }
        // The first digit is the high half: "b0" gives 11 * 16 + 0 = 176.
        bytes.push_back(static_cast<unsigned char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    }
    return bytes;
}

// The digits are lower case whatever the recording used, so "B0" read by fromHex comes back as
// "b0". The high half goes first, the order fromHex reads.
std::string toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

}  // namespace anonymiser

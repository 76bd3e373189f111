// Fuzzes the portrait path built from a card's number: it never leaves the folder img, two
// numbers never share it, and only a number whose whole name would not fit keeps none.
//
// Input: the card's number, any bytes; run with -max_len above 1023 to reach the length limit.
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "idcard/portrait_file.h"

using fuzzing::require;

namespace {

bool isLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The number a name stands for: letters and digits as they are, "_XX" the byte 0xXX. Nothing when
// the name breaks that rule.
std::optional<std::string> numberOf(const std::string& name) {
    std::string number;
    for (std::size_t at = 0; at < name.size();) {
        if (isLetterOrDigit(name[at])) {
            number.push_back(name[at++]);
            continue;
        }
        if (name[at] != '_' || at + 3 > name.size()) {
            return std::nullopt;
        }
        const int high = hexDigit(name[at + 1]);
        const int low = hexDigit(name[at + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        number.push_back(static_cast<char>(high * 16 + low));
        at += 3;
    }
    return number;
}

// The length of "img\\P<name>.bmp" with every byte of the number written out whole.
std::size_t wholePathLength(const std::string& number) {
    std::size_t length = 9;
    for (const char c : number) {
        length += isLetterOrDigit(c) ? 1 : 3;
    }
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string number(reinterpret_cast<const char*>(data), size);
    const std::string folder = "img\\";

    const std::optional<std::string> kept = portrait::portraitPath(number);
    if (!kept) {
        require(wholePathLength(number) > portrait::kPathLimit,
                "a number keeps no path only when its whole name does not fit headFileName");
        return 0;
    }
    const std::string& path = *kept;
    require(path.size() <= portrait::kPathLimit, "the path fits headFileName");
    require(path.compare(0, folder.size() + 1, folder + "P") == 0, "inside img, named P...");
    const std::string name = path.substr(folder.size());
    require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos,
            "no separator in the file name");
    require(name.find("..") == std::string::npos, "no \"..\" in the file name");
    const std::size_t dot = name.find('.');
    require(dot != std::string::npos && name.size() - dot == 4 && name.compare(dot, 4, ".bmp") == 0,
            "the name ends in its one dot and .bmp");
    const std::optional<std::string> decoded = numberOf(name.substr(1, dot - 1));
    require(decoded.has_value(),
            "the name holds letters, digits and '_' with two hexadecimal digits only");
    require(*decoded == number, "the name gives its number back: no two numbers share it");
    return 0;
}

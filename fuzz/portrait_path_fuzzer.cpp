// Fuzzes the portrait path built from a card's number: it never leaves the folder img, and two
// numbers never share it.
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
// the name breaks that rule; `cut` allows a "_" or "_X" at its end, where the path was cut.
std::optional<std::string> numberOf(const std::string& name, bool cut) {
    std::string number;
    for (std::size_t at = 0; at < name.size();) {
        if (isLetterOrDigit(name[at])) {
            number.push_back(name[at++]);
            continue;
        }
        if (name[at] != '_') {
            return std::nullopt;
        }
        if (at + 3 > name.size()) {
            return cut ? std::optional<std::string>(number) : std::nullopt;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string number(reinterpret_cast<const char*>(data), size);
    const std::string folder = "img\\";

    const std::string path = portrait::portraitPath(number);

    require(path.size() <= portrait::kPathLimit, "the path fits headFileName");
    require(path.compare(0, folder.size() + 1, folder + "P") == 0, "inside img, named P...");
    const std::string name = path.substr(folder.size());
    require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos,
            "no separator in the file name");
    require(name.find("..") == std::string::npos, "no \"..\" in the file name");
    const std::size_t dot = name.find('.');
    const std::string stem = name.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
    const bool cut = path.size() == portrait::kPathLimit;
    const std::optional<std::string> decoded = numberOf(stem, cut);
    require(decoded.has_value(),
            "the name holds letters, digits and '_' with two hexadecimal digits only");
    require(stem.size() <= 3 * number.size(), "at most three characters per byte of the number");
    if (dot != std::string::npos) {
        require(std::string(".bmp").compare(0, name.size() - dot, name, dot) == 0,
                "only the extension, or the start of it where the path was cut, follows the dot");
    }
    if (path.size() < portrait::kPathLimit) {
        require(dot != std::string::npos && name.size() - dot == 4, "an uncut path ends in .bmp");
        require(*decoded == number, "an uncut name gives its number back: no two numbers share it");
    } else {
        require(number.compare(0, decoded->size(), *decoded) == 0,
                "a cut name gives the start of its number");
    }
    return 0;
}

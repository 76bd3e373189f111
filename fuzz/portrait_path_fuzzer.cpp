// Fuzzes the portrait path built from a card's number: it never leaves the folder img.
//
// Input: the card's number, any bytes; run with -max_len above 1023 to reach the length limit.
#include <cctype>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "idcard/portrait_file.h"

using fuzzing::require;

namespace {

bool isNameCharacter(char c) {
    return c == '_' || std::isalnum(static_cast<unsigned char>(c)) != 0;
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
    require(std::all_of(stem.begin(), stem.end(), isNameCharacter),
            "the name holds ASCII letters, digits and '_' only");
    require(stem.size() <= number.size(), "at most one mark per byte of the number");
    if (dot != std::string::npos) {
        require(std::string(".bmp").compare(0, name.size() - dot, name, dot) == 0,
                "only the extension, or the start of it where the path was cut, follows the dot");
    }
    if (path.size() < portrait::kPathLimit) {
        require(dot != std::string::npos && name.size() - dot == 4, "an uncut path ends in .bmp");
    }
    return 0;
}

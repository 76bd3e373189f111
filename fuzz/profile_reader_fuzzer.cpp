// Fuzzes the host stand-in's configuration reader with any section, key and file.
//
// Input: the section, a line feed, the key, a line feed, then the file's bytes. The file is
// written to a scratch file of this process and read back through zelGetPrivateProfileInt.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "host/host_utils.h"

using fuzzing::require;

namespace {

// Removed when the fuzzer ends its run; a crash leaves it for a look.
struct ScratchFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("idr210-profile-fuzz-" + std::to_string(::getpid()) + ".ini");
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

std::string lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The reader takes names as C strings, so a name holding a zero byte ends there, and looks for
// them without the blanks around them (Ctrl-Z among them), as Windows does.
std::string askedName(const std::string& text) {
    const std::string name(text.c_str());
    const char* const blanks = " \t\n\v\f\r\x1A";
    const std::size_t first = name.find_first_not_of(blanks);
    return first == std::string::npos
               ? std::string()
               : name.substr(first, name.find_last_not_of(blanks) - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile scratch;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t endOfSection = input.find('\n');
    const std::size_t endOfKey =
        endOfSection == std::string::npos ? std::string::npos : input.find('\n', endOfSection + 1);
    if (endOfKey == std::string::npos) {
        return 0;
    }
    const std::string section = input.substr(0, endOfSection);
    const std::string key = input.substr(endOfSection + 1, endOfKey - endOfSection - 1);
    const std::string file = input.substr(endOfKey + 1);
    std::ofstream(scratch.path, std::ios::binary | std::ios::trunc) << file;

    constexpr int kOneDefault = 7;
    constexpr int kOtherDefault = -3;
    const unsigned int one = zelGetPrivateProfileInt(section, key, kOneDefault, scratch.path);
    const unsigned int other = zelGetPrivateProfileInt(section, key, kOtherDefault, scratch.path);

    const bool bothDefaults = one == static_cast<unsigned int>(kOneDefault) &&
                              other == static_cast<unsigned int>(kOtherDefault);
    require(bothDefaults || one == other, "a value is found whatever the default, or not at all");
    if (lowered(file).find(lowered(askedName(key))) == std::string::npos) {
        require(bothDefaults, "a key the file does not hold gives the default");
    }
    require(zelGetPrivateProfileInt(section, key, kOneDefault, scratch.path) == one,
            "the same file gives the same answer");
    return 0;
}

// The integer of an INI file's value on POSIX systems, read by the rules of Windows' profile
// reader.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "host/framework/profile_int.h"

namespace {

// Windows reads the value into a buffer of 30 characters, its terminator included.
constexpr std::size_t kValueRoom = 29;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The blanks Windows trims off lines, names and values: the C blanks and Ctrl-Z, the old mark
// of a file's end.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1A';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Windows keeps names and values as C strings: a zero byte ends them.
std::string_view upToZero(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view fileName, std::string_view asked) {
    fileName = upToZero(fileName);
    return fileName.size() == asked.size() &&
           std::equal(fileName.begin(), fileName.end(), asked.begin(),
                      [](char a, char b) { return lowered(a) == lowered(b); });
}

// The value of `key` in the first section named `section`, or nothing when the section or the key
// is missing or the key has no '='. Windows looks in the first section of a name only, and a
// line starting with ';' is a key like any other.
std::optional<std::string_view> valueIn(std::string_view text, std::string_view section,
                                        std::string_view key) {
    // Lines before the first section belong to a nameless one.
    bool inSection = section.empty();
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) {
            continue;
        }
        const std::size_t close = line.front() == '[' ? line.rfind(']') : std::string_view::npos;
        if (close != std::string_view::npos) {
            if (inSection) {
                return std::nullopt;
            }
            inSection = sameName(trimmed(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!sameName(trimmed(line.substr(0, equals)), key)) {
            continue;
        }
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        return trimmed(line.substr(equals + 1));
    }
    return std::nullopt;
}

// The value as it lands in Windows' buffer: matching quotes around it taken off, cut to the
// room. A closing quote is taken off only with the value it closes fitting the room and one
// character more, as Windows does.
std::string asRead(std::string_view value) {
    value = upToZero(value);
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    if (quoted) {
        value.remove_prefix(1);
    }
    std::string text(value.substr(0, kValueRoom));
    if (quoted && value.size() <= kValueRoom + 1) {
        text.pop_back();
    }
    return text;
}

int digitOf(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return -1;
}

// Windows' number reading: control bytes and blanks skipped, a sign, a prefix 0x, 0o or 0b for
// hexadecimal, octal or binary, then digits up to the first that does not belong; the sum wraps
// at 32 bits. No digit gives 0.
unsigned int numberIn(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ') {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    int base = 10;
    if (text.size() - at >= 2 && text[at] == '0') {
        const char prefix = text[at + 1];
        base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
        at += base == 10 ? 0 : 2;
    }
    std::uint32_t total = 0;
    for (; at < text.size(); ++at) {
        const int digit = digitOf(text[at]);
        if (digit < 0 || digit >= base) {
            break;
        }
        total = total * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    return negative ? 0u - total : total;
}

}  // namespace

namespace hoststandin {

unsigned int profileInt(const std::string& section, const std::string& key, int defaultValue,
                        const std::string& file) {
    const auto fallback = static_cast<unsigned int>(defaultValue);
    std::string path = file;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::error_code error;
    // Anything but a file (a folder, a pipe) reads as missing rather than blocking or failing.
    if (!std::filesystem::is_regular_file(path, error)) {
        return fallback;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string_view text = content;
    // Windows reads a file that starts with UTF-8's byte order mark without it.
    if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
        text.remove_prefix(kUtf8Mark.size());
    }
    const std::optional<std::string_view> value =
        valueIn(text, trimmed(upToZero(section)), trimmed(upToZero(key)));
    const std::string read = value ? asRead(*value) : std::string();
    return read.empty() ? fallback : numberIn(read);
}

}  // namespace hoststandin

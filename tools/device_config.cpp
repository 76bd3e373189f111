// The device configuration file's values that hold no number.
#include "tools/device_config.h"

#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

// The range from '\t' to '\r' takes in the line breaks, so the '\r' that a CRLF line keeps in
// binary mode is trimmed too.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The result points into the caller's text and holds only while that text is unchanged.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Matching quotes around a value are not part of it.
std::string_view unquoted(std::string_view value) {
    // The size check keeps a lone quote from serving as both its opening and its closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// "-12abc" passes, "+" and "COM3" do not. The unsigned cast keeps bytes from 0x80 up, negative
// where char is signed, from counting as blanks.
bool holdsNumber(std::string_view value) {
    std::size_t at = 0;
    while (at < value.size() && static_cast<unsigned char>(value[at]) <= ' ') {
        ++at;
    }
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
        ++at;
    }
    return at < value.size() && value[at] >= '0' && value[at] <= '9';
}

}  // namespace

std::vector<std::string> valuesWithoutNumber(const std::string& path) {
    std::vector<std::string> found;
    std::error_code error;
    const std::filesystem::path file8 = std::filesystem::u8path(path);
    if (!std::filesystem::is_regular_file(file8, error)) {
        return found;
    }
    std::ifstream file(file8, std::ios::binary);
    std::string section;
    std::string line;
    while (std::getline(file, line)) {
        const std::string_view text = trimmed(line);
        if (text.empty() || text.front() == ';' || text.front() == '#') {
            continue;
        }
        // The last ']' closes the name, so "[a]b]" gives "a]b"; a '[' line without one is taken as
        // a key line.
        const std::size_t close = text.front() == '[' ? text.rfind(']') : std::string_view::npos;
        if (close != std::string_view::npos) {
            // Copied, since the next getline overwrites the line that the view points into.
            section = std::string(trimmed(text.substr(1, close - 1)));
            continue;
        }
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // Trimmed before unquoting, so blanks inside the quotes stay: `" 5"` becomes ` 5`, which
        // still holds a number.
        const std::string_view value = unquoted(trimmed(text.substr(equals + 1)));
        if (!value.empty() && !holdsNumber(value)) {
            found.push_back("[" + section + "] " + std::string(trimmed(text.substr(0, equals))) +
                            " = " + std::string(value));
        }
    }
    return found;
}

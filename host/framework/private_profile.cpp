// The host's configuration reader: integers from INI files, as the Windows profile reader gives.
#include <ini.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include "host/host_utils.h"
#include "journal/call_journal.h"

namespace {

struct Lookup {
    const std::string& section;
    const std::string& key;
    bool found;
    std::string value;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

int handleEntry(void* user, const char* section, const char* name, const char* value) {
    Lookup& lookup = *static_cast<Lookup*>(user);
    // The first occurrence wins, as on Windows; inih reports all of them. A name without a value
    // (reported only when inih is set to allow it) is no key on Windows.
    if (value != nullptr && !lookup.found && strcasecmp(section, lookup.section.c_str()) == 0 &&
        strcasecmp(name, lookup.key.c_str()) == 0) {
        lookup.found = true;
        lookup.value = value;
    }
    return 1;
}

// Hands inih one line at a time the way Windows reads it: blanks before a key do not make the
// line a continuation of the previous value, and the tail of a line longer than inih's buffer
// is dropped rather than read as a line of its own.
char* readLine(char* buffer, int size, void* stream) {
    std::FILE* file = static_cast<std::FILE*>(stream);
    int c = std::getc(file);
    if (c == EOF || size < 1) {
        return nullptr;
    }
    while (c != EOF && isBlank(static_cast<char>(c))) {
        c = std::getc(file);
    }
    int length = 0;
    for (; c != EOF && c != '\n'; c = std::getc(file)) {
        if (length < size - 1) {
            buffer[length++] = static_cast<char>(c);
        }
    }
    buffer[length] = '\0';
    return buffer;
}

// The value's leading integer; values beyond the 32-bit signed range are clamped to it.
std::optional<std::int32_t> leadingInteger(const std::string& value) {
    std::size_t at = 0;
    while (at < value.size() && isBlank(value[at])) {
        ++at;
    }
    bool negative = false;
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
        negative = value[at] == '-';
        ++at;
    }
    constexpr std::int64_t kBeyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    bool digits = false;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        digits = true;
        magnitude = std::min(kBeyond, magnitude * 10 + (value[at] - '0'));
    }
    if (!digits) {
        return std::nullopt;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(signedValue, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

std::optional<std::string> valueOf(const std::string& section, const std::string& key,
                                   const std::string& file) {
    std::string path = file;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::error_code error;
    // Anything but a file (a folder, a pipe) reads as missing rather than blocking or failing.
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(path.c_str(), "rb"),
                                                                 &std::fclose);
    if (!stream) {
        return std::nullopt;
    }
    Lookup lookup{section, key, false, std::string()};
    ini_parse_stream(&readLine, stream.get(), &handleEntry, &lookup);
    if (!lookup.found) {
        return std::nullopt;
    }
    return lookup.value;
}

}  // namespace

unsigned int zelGetPrivateProfileInt(const std::string& section, const std::string& key,
                                     int defaultValue, const std::string& file) {
    calljournal::call("zelGetPrivateProfileInt", section, key, defaultValue, file);
    const std::optional<std::string> value = valueOf(section, key, file);
    const std::optional<std::int32_t> number =
        value ? leadingInteger(*value) : std::optional<std::int32_t>();
    return static_cast<unsigned int>(number ? *number : defaultValue);
}

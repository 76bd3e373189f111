// The text of an INI file's value on POSIX systems, read with inih the way Windows reads it.
#include <ini.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/framework/profile_text.h"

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

}  // namespace

namespace hoststandin {

std::string profileText(const std::string& section, const std::string& key,
                        const std::string& file) {
    std::string path = file;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::error_code error;
    // Anything but a file (a folder, a pipe) reads as missing rather than blocking or failing.
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::string();
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(path.c_str(), "rb"),
                                                                 &std::fclose);
    if (!stream) {
        return std::string();
    }
    Lookup lookup{section, key, false, std::string()};
    ini_parse_stream(&readLine, stream.get(), &handleEntry, &lookup);
    return lookup.value;
}

}  // namespace hoststandin

// The host's utilities: localisation, configuration, files, message boxes and strings.
#pragma once

#include <string>

#include "host/host_api.h"

// 936 is simplified Chinese (GBK); any other code asks the host for a translation.
extern HOST_API int g_systemLanguageCode;
// Nonzero: every text goes through translateCode, also on a 936 system.
extern HOST_API int g_enableTranslate;

// The host's translation of `text`, looked up by the source unit's key and the text's line.
HOST_API std::string translateCode(const std::string& unit, int line, const std::string& text);

// The integer value of `key` in `section` of an INI file, as Windows' GetPrivateProfileInt
// answers it: names compare case-insensitively, the value's leading integer counts (decimal, or
// hexadecimal after 0x), a negative value comes back as its 32-bit pattern, a value that holds no
// number gives 0; a missing file, section or key, or an empty value, gives `defaultValue`.
HOST_API unsigned int zelGetPrivateProfileInt(const std::string& section, const std::string& key,
                                              int defaultValue, const std::string& file);

// Moves a file; with `replace` an existing target is replaced. Answers below 0 on failure.
HOST_API int zelMoveFile(const std::string& from, const std::string& to, bool replace);

// A notice; the answer is the button pressed.
HOST_API int AllMessageBox(const std::string& text, int style, int owner);
// A question of `kind` with the button set `buttons`; the answer is the button pressed.
HOST_API int AllMessageBox(int kind, const std::string& text, int buttons, int owner);

// The blanks QdString::Trim takes off by default: space, tab, CR and LF.
extern HOST_API const char USELESS[];

class HOST_API QdString {
public:
    // printf-style formatting into a new string.
    static std::string Format(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;
    // `text` without the characters of `set` at either end; the set is taken byte by byte, so
    // it must hold ASCII characters only (a GBK character is never cut in half by them).
    static std::string Trim(const std::string& text, const std::string& set);
};

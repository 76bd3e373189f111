// Declaration-only copy of the host's utilities: localisation, configuration, files, message boxes
// and strings.
#pragma once

#include <string>

// Supplies the two language settings, plain globals that the tests write directly between calls,
// and the translation call that gets a unit key, a line and the source text.
extern int g_systemLanguageCode;
extern int g_enableTranslate;

std::string translateCode(const std::string& unit, int line, const std::string& text);

unsigned int zelGetPrivateProfileInt(const std::string& section, const std::string& key,
                                     int defaultValue, const std::string& file);

int zelMoveFile(const std::string& from, const std::string& to, bool replace);

int AllMessageBox(const std::string& text, int style, int owner);
int AllMessageBox(int kind, const std::string& text, int buttons, int owner);

extern const char USELESS[];

class QdString {
public:
    // Arguments pass through C varargs unchecked, so a string goes in as a char pointer, not as a
    // std::string object.
    static std::string Format(const char* format, ...);
    static std::string Trim(const std::string& text, const std::string& set);
};

// The symbols a library exports, read from its file the way the platform's loader sees them.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The demangled names of the symbols `library` exports; empty when they cannot be read.
std::vector<std::string> exportedSymbols(const std::string& library);

// The exported symbols bound as GNU unique, which would keep the library loaded after its last
// unload; nothing where the file format has no such binding.
std::optional<std::vector<std::string>> uniqueSymbols(const std::string& library);

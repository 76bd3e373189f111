// The symbols an ELF library exports: its dynamic symbol table, as nm reads it.
#include <cstdio>
#include <memory>

#include "tests/module/export_table.h"

namespace {

// Each line nm writes for the library, without its line end.
std::vector<std::string> nmLines(const std::string& options, const std::string& library) {
    const std::string command = std::string(NM_PROGRAM) + " " + options + " '" + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> lines;
    if (!pipe) {
        return lines;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        lines.push_back(text);
    }
    return lines;
}

}  // namespace

std::vector<std::string> exportedSymbols(const std::string& library) {
    std::vector<std::string> names;
    for (const std::string& line : nmLines("-D --defined-only -C", library)) {
        // "<address> <type> <name>"
        const std::size_t type = line.find(' ');
        if (type == std::string::npos || type + 3 > line.size()) {
            continue;
        }
        names.push_back(line.substr(type + 3));
    }
    return names;
}

std::optional<std::vector<std::string>> uniqueSymbols(const std::string& library) {
    std::vector<std::string> unique;
    for (const std::string& line : nmLines("-D", library)) {
        if (line.find(" u ") != std::string::npos) {
            unique.push_back(line);
        }
    }
    return unique;
}

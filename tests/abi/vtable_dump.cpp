// Runs clang on the layout unit and reads the tables out of its layout dump.
#include "tests/abi/vtable_dump.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>

namespace {

// "  12 | int CCardAccessor_IDR210::beep(int)"
const std::regex kRow(R"(^\s+\d+ \| (.+)$)");
// The rows of a table that hold no function: the offsets and the type information.
const std::regex kNoFunction(R"(^(vbase_offset|vcall_offset|offset_to_top) \(-?\d+\)$|^\w+ RTTI$)");

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The function a row of a table holds, or nothing.
bool functionRow(const std::string& line, std::string& function) {
    std::smatch match;
    if (!std::regex_match(line, match, kRow) || std::regex_match(match[1].str(), kNoFunction)) {
        return false;
    }
    function = match[1];
    return true;
}

// Itanium: the whole group of tables under "Vtable for 'C' (53 entries).", up to a blank line.
// Each table names its sub-objects in "-- (B, 28) vtable address --" lines before its functions.
std::vector<VirtualTable> itaniumTables(const std::vector<std::string>& lines,
                                        const std::string& completeClass) {
    const std::string header = "Vtable for '" + completeClass + "' (";
    const std::regex addressPoint(R"(^\s+-- \((\w+), -?\d+\) vtable address --$)");
    std::vector<VirtualTable> tables;
    auto line = std::find_if(lines.begin(), lines.end(), [&header](const std::string& text) {
        return text.rfind(header, 0) == 0;
    });
    if (line == lines.end()) {
        return tables;
    }
    for (++line; line != lines.end() && !line->empty(); ++line) {
        std::smatch match;
        std::string function;
        if (std::regex_match(*line, match, addressPoint)) {
            if (tables.empty() || !tables.back().entries.empty()) {
                tables.emplace_back();
            }
            tables.back().subobjects.push_back(match[1]);
        } else if (functionRow(*line, function) && !tables.empty()) {
            tables.back().entries.push_back(function);
        }
    }
    return tables;
}

// Microsoft: one "VFTable for 'A' in 'B' in 'C' (8 entries)." per table, up to a blank line,
// named by the sub-objects from the one that holds the table's pointer out to the complete class.
std::vector<VirtualTable> microsoftTables(const std::vector<std::string>& lines,
                                          const std::string& completeClass) {
    const std::regex header(R"(^VFTable for (.+) \(\d+ entr(y|ies)\)\.$)");
    const std::regex quoted(R"('(\w+)')");
    std::vector<VirtualTable> tables;
    bool inside = false;
    for (const std::string& line : lines) {
        std::smatch match;
        std::string function;
        if (std::regex_match(line, match, header)) {
            const std::string path = match[1];
            VirtualTable table;
            for (std::sregex_iterator name(path.begin(), path.end(), quoted), end; name != end;
                 ++name) {
                table.subobjects.push_back((*name)[1]);
            }
            inside = !table.subobjects.empty() && table.subobjects.back() == completeClass;
            if (inside) {
                tables.push_back(table);
            }
        } else if (line.empty()) {
            inside = false;
        } else if (inside && functionRow(line, function)) {
            tables.back().entries.push_back(function);
        }
    }
    return tables;
}

}  // namespace

LayoutDump dumpLayouts(const std::string& target) {
    const std::string source = LAYOUT_SOURCE_DIR;
    const std::string command = "'" + std::string(CLANGXX_PROGRAM) + "' --target=" + target +
                                " -std=c++17 -nostdinc -isystem '" + source +
                                "/tests/abi/standins' -I '" + source +
                                "' -Xclang -fdump-vtable-layouts -S -o /dev/null '" + source +
                                "/tests/abi/layout_unit.cpp'";
    LayoutDump dump;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return dump;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        dump.text.append(buffer, got);
    }
    const int status = pclose(pipe.release());
    dump.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return dump;
}

std::vector<VirtualTable> tablesOf(const std::string& dump, Abi abi,
                                   const std::string& completeClass) {
    const std::vector<std::string> lines = linesOf(dump);
    return abi == Abi::Itanium ? itaniumTables(lines, completeClass)
                               : microsoftTables(lines, completeClass);
}

// Microsoft's dump names a sub-object in the tables of its virtual bases too ('IAny' in
// 'IFunction' in 'ItfCardReaderUID' in 'ItfCardReaderIC'): its own table names the fewest.
const VirtualTable* tableSeenAs(const std::vector<VirtualTable>& tables,
                                const std::string& subobject) {
    const VirtualTable* seen = nullptr;
    for (const VirtualTable& table : tables) {
        const bool names = std::find(table.subobjects.begin(), table.subobjects.end(), subobject) !=
                           table.subobjects.end();
        if (names && (seen == nullptr || table.subobjects.size() < seen->subobjects.size())) {
            seen = &table;
        }
    }
    return seen;
}

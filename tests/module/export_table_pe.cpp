// The symbols a Windows DLL exports: the names of its PE export directory.
#include <cxxabi.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "tests/module/export_table.h"

namespace {

// A bare DLL name is looked up beside the program, as LoadLibrary does first.
std::filesystem::path libraryFile(const std::string& library) {
    const std::filesystem::path path(library);
    if (path.has_parent_path()) {
        return path;
    }
    char program[MAX_PATH];
    // A null module handle means the running program; the returned length excludes the terminating
    // zero, so it fits the string constructor.
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    return std::filesystem::path(std::string(program, length)).parent_path() / path;
}

// Holds the whole file in memory and checks reads against its size. A file that cannot be opened
// leaves no bytes, so the first readAt fails and no separate open error is needed.
class PeFile {
public:
    explicit PeFile(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    template <typename T>
    bool readAt(std::size_t offset, T& value) const {
        // The offset is compared first so that the unsigned subtraction cannot wrap. In a 100-byte
        // file a DWORD at offset 98 is refused, as only 2 bytes remain.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
            return false;
        }
        // Copied rather than cast, because a file offset need not be aligned for T.
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return true;
    }

    // The file offset of a relative virtual address, through the section that holds it.
    std::optional<std::size_t> offsetOf(DWORD rva,
                                        const std::vector<IMAGE_SECTION_HEADER>& sections) const {
        for (const IMAGE_SECTION_HEADER& section : sections) {
            // Either size may be the larger: raw data is padded to the file alignment, while a
            // section's zero-filled tail has no bytes in the file. An offset in such a tail may
            // lie past the data, so readers still check bounds.
            const DWORD size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
                // With a section at address 0x3000 whose data starts at 0x1200 in the file,
                // address 0x3010 gives 0x10 + 0x1200 = 0x1210.
                return std::size_t{rva - section.VirtualAddress + section.PointerToRawData};
            }
        }
        return std::nullopt;
    }

    std::string textAt(std::size_t offset) const {
        if (offset >= bytes_.size()) {
            return std::string();
        }
        const char* start = bytes_.data() + offset;
        // The length is capped at the end of the file, for a name without a terminating zero.
        return std::string(start, strnlen(start, bytes_.size() - offset));
    }

private:
    std::string bytes_;
};

std::string demangled(const std::string& name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    // A name that does not demangle, as a C function's, is kept as it stands.
    if (status != 0 || text == nullptr) {
        return name;
    }
    std::string result(text);
    std::free(text);
    return result;
}

}  // namespace

// Walks from the DOS header to the NT headers, the section table and the export directory, then
// through its name table. A broken step before the names gives an empty list.
std::vector<std::string> exportedSymbols(const std::string& library) {
    const PeFile pe(libraryFile(library));
    std::vector<std::string> names;
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS32 nt{};
    // The order matters: e_lfanew is used only after the DOS signature matched, and the export
    // entry exists only if the directory count exceeds its index.
    if (!pe.readAt(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !pe.readAt(static_cast<std::size_t>(dos.e_lfanew), nt) ||
        nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) {
        return names;
    }
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    // The optional header's size is taken from the file, since the sections follow it directly:
    // 0x80 + 24 + 224 gives 0x178.
    const std::size_t sectionTable = static_cast<std::size_t>(dos.e_lfanew) +
                                     offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                                     nt.FileHeader.SizeOfOptionalHeader;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!pe.readAt(sectionTable + i * sizeof(IMAGE_SECTION_HEADER), sections[i])) {
            return names;
        }
    }
    const DWORD directoryRva =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
    const std::optional<std::size_t> directoryAt = pe.offsetOf(directoryRva, sections);
    IMAGE_EXPORT_DIRECTORY directory{};
    if (directoryRva == 0 || !directoryAt || !pe.readAt(*directoryAt, directory)) {
        return names;
    }
    const std::optional<std::size_t> nameTable = pe.offsetOf(directory.AddressOfNames, sections);
    // Each table entry is itself an address to be mapped to its text. A truncated table ends the
    // list early; an address in no section skips that name.
    for (DWORD i = 0; nameTable && i < directory.NumberOfNames; ++i) {
        DWORD nameRva = 0;
        if (!pe.readAt(*nameTable + i * sizeof(DWORD), nameRva)) {
            break;
        }
        if (const std::optional<std::size_t> nameAt = pe.offsetOf(nameRva, sections)) {
            names.push_back(demangled(pe.textAt(*nameAt)));
        }
    }
    return names;
}

std::optional<std::vector<std::string>> uniqueSymbols(const std::string&) {
    return std::nullopt;
}

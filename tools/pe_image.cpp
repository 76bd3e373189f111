// The machine and the imported DLLs of a PE file, every offset checked against the file's size.
#include "tools/pe_image.h"

namespace {

constexpr std::size_t kMaxImports = 256;
constexpr std::size_t kMaxNameLength = 260;

class Bytes {
public:
    explicit Bytes(const std::string& bytes) : bytes_(bytes) {}

    bool has(std::uint64_t offset, std::uint64_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    // Little-endian values; 0 when out of bounds, which has() is asked before.
    std::uint32_t u16(std::uint64_t offset) const { return value(offset, 2); }
    std::uint32_t u32(std::uint64_t offset) const { return value(offset, 4); }
    // The NUL-terminated text at `offset`; none when it has no end within the bounds.
    std::optional<std::string> text(std::uint64_t offset) const {
        for (std::uint64_t end = offset; has(end, 1) && end - offset <= kMaxNameLength; ++end) {
            if (bytes_[end] == '\0') {
                return bytes_.substr(offset, end - offset);
            }
        }
        return std::nullopt;
    }

private:
    std::uint32_t value(std::uint64_t offset, int size) const {
        if (!has(offset, static_cast<std::uint64_t>(size))) {
            return 0;
        }
        std::uint32_t result = 0;
        for (int i = size - 1; i >= 0; --i) {
            result = (result << 8) | static_cast<unsigned char>(bytes_[offset + i]);
        }
        return result;
    }

    const std::string& bytes_;
};

struct Section {
    std::uint32_t address;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

// Where the file holds the byte of `rva`: in a section's raw data (what lies past it in memory
// only is zeros the file does not hold).
std::optional<std::uint64_t> fileOffset(const std::vector<Section>& sections, std::uint32_t rva) {
    for (const Section& section : sections) {
        if (rva >= section.address && rva - section.address < section.rawSize) {
            return static_cast<std::uint64_t>(section.rawOffset) + (rva - section.address);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<PeImage> readPeImage(const std::string& file) {
    const Bytes bytes(file);
    if (!bytes.has(0, 0x40) || file.compare(0, 2, "MZ") != 0) {
        return std::nullopt;
    }
    const std::uint64_t header = bytes.u32(0x3C);
    if (!bytes.has(header, 24) || file.compare(header, 4, std::string("PE\0\0", 4)) != 0) {
        return std::nullopt;
    }
    PeImage image;
    image.machine = static_cast<std::uint16_t>(bytes.u16(header + 4));
    const std::uint32_t sectionCount = bytes.u16(header + 6);
    const std::uint64_t optional = header + 24;
    const std::uint32_t optionalSize = bytes.u16(header + 20);
    const std::uint32_t magic = bytes.u16(optional);
    // The import directory is the second of the data directories, which begin at 96 (PE32) or
    // 112 (PE32+) bytes into the optional header, after their count.
    const std::uint64_t directories = optional + (magic == 0x20b ? 112 : 96);
    if ((magic != 0x10b && magic != 0x20b) || bytes.u32(directories - 4) < 2 ||
        directories + 16 > optional + optionalSize || !bytes.has(directories, 16)) {
        return image;
    }
    const std::uint32_t importRva = bytes.u32(directories + 8);
    std::vector<Section> sections;
    const std::uint64_t table = optional + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount && bytes.has(table + i * 40ULL, 40); ++i) {
        const std::uint64_t at = table + i * 40ULL;
        sections.push_back({bytes.u32(at + 12), bytes.u32(at + 16), bytes.u32(at + 20)});
    }
    const std::optional<std::uint64_t> imports = fileOffset(sections, importRva);
    for (std::size_t i = 0; importRva != 0 && imports && i < kMaxImports; ++i) {
        const std::uint64_t descriptor = *imports + i * 20;
        if (!bytes.has(descriptor, 20)) {
            break;
        }
        const std::uint32_t nameRva = bytes.u32(descriptor + 12);
        if (nameRva == 0) {
            break;
        }
        const std::optional<std::uint64_t> nameAt = fileOffset(sections, nameRva);
        const std::optional<std::string> name = nameAt ? bytes.text(*nameAt) : std::nullopt;
        if (!name) {
            break;
        }
        image.imports.push_back(*name);
    }
    return image;
}

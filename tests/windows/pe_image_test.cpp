// What readPeImage takes from a DLL's bytes: its machine and imported DLLs, and nothing read
// outside the file, whatever its headers claim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/pe_image.h"

#if defined(_WIN32)
#include <filesystem>
#include <fstream>
#include <iterator>
#endif

namespace {

// Builds small PE files in memory and compares what readPeImage takes from them with the expected
// machine and DLL names. peFile lays the headers, section table and import section out as a Layout
// says, with put writing each number little-endian and growing the bytes when needed. Rows of
// kCases use such a file as it is, cut it short or overwrite single fields, and one parameterised
// test runs them all. The patches use fixed offsets, such as kOptional + 224 for the section
// table, so they hit the right field only while peFile keeps its default layout.
void put(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    if (bytes.size() < at + size) {
        bytes.resize(at + size, '\0');
    }
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

constexpr std::size_t kHeader = 0x40;
// The signature's 4 bytes and the file header's 20 come before the optional header, which so
// starts at 64 + 24 = 88.
constexpr std::size_t kOptional = kHeader + 24;
constexpr std::uint32_t kSectionAddress = 0x1000;
// The headers must end at or before this offset, since peFile appends the section to them. With a
// 224-byte optional header the table starts at 88 + 224 = 312, so five entries of 40 bytes fit
// below 512.
constexpr std::size_t kSectionOffset = 0x200;

// How peFile lays a PE file out; each default is what a linker writes.
struct Layout {
    std::uint16_t machine = kMachineI386;
    std::vector<std::string> imports;
    bool plus = false;
    // The optional header's size; 0: the whole of it with 16 data directories.
    std::uint32_t optionalSize = 0;
    std::uint32_t directoryCount = 16;
    // The sections the file header counts, and the ones in its table: an empty one first when
    // two, the imports' one last.
    std::uint32_t sectionCount = 1;
    std::uint32_t sectionsInTable = 1;
    // The imports' section's raw size; 0: all of its bytes.
    std::uint32_t rawSize = 0;
};

// A PE file whose last section holds the import directory, its descriptors and names; the fields
// beside the ones read hold what a linker puts there, so that a read of a byte too many shows.
std::string peFile(const Layout& layout) {
    std::string bytes(kSectionOffset, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put(bytes, 0x3C, kHeader, 4);
    bytes.replace(kHeader, 4, std::string("PE\0\0", 4));
    put(bytes, kHeader + 4, layout.machine, 2);
    put(bytes, kHeader + 6, layout.sectionCount, 2);
    put(bytes, kHeader + 8, 0x65A1B2C3, 4);  // the time stamp
    const std::uint32_t optionalSize =
        layout.optionalSize != 0 ? layout.optionalSize : (layout.plus ? 240 : 224);
    put(bytes, kHeader + 20, optionalSize, 2);
    put(bytes, kHeader + 22, 0x2102, 2);  // a 32-bit DLL
    put(bytes, kOptional, layout.plus ? 0x20b : 0x10b, 2);
    put(bytes, kOptional + 2, 0x0226, 2);  // the linker's version
    const std::size_t directories = kOptional + (layout.plus ? 112 : 96);
    put(bytes, directories - 4, layout.directoryCount, 4);
    // The imports lie in the last section: with two in the table the directory is at 0x1000 +
    // 0x1000 = 0x2000.
    const std::uint32_t importRva = kSectionAddress + 0x1000 * (layout.sectionsInTable - 1);
    const auto count = static_cast<std::uint32_t>(layout.imports.size());
    put(bytes, directories + 8, importRva, 4);
    put(bytes, directories + 12, 20 * (count + 1), 4);
    // One 20-byte descriptor per import and a zero one that ends the list; with two imports the
    // names start at byte 60.
    std::string section(20 * (count + 1), '\0');
    for (std::uint32_t i = 0; i < count; ++i) {
        // The section's size before the name is appended is the name's offset: 60 and 71 for kTwo,
        // so RVAs 0x103C and 0x1047.
        put(section, 20 * i + 12, importRva + static_cast<std::uint32_t>(section.size()), 4);
        section += layout.imports[i] + '\0';
    }
    const std::size_t table = kOptional + optionalSize;
    for (std::uint32_t i = 0; i < layout.sectionsInTable; ++i) {
        const std::size_t at = table + 40 * i;
        const bool last = i + 1 == layout.sectionsInTable;
        const auto size = static_cast<std::uint32_t>(last ? section.size() : 0x10);
        put(bytes, at, 0x7461642E, 4);  // ".dat"
        put(bytes, at + 8, size, 4);
        put(bytes, at + 12, kSectionAddress + 0x1000 * i, 4);
        put(bytes, at + 16, last && layout.rawSize != 0 ? layout.rawSize : size, 4);
        // An earlier section points to 0x600, past the end of a file with kTwo's imports, which is
        // 0x254 bytes long.
        put(bytes, at + 20, static_cast<std::uint32_t>(kSectionOffset + (last ? 0 : 0x400)), 4);
        put(bytes, at + 36, 0x40000040, 4);  // initialised, readable data
    }
    return bytes + section;
}

std::string peFile(std::uint16_t machine, const std::vector<std::string>& imports,
                   bool plus = false) {
    Layout layout;
    layout.machine = machine;
    layout.imports = imports;
    layout.plus = plus;
    return peFile(layout);
}

const std::vector<std::string> kTwo{"sdtapi.dll", "KERNEL32.dll"};

// The two imports in a section at address 0, `shift` bytes into it, where the import directory
// says: a zero RVA then names a place in the file.
std::string importsAtAddressZero(std::uint32_t shift) {
    std::string bytes = peFile(kMachineI386, kTwo);
    std::string section = std::string(shift, '\0') + bytes.substr(kSectionOffset);
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::size_t at = shift + 20 * i + 12;
        std::uint32_t name = 0;
        for (int b = 3; b >= 0; --b) {
            name = (name << 8) | static_cast<unsigned char>(section[at + b]);
        }
        // Counted from address 0 and moved by the padding, the first name's RVA 0x103C becomes
        // 0x3C + 16 = 0x4C for a shift of 16.
        put(section, at, name - kSectionAddress + shift, 4);
    }
    bytes.resize(kSectionOffset);
    bytes += section;
    const std::size_t table = kOptional + 224;
    // The virtual and raw sizes must both take in the padding, 84 + 16 = 100 bytes for a shift of
    // 16, or the last name would fall outside the section.
    put(bytes, table + 8, static_cast<std::uint32_t>(section.size()), 4);
    put(bytes, table + 12, 0, 4);
    put(bytes, table + 16, static_cast<std::uint32_t>(section.size()), 4);
    put(bytes, kOptional + 96 + 8, shift, 4);
    return bytes;
}

// `bytes` is a function, so a row's file is built only when its test calls it. `machine` and
// `imports` are compared only when `isPe` is true; the other rows leave them zero and empty.
struct PeCase {
    const char* name;
    std::function<std::string()> bytes;
    bool isPe;
    std::uint16_t machine;
    std::vector<std::string> imports;
};

void PrintTo(const PeCase& row, std::ostream* out) {
    *out << row.name;
}

std::vector<std::string> manyNames(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back("lib" + std::to_string(i) + ".dll");
    }
    return names;
}

// A row with `isPe` true and no imports expects the machine to be reported although the import
// list cannot be reached. The rows copy kTwo while they are initialised, so kTwo must stay defined
// above them. Each name becomes part of a test's name and must be unique, of letters, digits and
// underscores.
const PeCase kCases[] = {
    {"TwoImports", [] { return peFile(kMachineI386, kTwo); }, true, kMachineI386, kTwo},
    {"SixtyFourBits", [] { return peFile(0x8664, kTwo, true); }, true, 0x8664, kTwo},
    {"NoImports", [] { return peFile(kMachineI386, {}); }, true, kMachineI386, {}},
    {"TextFile", [] { return std::string(100, 'x'); }, false, 0, {}},
    {"ShorterThanItsDosHeader", [] { return std::string("MZ"); }, false, 0, {}},
    {"HeaderOffsetPastTheEnd",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         // So near the top of 32 bits that a bounds check in 32-bit arithmetic would wrap:
         // 0xFFFFFFF0 + 24 gives 8, which is inside the file.
         put(bytes, 0x3C, 0xFFFFFFF0, 4);
         return bytes;
     },
     false,
     0,
     {}},
    {"NoPeSignature",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         bytes[kHeader + 2] = 'X';
         return bytes;
     },
     false,
     0,
     {}},
    {"CutInsideTheSectionTable",
     [] { return peFile(kMachineI386, kTwo).substr(0, kOptional + 224 + 20); },
     true,
     kMachineI386,
     {}},
    {"UnknownOptionalHeader",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         // Neither 0x10b nor 0x20b, so the place of the data directories is unknown; the machine
         // comes from the file header before it and still counts.
         put(bytes, kOptional, 0x107, 2);
         return bytes;
     },
     true,
     kMachineI386,
     {}},
    {"OneDataDirectoryOnly",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         // The count of data directories is the 4 bytes before the first one. The imports are the
         // second directory, so a count of 1 leaves them out though their bytes are still there.
         put(bytes, kOptional + 92, 1, 4);
         return bytes;
     },
     true,
     kMachineI386,
     {}},
    {"ImportsInNoSection",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         // The only section covers 0x1000 up to 0x1054.
         put(bytes, kOptional + 96 + 8, 0x9000, 4);
         return bytes;
     },
     true,
     kMachineI386,
     {}},
    {"SectionClaimsBytesPastTheEnd",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         put(bytes, kOptional + 224 + 16, 0x10000, 4);
         // The last name takes 13 bytes with its zero, so the cut leaves only its "K". The
         // section's claim of 0x10000 bytes must not lead the reader past that, and the first name
         // stays valid.
         return bytes.substr(0, bytes.size() - 12);
     },
     true,
     kMachineI386,
     {"sdtapi.dll"}},
    {"NameWithoutItsEnd",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         // Only the last name's closing zero is missing; a name that runs to the end of the file
         // is not reported.
         return bytes.substr(0, bytes.size() - 1);
     },
     true,
     kMachineI386,
     {"sdtapi.dll"}},
    {"NameOutsideTheSection",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         // The first descriptor's name now lies below the section's start at 0x1000. The second is
         // intact, yet none is expected: the list ends at the first name that cannot be read.
         put(bytes, kSectionOffset + 12, 0x20, 4);
         return bytes;
     },
     true,
     kMachineI386,
     {}},
    {"MoreThan256Imports", [] { return peFile(kMachineI386, manyNames(300)); }, true, kMachineI386,
     manyNames(256)},
    {"NameOfTheLongestLength",
     [] { return peFile(kMachineI386, {std::string(256, 'a') + ".dll"}); },
     true,
     kMachineI386,
     {std::string(256, 'a') + ".dll"}},
    {"NameOneByteTooLong",
     [] { return peFile(kMachineI386, {std::string(257, 'a') + ".dll"}); },
     true,
     kMachineI386,
     {}},
    {"MzMissing",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         bytes[0] = 'N';
         return bytes;
     },
     false,
     0,
     {}},
    // The DOS header's 64 bytes, the PE header inside them.
    {"SmallestHeaders",
     [] {
         std::string bytes(0x40, '\0');
         bytes.replace(0, 2, "MZ");
         // The file header follows the signature at 8 and ends at 28, well inside the 64 bytes;
         // the zeros after it are no known optional header.
         put(bytes, 0x3C, 4, 4);
         bytes.replace(4, 4, std::string("PE\0\0", 4));
         put(bytes, 8, kMachineI386, 2);
         return bytes;
     },
     true,
     kMachineI386,
     {}},
    {"EndsAfterTheFileHeader",
     [] { return peFile(kMachineI386, kTwo).substr(0, kOptional); },
     true,
     kMachineI386,
     {}},
    {"TwoDataDirectories",
     [] {
         Layout layout;
         layout.imports = kTwo;
         layout.directoryCount = 2;
         return peFile(layout);
     },
     true, kMachineI386, kTwo},
    {"OptionalHeaderEndsAfterTheImports",
     [] {
         Layout layout;
         layout.imports = kTwo;
         // The header ends exactly behind the import directory, the second 8-byte entry, so the
         // section table overwrites the later directories while the count still says 16.
         layout.optionalSize = 96 + 16;
         return peFile(layout);
     },
     true, kMachineI386, kTwo},
    // The section table begins inside the data directories, its first name a directory's bytes.
    {"OptionalHeaderEndsBeforeTheImports",
     [] {
         Layout layout;
         layout.imports = kTwo;
         layout.optionalSize = 96 + 8;
         std::string bytes = peFile(layout);
         // The table starts at the import directory's own place, and these 8 bytes fill the first
         // section's name field. They form a valid directory (60 is three descriptors of 20
         // bytes), so a reader that ignored the optional header's size would find both imports.
         put(bytes, kOptional + 96 + 8, kSectionAddress, 4);
         put(bytes, kOptional + 96 + 12, 60, 4);
         return bytes;
     },
     true,
     kMachineI386,
     {}},
    {"NoSectionCounted",
     [] {
         Layout layout;
         layout.imports = kTwo;
         layout.sectionCount = 0;
         return peFile(layout);
     },
     true,
     kMachineI386,
     {}},
    {"ImportsInTheSecondSection",
     [] {
         Layout layout;
         layout.imports = kTwo;
         layout.sectionCount = 2;
         layout.sectionsInTable = 2;
         return peFile(layout);
     },
     true, kMachineI386, kTwo},
    // The names lie past the raw data the section header gives the file.
    {"NamesPastTheRawData",
     [] {
         Layout layout;
         layout.imports = kTwo;
         // Exactly the three descriptors. The names begin at byte 60, still inside the virtual
         // size of 84 and present in the file, so only the raw size rules them out.
         layout.rawSize = 60;
         return peFile(layout);
     },
     true,
     kMachineI386,
     {}},
    {"SectionAtAddressZero", [] { return importsAtAddressZero(16); }, true, kMachineI386, kTwo},
    // An import directory at RVA 0 is none, whatever lies there.
    {"ImportDirectoryAtAddressZero",
     [] { return importsAtAddressZero(0); },
     true,
     kMachineI386,
     {}},
    {"NameRvaOfOne",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         // Not zero, so it does not mark the list's end, but below the section: 1 - 0x1000 would
         // wrap to a huge unsigned offset.
         put(bytes, kSectionOffset + 12, 1, 4);
         return bytes;
     },
     true,
     kMachineI386,
     {}},
    {"ImportRvaOfOne",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         put(bytes, kOptional + 96 + 8, 1, 4);
         return bytes;
     },
     true,
     kMachineI386,
     {}},
};

class PeImageTest : public ::testing::TestWithParam<PeCase> {};

// The presence of an image is asserted first, so a wrong answer there ends the test before the
// fields are compared. The imports must match in order and number.
TEST_P(PeImageTest, ReadsWithinTheFile) {
    const std::optional<PeImage> image = readPeImage(GetParam().bytes());
    ASSERT_EQ(image.has_value(), GetParam().isPe);
    if (image) {
        EXPECT_EQ(image->machine, GetParam().machine);
        EXPECT_EQ(image->imports, GetParam().imports);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PeImageTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

#if defined(_WIN32)
// The module as the linker made it imports the SDK library under its name.
TEST(PeImage, TheBuiltModuleImportsTheSdkLibrary) {
    // Binary mode keeps Windows from translating line ends or stopping at a 0x1A byte, either of
    // which would shift or cut the image.
    std::ifstream file(std::filesystem::u8path(IDR210_MODULE_PATH), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const std::optional<PeImage> image = readPeImage(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->machine, kMachineI386);
    EXPECT_THAT(image->imports, ::testing::Contains("sdtapi.dll"));
}
#endif

}  // namespace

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

void put(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    if (bytes.size() < at + size) {
        bytes.resize(at + size, '\0');
    }
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

constexpr std::size_t kHeader = 0x40;
constexpr std::size_t kOptional = kHeader + 24;
constexpr std::uint32_t kSectionAddress = 0x1000;
constexpr std::size_t kSectionOffset = 0x200;

// A PE file of one section that holds the import directory, its descriptors and names.
std::string peFile(std::uint16_t machine, const std::vector<std::string>& imports,
                   bool plus = false) {
    std::string bytes(kSectionOffset, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put(bytes, 0x3C, kHeader, 4);
    bytes.replace(kHeader, 4, std::string("PE\0\0", 4));
    put(bytes, kHeader + 4, machine, 2);
    put(bytes, kHeader + 6, 1, 2);
    const std::uint32_t optionalSize = plus ? 240 : 224;
    put(bytes, kHeader + 20, optionalSize, 2);
    put(bytes, kOptional, plus ? 0x20b : 0x10b, 2);
    const std::size_t directories = kOptional + (plus ? 112 : 96);
    put(bytes, directories - 4, 16, 4);
    put(bytes, directories + 8, kSectionAddress, 4);
    put(bytes, directories + 12, static_cast<std::uint32_t>(20 * (imports.size() + 1)), 4);
    std::string section(20 * (imports.size() + 1), '\0');
    for (std::size_t i = 0; i < imports.size(); ++i) {
        put(section, 20 * i + 12, kSectionAddress + static_cast<std::uint32_t>(section.size()), 4);
        section += imports[i] + '\0';
    }
    const std::size_t table = kOptional + optionalSize;
    bytes.replace(table, 6, ".idata");
    put(bytes, table + 8, static_cast<std::uint32_t>(section.size()), 4);
    put(bytes, table + 12, kSectionAddress, 4);
    put(bytes, table + 16, static_cast<std::uint32_t>(section.size()), 4);
    put(bytes, table + 20, kSectionOffset, 4);
    return bytes + section;
}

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

const std::vector<std::string> kTwo{"sdtapi.dll", "KERNEL32.dll"};

std::vector<std::string> manyNames(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back("lib" + std::to_string(i) + ".dll");
    }
    return names;
}

const PeCase kCases[] = {
    {"TwoImports", [] { return peFile(kMachineI386, kTwo); }, true, kMachineI386, kTwo},
    {"SixtyFourBits", [] { return peFile(0x8664, kTwo, true); }, true, 0x8664, kTwo},
    {"NoImports", [] { return peFile(kMachineI386, {}); }, true, kMachineI386, {}},
    {"TextFile", [] { return std::string(100, 'x'); }, false, 0, {}},
    {"ShorterThanItsDosHeader", [] { return std::string("MZ"); }, false, 0, {}},
    {"HeaderOffsetPastTheEnd",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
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
         put(bytes, kOptional, 0x107, 2);
         return bytes;
     },
     true,
     kMachineI386,
     {}},
    {"OneDataDirectoryOnly",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         put(bytes, kOptional + 92, 1, 4);
         return bytes;
     },
     true,
     kMachineI386,
     {}},
    {"ImportsInNoSection",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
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
         return bytes.substr(0, bytes.size() - 12);
     },
     true,
     kMachineI386,
     {"sdtapi.dll"}},
    {"NameWithoutItsEnd",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         return bytes.substr(0, bytes.size() - 1);
     },
     true,
     kMachineI386,
     {"sdtapi.dll"}},
    {"NameOutsideTheSection",
     [] {
         std::string bytes = peFile(kMachineI386, kTwo);
         put(bytes, kSectionOffset + 12, 0x20, 4);
         return bytes;
     },
     true,
     kMachineI386,
     {}},
    {"LongerThanAName",
     [] { return peFile(kMachineI386, {std::string(300, 'a') + ".dll"}); },
     true,
     kMachineI386,
     {}},
    {"MoreThan256Imports", [] { return peFile(kMachineI386, manyNames(300)); }, true, kMachineI386,
     manyNames(256)},
};

class PeImageTest : public ::testing::TestWithParam<PeCase> {};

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

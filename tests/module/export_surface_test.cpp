// The module library exports the accessor class and nothing else.
#include <gmock/gmock.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The demangled names of the symbols the library defines in its dynamic symbol table.
std::vector<std::string> definedDynamicSymbols(const std::string& library) {
    const std::string command = std::string(NM_PROGRAM) + " -D --defined-only -C '" + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> names;
    if (!pipe) {
        return names;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        // "<address> <type> <name>"
        const std::size_t type = text.find(' ');
        if (type == std::string::npos || type + 3 > text.size()) {
            continue;
        }
        names.push_back(text.substr(type + 3));
    }
    return names;
}

TEST(ExportSurface, OnlyTheAccessorClassIsExported) {
    const std::vector<std::string> names = definedDynamicSymbols(IDR210_MODULE_PATH);
    ASSERT_FALSE(names.empty()) << "could not read the dynamic symbol table";
    std::vector<std::string> foreign;
    for (const std::string& name : names) {
        if (name.find("CCardAccessor_IDR210") == std::string::npos) {
            foreign.push_back(name);
        }
    }
    EXPECT_THAT(foreign, IsEmpty());
}

TEST(ExportSurface, TheWholeAccessorClassIsExported) {
    const std::vector<std::string> names = definedDynamicSymbols(IDR210_MODULE_PATH);
    for (const char* expected : {
             "CCardAccessor_IDR210::CCardAccessor_IDR210()",
             "CCardAccessor_IDR210::~CCardAccessor_IDR210()",
             "vtable for CCardAccessor_IDR210",
             "typeinfo for CCardAccessor_IDR210",
             "CCardAccessor_IDR210::readIcNo[abi:cxx11]()",
             "CCardAccessor_IDR210::read2ndIcNo[abi:cxx11]()",
             "CCardAccessor_IDR210::readCard(std::vector<std::__cxx11::basic_string<char, "
             "std::char_traits<char>, std::allocator<char> >, std::allocator<std::__cxx11::"
             "basic_string<char, std::char_traits<char>, std::allocator<char> > > >&, "
             "HW_CARD_TYPE, bool, int)",
             "CCardAccessor_IDR210::initialize_impl()",
             "CCardAccessor_IDR210::terminate_impl()",
         }) {
        EXPECT_THAT(names, Contains(expected));
    }
}

TEST(ExportSurface, NoSymbolCanPinTheLibraryInMemory) {
    const std::string command = std::string(NM_PROGRAM) + " -D '" + IDR210_MODULE_PATH + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        EXPECT_THAT(std::string(line), ::testing::Not(HasSubstr(" u "))) << "GNU unique symbol";
    }
}

}  // namespace

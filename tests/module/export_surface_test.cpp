// The module library exports the accessor class and nothing else.
#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/module/export_table.h"

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Compares the symbol names of two built libraries with what their callers link against. The
// module is checked from both sides: one test collects names that do not mention the accessor
// class, another asks for its members by their full demangled text. A third looks for symbols with
// GNU unique binding, where the file format has them. The last turns to the SDK library, whose
// functions must be found undecorated.
TEST(ExportSurface, OnlyTheAccessorClassIsExported) {
    const std::vector<std::string> names = exportedSymbols(IDR210_MODULE_PATH);
    // An unreadable library gives an empty list, which would leave no foreign name and pass, so it
    // has to fail here first.
    ASSERT_FALSE(names.empty()) << "could not read the library's exports";
    std::vector<std::string> foreign;
    for (const std::string& name : names) {
        // A substring is enough because the class's vtable and typeinfo carry its name behind a
        // prefix.
        if (name.find("CCardAccessor_IDR210") == std::string::npos) {
            foreign.push_back(name);
        }
    }
    EXPECT_THAT(foreign, IsEmpty());
}

TEST(ExportSurface, TheWholeAccessorClassIsExported) {
    const std::vector<std::string> names = exportedSymbols(IDR210_MODULE_PATH);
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
        // Whole strings are compared, so a changed parameter type shows up as a missing name.
        EXPECT_THAT(names, Contains(expected));
    }
}

TEST(ExportSurface, NoSymbolCanPinTheLibraryInMemory) {
    const std::optional<std::vector<std::string>> unique = uniqueSymbols(IDR210_MODULE_PATH);
    if (!unique) {
        GTEST_SKIP() << "a DLL's exports have no GNU unique binding; FreeLibrary's unloading is "
                        "shown by the lifecycle tests";
    }
    EXPECT_THAT(*unique, IsEmpty()) << "GNU unique symbols";
}

// The reader maker's library has its __stdcall functions under their plain names, and the module
// imports them so; a decorated export ("InitComm@4") would be found by no caller of the real one.
TEST(ExportSurface, TheSdkFunctionsHaveTheirPlainNames) {
    const std::vector<std::string> names = exportedSymbols(SDTAPI_LIBRARY_PATH);
    ASSERT_FALSE(names.empty()) << "could not read the SDK library's exports";
    for (const char* function :
         {"InitComm", "CloseComm", "SDT_GetSAMIDToStr", "SDT_GetCOMBaud", "Routon_BeepLED",
          "Authenticate", "ReadBaseMsg", "ReadBaseMsgPhoto", "ReadNewAppMsg", "SDT_ReadMngInfo",
          "Routon_IC_HL_ReadCardSN"}) {
        EXPECT_THAT(names, Contains(function));
        // Both forms could be exported side by side, so finding the plain name does not rule out
        // the decorated one. The "@" in the prefix keeps ReadBaseMsgPhoto from counting as a
        // decorated ReadBaseMsg.
        EXPECT_THAT(names, Not(Contains(StartsWith(std::string(function) + "@"))));
    }
}

}  // namespace

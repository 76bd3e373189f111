// The order of every interface table of the accessor as clang lays it out under Microsoft's
// binary interface, which the host was built with, and under the Itanium one of g++ and mingw.
//
// clang compiles the project's own headers on stand-ins for the standard library and ACE
// (standins/), so it needs neither Microsoft's headers nor mingw's.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "tests/abi/vtable_dump.h"

namespace {

// The destructor is one entry of the host's tables; each ABI gives it slots of its own kinds.
const std::string kDestructor = "CCardAccessor_IDR210::~CCardAccessor_IDR210()";

struct Model {
    const char* name;
    const char* target;
    Abi abi;
    std::vector<std::string> destructorSlots;
    // Under Itanium, IFunction is the primary base of ItfCardReaderUID (a virtual base with
    // nothing but a table pointer), so the reader tables begin with IFunction's destructor;
    // Microsoft's layout gives IFunction a table apart.
    bool readerTablesBeginWithTheDestructor;
};

const Model kModels[] = {
    {"Microsoft", "i686-pc-windows-msvc", Abi::Microsoft, {"[scalar deleting]"}, false},
    {"ItaniumMingw", "i686-w64-mingw32", Abi::Itanium, {"[complete]", "[deleting]"}, true},
};

struct TableCase {
    const char* name;
    // The accessor's sub-object through which the host reaches the table.
    const char* seenAs;
    bool readerTable;
    // The host's order, one row as clang prints each function; behind these the Itanium layout
    // may add the accessor's own slots for its overrides of the other tables.
    std::vector<std::string> entries;
};

const TableCase kTables[] = {
    {"Main",
     "IHardware",
     false,
     {
         kDestructor,
         "int IHardwareImpl::getInterface(const std::string &, std::list<IFunction *> &)",
         "IFunction *IHardwareImpl::getInterface(const std::string &)",
         "bool IHardware::initialize()",
         "void IHardware::terminate()",
         "bool CCardAccessor_IDR210::isFunctionEnabled(HW_FUNCTION)",
         "int IHardwareImpl::check()",
         "int IHardwareImpl::repair()",
         "std::string CCardAccessor_IDR210::getDeviceUniqueID(bool)",
         "bool CCardAccessor_IDR210::initialize_impl()",
         "void CCardAccessor_IDR210::terminate_impl()",
         "int CCardAccessor_IDR210::beep(int)",
         "HW_READER_TYPE CCardAccessor_IDR210::getHardwareType()",
         "std::string IHardwareImpl::getHardwareName() const",
         "std::map<HW_CARD_TYPE, std::string> CCardAccessor_IDR210::getSupportedCardType()",
         "std::string CCardAccessor_IDR210::getHardwareName()",
     }},
    {"IcCard",
     "ItfCardReaderIC",
     true,
     {
         "std::string CCardAccessor_IDR210::readUID(std::vector<std::string> &, char *)",
         "int CCardAccessor_IDR210::read(std::string &, int, bool, const unsigned char *, "
         "unsigned char *, unsigned int, std::string *)",
         "int CCardAccessor_IDR210::write(unsigned char, std::string &, int, bool, unsigned char "
         "*, unsigned char *, unsigned int, std::string *)",
         "int CCardAccessor_IDR210::password(unsigned char, std::string &, int, bool, unsigned "
         "char *, unsigned char *)",
         "int CCardAccessor_IDR210::beep(int)",
         "std::string CCardAccessor_IDR210::getDeviceUniqueID(bool)",
         "std::string CCardAccessor_IDR210::getErrorInfo(int)",
     }},
    {"IdentityCard",
     "ItfCardReader2nd",
     true,
     {
         "std::string CCardAccessor_IDR210::readUID(std::vector<std::string> &, char *)",
         "bool CCardAccessor_IDR210::readCard(std::vector<std::string> &, HW_CARD_TYPE, bool, "
         "int)",
         "bool CCardAccessor_IDR210::scanImg(const char *)",
         "std::string CCardAccessor_IDR210::getTotalFileName() const",
         "std::string CCardAccessor_IDR210::getHeadFileName() const",
     }},
    {"Function", "IFunction", false, {kDestructor}},
};

// The slots the host's entries take under `model`, in order.
std::vector<std::string> expectedSlots(const Model& model, const TableCase& table) {
    std::vector<std::string> entries = table.entries;
    if (table.readerTable && model.readerTablesBeginWithTheDestructor) {
        entries.insert(entries.begin(), kDestructor);
    }
    std::vector<std::string> slots;
    for (const std::string& entry : entries) {
        if (entry != kDestructor) {
            slots.push_back(entry);
            continue;
        }
        for (const std::string& kind : model.destructorSlots) {
            slots.push_back(entry + " " + kind);
        }
    }
    return slots;
}

void PrintTo(const Model& model, std::ostream* out) {
    *out << model.name;
}
void PrintTo(const TableCase& table, std::ostream* out) {
    *out << table.name;
}

class TableLayout : public ::testing::TestWithParam<std::tuple<Model, TableCase>> {};

TEST_P(TableLayout, KeepsTheHostsOrder) {
    const auto& [model, table] = GetParam();
    ASSERT_TRUE(std::filesystem::exists(CLANGXX_PROGRAM))
        << "clang++ was not found when the build was configured (Debian's package clang, which "
           "scripts/setup installs)";
    const LayoutDump dump = dumpLayouts(model.target);
    ASSERT_EQ(dump.status, 0) << "clang++ --target=" << model.target << " failed:\n" << dump.text;
    const std::vector<VirtualTable> tables = tablesOf(dump.text, model.abi, "CCardAccessor_IDR210");
    const VirtualTable* seen = tableSeenAs(tables, table.seenAs);
    ASSERT_NE(seen, nullptr) << "no table of the accessor seen as " << table.seenAs << " in:\n"
                             << dump.text;

    const std::vector<std::string> expected = expectedSlots(model, table);
    ASSERT_GE(seen->entries.size(), expected.size());
    for (std::size_t slot = 0; slot < expected.size(); ++slot) {
        EXPECT_EQ(seen->entries[slot], expected[slot]) << "slot " << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(ClangModels, TableLayout,
                         ::testing::Combine(::testing::ValuesIn(kModels),
                                            ::testing::ValuesIn(kTables)),
                         [](const ::testing::TestParamInfo<std::tuple<Model, TableCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace

// The identity card's management information is asked for with 0 as the third argument, also on a
// device whose "openinif" sets the reader identifier's flag.
#include <gmock/gmock.h>

#include "journal/call_journal.h"
#include "tests/support/loaded_module.h"

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

struct CallerCase {
    const char* what;
    void (*ask)(CCardAccessor_IDR210&);
};

void PrintTo(const CallerCase& c, std::ostream* out) {
    *out << c.what;
}

// The parameter interface is mixed in on its own, because ModuleTest already supplies the gtest
// base class that TestWithParam would bring a second time.
class ManagementInfo : public ModuleTest, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(ManagementInfo, IsNeverAskedWithTheIdentifierFlag) {
    writeConfig("[common]\nopeninif=1\nread-2nd-id-with-2nd=1\n");
    ASSERT_TRUE(hardware().initialize());
    // Checks the premise first: with openinif=1 the identifier call carries 1 as its second
    // argument, so a 0 in the later calls cannot come from a flag that was never set.
    ASSERT_THAT(callsTo({"SDT_GetSAMIDToStr"}), ElementsAre("SDT_GetSAMIDToStr(1001, 1)"));
    calljournal::clear();

    GetParam().ask(accessor());

    const std::vector<std::string> asked = callsTo({"SDT_ReadMngInfo"});
    // Each also matches an empty list, so without this line a caller that asks nothing would pass.
    EXPECT_THAT(asked, Not(IsEmpty()));
    EXPECT_THAT(asked, Each(Eq("SDT_ReadMngInfo(1001, 0)")));
}

const CallerCase kCallers[] = {
    {"uid",
     [](CCardAccessor_IDR210& accessor) {
         std::vector<std::string> record;
         static_cast<ItfCardReaderIC&>(accessor).readUID(record, nullptr);
     }},
    {"ic_serial_read",
     [](CCardAccessor_IDR210& accessor) {
         std::string out;
         static_cast<ItfCardReaderIC&>(accessor).read(out, -1, true, nullptr, nullptr, 0, nullptr);
     }},
    {"card_read_serial",
     [](CCardAccessor_IDR210& accessor) {
         std::vector<std::string> record;
         // This row reaches the management information only through read-2nd-id-with-2nd=1 in the
         // configuration above, which makes the read add the identity serial number.
         static_cast<ItfCardReader2nd&>(accessor).readCard(record, HW_CARD_2NDID, false, 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Callers, ManagementInfo, ::testing::ValuesIn(kCallers),
                         [](const ::testing::TestParamInfo<CallerCase>& info) {
                             return info.param.what;
                         });

}  // namespace

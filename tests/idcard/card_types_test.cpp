// The card types the reader offers, and the file names a read leaves.
#include "host/framework/standin.h"
#include "journal/call_journal.h"
#include "tests/idcard/card_reader_test.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace {

// 二代身份证
const std::string kIdentityCardName = "\xB6\xFE\xB4\xFA\xC9\xED\xB7\xDD\xD6\xA4";
// IC卡
const std::string kIcCardName = "IC\xBF\xA8";

// One row of the switch test: the text given to writeConfig(), and whether the IC card should then
// be listed. `what` becomes the test's name suffix, so it must be unique and hold only letters,
// digits and '_'.
struct TypesCase {
    const char* what;
    const char* config;
    bool listsIc;
};

// ModuleTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class SupportedCardTypes : public ModuleTest, public ::testing::WithParamInterface<TypesCase> {};

TEST_P(SupportedCardTypes, FollowTheIcByTypeSwitch) {
    // The file must be written before the list is first asked for, since a later change is not
    // seen.
    writeConfig(GetParam().config);
    const auto types = hardware().getSupportedCardType();
    if (GetParam().listsIc) {
        // The map iterates by key, so ElementsAre checks the order of the HW_CARD values as well
        // as the exact count.
        EXPECT_THAT(types, ElementsAre(Pair(HW_CARD_2NDID, kIdentityCardName),
                                       Pair(HW_CARD_IC, kIcCardName)));
    } else {
        EXPECT_THAT(types, ElementsAre(Pair(HW_CARD_2NDID, kIdentityCardName)));
    }
}

// Only 0 hides the IC card: a missing key, 2 and -1 all leave it listed.
INSTANTIATE_TEST_SUITE_P(
    Switch, SupportedCardTypes,
    ::testing::Values(TypesCase{"no_file", "", true},
                      TypesCase{"no_key", "[common]\nother=0\n", true},
                      TypesCase{"off", "[common]\nread-ic-by-type-enabled=0\n", false},
                      TypesCase{"two", "[common]\nread-ic-by-type-enabled=2\n", true},
                      TypesCase{"minus_one", "[common]\nread-ic-by-type-enabled=-1\n", true}),
    [](const ::testing::TestParamInfo<TypesCase>& info) { return info.param.what; });

// An empty name must not drop the type: the entry stays, paired with "".
TEST_F(ModuleTest, CardTypeNamesAreTheHostsEvenWhenEmpty) {
    hoststandin::setCardName(HW_CARD_IC, "");
    EXPECT_THAT(hardware().getSupportedCardType(),
                ElementsAre(Pair(HW_CARD_2NDID, kIdentityCardName), Pair(HW_CARD_IC, "")));
}

// The first call sees 0 and lists one type; writing 1 afterwards does not bring the second back.
TEST_F(ModuleTest, CardTypeListKeepsItsFirstSwitchValue) {
    writeConfig("[common]\nread-ic-by-type-enabled=0\n");
    EXPECT_EQ(hardware().getSupportedCardType().size(), 1u);
    writeConfig("[common]\nread-ic-by-type-enabled=1\n");
    EXPECT_EQ(hardware().getSupportedCardType().size(), 1u);
}

using CardTypeCaches = CardReaderTest;

// The list and the card read keep their own entries of the same key.
TEST_F(CardTypeCaches, ListFirstDoesNotFillTheCardReadsEntry) {
    ASSERT_TRUE(start());
    EXPECT_EQ(hardware().getSupportedCardType().size(), 2u);
    writeConfig("[common]\nread-ic-by-type-enabled=0\n");
    std::vector<std::string> record;
    // This is the read's first look at the switch, so it finds 0 and refuses, while the list still
    // answers 2 from its earlier call.
    EXPECT_FALSE(idCard().readCard(record, HW_CARD_IC, false, 0));
    EXPECT_EQ(hardware().getSupportedCardType().size(), 2u);
}

// The reverse order: the read succeeds with the switch unset, yet the list, first asked after 0 is
// written, gives one type.
TEST_F(CardTypeCaches, CardReadFirstDoesNotFillTheListsEntry) {
    ASSERT_TRUE(start());
    std::vector<std::string> record;
    EXPECT_TRUE(idCard().readCard(record, HW_CARD_IC, false, 0));
    writeConfig("[common]\nread-ic-by-type-enabled=0\n");
    EXPECT_EQ(hardware().getSupportedCardType().size(), 1u);
}

TEST_F(CardTypeCaches, FileNamesAfterAFullRead) {
    EXPECT_EQ(idCard().getHeadFileName(), "");
    ASSERT_TRUE(start());
    std::vector<std::string> record;
    ASSERT_TRUE(readIdentity(record));
    EXPECT_EQ(idCard().getTotalFileName(), "");
    EXPECT_EQ(idCard().getHeadFileName(), kPortraitPath);
    // Asked again because the getter must not use up the name.
    EXPECT_EQ(idCard().getHeadFileName(), kPortraitPath);
}

TEST_F(ModuleTest, ScanImgAnswersFalseAndCallsNothing) {
    EXPECT_FALSE(idCard().scanImg(nullptr));
    EXPECT_FALSE(idCard().scanImg("scan.jpg"));
    EXPECT_THAT(journal(), IsEmpty());
}

}  // namespace

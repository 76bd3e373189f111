// The card's UID: identity serial number, IC serial number, then the identity number.
#include <gmock/gmock.h>

#include "idcard/card_record.h"
#include "journal/call_journal.h"
#include "sdk/simulator/simulator.h"
#include "tests/support/loaded_module.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

class Uid : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        card_ = std::get<sdtsim::IdentityCard>(sdtsim::builtInScenario().card);
        // Most significant byte first this is 1234567, the "0001234567" expected below.
        card_.serial = {0x00, 0x12, 0xD6, 0x87};
    }

    void startWith(const sdtsim::Card& card) {
        sdtsim::Scenario scenario = sdtsim::builtInScenario();
        scenario.card = card;
        sdtsim::load(scenario);
        ASSERT_TRUE(hardware().initialize());
        calljournal::clear();
    }

    // Thirteen entries with the UID at position 4, where an identity record has its card number,
    // so a caller finds the identifier at one place for both.
    static std::vector<std::string> icForm(const std::string& uid) {
        return {"", "", "", "", uid, "", "", "", "", "", "", "", ""};
    }

    sdtsim::IdentityCard card_;
};

TEST_F(Uid, AllSourcesOffGiveNothingAndAskNothing) {
    writeConfig("[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\nuid-read-2nd=0\n");
    startWith(card_);
    // The entry shows that the vector is neither cleared nor filled up when no source is on.
    std::vector<std::string> record{"kept"};
    EXPECT_EQ(ic().readUID(record, nullptr), "");
    EXPECT_THAT(record, ElementsAre("kept"));
    EXPECT_THAT(callsTo({"SDT_ReadMngInfo", "Routon_IC_HL_ReadCardSN", "Authenticate"}), IsEmpty());
}

TEST_F(Uid, IdentitySerialComesFirstAndReadsEverySwitch) {
    startWith(card_);
    std::vector<std::string> record;
    EXPECT_EQ(ic().readUID(record, nullptr), "0001234567");
    EXPECT_EQ(record, icForm("0001234567"));
    EXPECT_THAT(callsTo({"Routon_IC_HL_ReadCardSN", "Authenticate"}), IsEmpty());
    std::vector<std::string> keys;
    for (const std::string& read : callsTo({"zelGetPrivateProfileInt"})) {
        // Cuts at ", 1, ", the default value, so only section and key are compared; a switch
        // missing from the file therefore counts as on.
        keys.push_back(read.substr(0, read.find(", 1, ")));
    }
    // All three switches are read although the first source already gives the UID, so a later
    // source's switch does not wait until that source is needed.
    EXPECT_THAT(keys, ElementsAre("zelGetPrivateProfileInt(common, uid-read-2nd-ic",
                                  "zelGetPrivateProfileInt(common, uid-read-ic",
                                  "zelGetPrivateProfileInt(common, uid-read-2nd"));
}

TEST_F(Uid, IcSerialComesSecond) {
    // The card has no identity serial number, so the first source gives nothing and the second
    // answers: "00000001" reversed is 0x01000000, which is 16777216.
    startWith(sdtsim::IcCard{"00000001"});
    std::vector<std::string> record;
    EXPECT_EQ(idCard().readUID(record, nullptr), "0016777216");
    EXPECT_EQ(record, icForm("0016777216"));
    EXPECT_THAT(callsTo({"Authenticate"}), IsEmpty());
}

TEST_F(Uid, IdentityNumberComesLastFromAFullRead) {
    writeConfig("[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\n");
    startWith(card_);
    std::vector<std::string> record;
    EXPECT_EQ(idCard().readUID(record, nullptr), card_.idNumber);
    ASSERT_THAT(record, SizeIs(cardrecord::kRecordLength));
    EXPECT_EQ(record[cardrecord::kIdNumber], card_.idNumber);
    EXPECT_EQ(record[cardrecord::kName], card_.name);
    // The number comes from a full card read, so the portrait path changes as well.
    EXPECT_EQ(idCard().getHeadFileName(), "img\\P" + card_.idNumber + ".bmp");
    EXPECT_THAT(boxes_, IsEmpty());
}

TEST_F(Uid, IdentityNumberSourceGivesWhatStandsAtPositionFour) {
    writeConfig("[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\n");
    startWith(card_);
    std::vector<std::string> record{"0", "1", "2", "3", "callers own", "5"};
    EXPECT_EQ(ic().readUID(record, nullptr), "callers own");
    // Six entries and the ten of the card's record. The returned text is entry 4 of the whole
    // vector, here the caller's, not the card number.
    EXPECT_THAT(record, SizeIs(16));
}

// A failed read leaves the caller's entry 4 where it was, but it is no UID.
TEST_F(Uid, FailedIdentityReadIntoALongRecordGivesNothing) {
    writeConfig("[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\n");
    startWith(std::monostate{});
    std::vector<std::string> record{"0", "1", "2", "3", "callers own"};
    EXPECT_EQ(ic().readUID(record, nullptr), "");
    EXPECT_THAT(record, SizeIs(5));
}

TEST_F(Uid, FailedIdentityReadGivesNothingAndNoMessage) {
    writeConfig("[common]\nuid-read-2nd-ic=0\n");
    // With no card the IC serial source, still on, finds nothing, and then the identity read
    // fails; unlike readCard with its message argument true, this opens no box.
    startWith(std::monostate{});
    std::vector<std::string> record;
    EXPECT_EQ(ic().readUID(record, nullptr), "");
    EXPECT_THAT(record, IsEmpty());
    EXPECT_THAT(boxes_, IsEmpty());
}

struct AppendCase {
    const char* what;
    std::size_t before;
    std::size_t after;
    std::size_t uidAt;
};

class UidRecord : public Uid, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(UidRecord, AppendsTheIcFormBehindTheCallersEntries) {
    const AppendCase& c = GetParam();
    startWith(card_);
    std::vector<std::string> record(c.before, "caller");
    EXPECT_EQ(ic().readUID(record, nullptr), "0001234567");
    ASSERT_THAT(record, SizeIs(c.after));
    EXPECT_EQ(record[c.uidAt], "0001234567");
    for (std::size_t i = 0; i < c.before; ++i) {
        EXPECT_EQ(record[i], "caller") << i;
    }
}

// The UID lands at before + 4. Ten entries are added and a shorter vector is filled up to
// thirteen: 2 + 10 gives 12, filled to 13, while 13 + 10 stays 23.
INSTANTIATE_TEST_SUITE_P(Records, UidRecord,
                         ::testing::Values(AppendCase{"empty", 0, 13, 4},
                                           AppendCase{"two_entries", 2, 13, 6},
                                           AppendCase{"full_record", 13, 23, 17}),
                         [](const ::testing::TestParamInfo<AppendCase>& info) {
                             return info.param.what;
                         });

TEST_F(Uid, TwoReadsIntoOneRecordAppendTwice) {
    startWith(card_);
    std::vector<std::string> record;
    ic().readUID(record, nullptr);
    EXPECT_THAT(record, SizeIs(cardrecord::kRecordLength));
    ic().readUID(record, nullptr);
    // The second read finds thirteen entries already there, so only its own ten are added.
    EXPECT_THAT(record, SizeIs(cardrecord::kRecordLength + cardrecord::kFillLength));
}

}  // namespace

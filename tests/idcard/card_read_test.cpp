// The card read: identity card in full and simple mode, the IC card, refusals and failures.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/framework/standin.h"
#include "idcard/card_record.h"
#include "journal/call_journal.h"
#include "tests/idcard/card_reader_test.h"
#include "tests/support/user_texts.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

namespace fs = std::filesystem;

using CardRead = CardReaderTest;

TEST_F(CardRead, FullReadFillsTheRecordPlacesThePortraitAndAnnounces) {
    ASSERT_TRUE(start());
    calljournal::clear();
    std::vector<std::string> record;

    ASSERT_TRUE(readIdentity(record));

    // The ten texts of the card come first and three empty entries fill the record up to thirteen;
    // the card number stands at position 4. The name and the address have lost their outer blanks
    // here, unlike in a simple read.
    EXPECT_THAT(record,
                ElementsAre(kNameTrimmed, kSex, kNation, "19491231", kIdNumber, kAddressTrimmed,
                            kAuthority, "20150101", "20350101", kNewAddress, "", "", ""));
    EXPECT_EQ(idCard().getHeadFileName(), kPortraitPath);
    EXPECT_EQ(fileBytes(portraitFile()), sdtsim::portraitBitmap(card()));
    // The picture is moved, not copied, so none is left for the next read to mistake for its own.
    EXPECT_FALSE(fs::exists(workDir_ / "photo.bmp"));
    ASSERT_THAT(events_, SizeIs(1));
    EXPECT_EQ(events_[0].event, 1002);
    EXPECT_EQ(events_[0].hardware, &hardware());
    EXPECT_EQ(events_[0].reader, &idCard());
    // The event carries the address of the caller's own vector, so it is valid only as long as
    // that vector lives.
    EXPECT_EQ(events_[0].record, &record);
    EXPECT_THAT(boxes_, IsEmpty());
    // The list names more calls than are expected: ReadBaseMsg and SDT_ReadMngInfo must not
    // appear, as simple reading and the serial number are off by default. The order matters as
    // well: the move and the success time come before the event, the beep last.
    EXPECT_THAT(callsTo({"Authenticate", "ReadBaseMsg", "ReadBaseMsgPhoto", "ReadNewAppMsg",
                         "zelMoveFile", "IHardware::UpdateLastSuccessTime", "CEventManager::notify",
                         "Routon_BeepLED", "SDT_ReadMngInfo"}),
                ElementsAre("Authenticate()", "ReadBaseMsgPhoto(0, 0)", "ReadNewAppMsg()",
                            calljournal::format("zelMoveFile", "photo.bmp", kPortraitPath, 1),
                            "IHardware::UpdateLastSuccessTime(0)", "CEventManager::notify(1002)",
                            "Routon_BeepLED(1, 1, 100)"));
}

TEST_F(CardRead, SimpleReadKeepsTheTextsAsReadAndNoPortrait) {
    writeConfig("[common]\nsimple-read-enabled=1\n");
    ASSERT_TRUE(start());
    calljournal::clear();
    std::vector<std::string> record;

    ASSERT_TRUE(readIdentity(record));

    // Position 9 stays empty because a simple read never calls ReadNewAppMsg, which supplies the
    // new address in a full read; the record still has thirteen entries.
    EXPECT_THAT(record, ElementsAre(kName, kSex, kNation, "19491231", kIdNumber, kAddress,
                                    kAuthority, "20150101", "20350101", "", "", "", ""));
    EXPECT_EQ(idCard().getHeadFileName(), "");
    EXPECT_THAT(events_, SizeIs(1));
    // The success time is not updated after a simple read, though the event and the beep come as
    // after a full one.
    EXPECT_THAT(callsTo({"ReadBaseMsg", "ReadBaseMsgPhoto", "ReadNewAppMsg", "zelMoveFile",
                         "IHardware::UpdateLastSuccessTime", "Routon_BeepLED"}),
                ElementsAre("ReadBaseMsg(0)", "Routon_BeepLED(1, 1, 100)"));
}

// What a read does to the stored portrait path: leaves the earlier one, empties it, or sets the
// card's own.
enum class Head { Unchanged, Empty, Portrait };

struct FailureCase {
    const char* what;
    const char* config;
    HW_CARD_TYPE type;
    bool showMessage;
    std::map<std::string, int> answers;
    bool noCard;
    bool answer;
    // Null means that no message box may open.
    const std::string* message;
    // The size of the vector after the read, which starts empty.
    std::size_t appended;
    Head head;
    // One event and one beep together; the table has no row where only one of them comes.
    bool announced;
};

class CardReadOutcome : public CardReaderTest, public ::testing::WithParamInterface<FailureCase> {};

// Every row starts after a successful read of the same kind, so "unchanged" is visible.
TEST_P(CardReadOutcome, MatchesTheTable) {
    const FailureCase& c = GetParam();
    writeConfig(c.config);
    ASSERT_TRUE(start());
    std::vector<std::string> earlier;
    ASSERT_TRUE(readIdentity(earlier));
    // The earlier read runs under the row's own configuration, so in simple rows the path kept
    // here is already empty.
    const std::string headBefore = idCard().getHeadFileName();
    // Forced answers would have spoiled the earlier read, so they are put in place only now, with
    // the device restarted on the changed scenario.
    hardware().terminate();
    sdtsim::Scenario changed = scenario_;
    changed.answers = c.answers;
    if (c.noCard) {
        changed.card = std::monostate{};
    }
    useScenario(changed);
    ASSERT_TRUE(start());
    // Drops what the earlier read and the restart left behind, so that the counts below belong to
    // one read.
    events_.clear();
    boxes_.clear();
    calljournal::clear();
    std::vector<std::string> record;

    // readCard is called directly, not through readIdentity, because the rows also differ in card
    // type and in the message argument.
    EXPECT_EQ(idCard().readCard(record, c.type, c.showMessage, 0), c.answer);

    EXPECT_EQ(record.size(), c.appended);
    // Simple and full failures differ here: a failed simple read empties the path, while a failed
    // full read keeps the one of the earlier card.
    switch (c.head) {
        case Head::Unchanged:
            EXPECT_EQ(idCard().getHeadFileName(), headBefore);
            break;
        case Head::Empty:
            EXPECT_EQ(idCard().getHeadFileName(), "");
            break;
        case Head::Portrait:
            EXPECT_EQ(idCard().getHeadFileName(), kPortraitPath);
            break;
    }
    if (c.message != nullptr) {
        ASSERT_THAT(boxes_, SizeIs(1));
        EXPECT_EQ(boxes_[0].text, *c.message);
        EXPECT_FALSE(boxes_[0].question);
        EXPECT_THAT(callsTo({"AllMessageBox"}),
                    ElementsAre(calljournal::format("AllMessageBox", *c.message, 0, 0)));
    } else {
        EXPECT_THAT(boxes_, IsEmpty());
    }
    EXPECT_EQ(events_.size(), c.announced ? 1u : 0u);
    EXPECT_EQ(callsTo({"Routon_BeepLED"}).size(), c.announced ? 1u : 0u);
    // A read that answers false must have stopped before the new address, the portrait move and
    // the success time.
    if (!c.answer) {
        EXPECT_THAT(callsTo({"ReadNewAppMsg", "zelMoveFile", "IHardware::UpdateLastSuccessTime"}),
                    IsEmpty());
    }
}

// Each text is a whole configuration file; a switch it does not name keeps its default, which for
// both of these is off.
const char kSimple[] = "[common]\nsimple-read-enabled=1\n";
const char kWithSerial[] = "[common]\nread-2nd-id-with-2nd=1\n";
const char kSimpleWithSerial[] = "[common]\nsimple-read-enabled=1\nread-2nd-id-with-2nd=1\n";

// Kept one row per case, so that each row reads as the case it guards.
// clang-format off
const FailureCase kOutcomes[] = {
    {"other_type_with_message", "", HW_CARD_PASSPORT, true, {}, false, false, &expected::kUnsupportedCardType,
     0, Head::Unchanged, false},
    {"other_type_silent", "", HW_CARD_UNKNOWN, false, {}, false, false, nullptr, 0,
     Head::Unchanged, false},
    {"ic_type_disabled", "[common]\nread-ic-by-type-enabled=0\n", HW_CARD_IC, true, {}, false,
     false, nullptr, 0, Head::Unchanged, false},
    {"ic_type_without_number", "", HW_CARD_IC, true, {}, true, false, nullptr, 0, Head::Unchanged,
     false},
    {"authentication_fails", "[common]\nread-2nd-id-with-2nd=1\n", HW_CARD_2NDID, true,
     {{"Authenticate", 0}}, false, false, &expected::kReadFailed, 0, Head::Unchanged, false},
    {"authentication_fails_silent", "", HW_CARD_2NDID, false, {{"Authenticate", 0}}, false, false,
     nullptr, 0, Head::Unchanged, false},
    // A negative authentication answer lets the read go on.
    {"authentication_negative_reads_on", "", HW_CARD_2NDID, true, {{"Authenticate", -1}}, false,
     true, nullptr, cardrecord::kRecordLength, Head::Portrait, true},
    {"full_read_fails", "", HW_CARD_2NDID, true, {{"ReadBaseMsgPhoto", 0}}, false, false,
     &expected::kReadFailed, 0, Head::Unchanged, false},
    // A negative read answer read nothing: a failure like 0, never announced as a success.
    {"full_read_negative", "", HW_CARD_2NDID, true, {{"ReadBaseMsgPhoto", -4}}, false, false,
     &expected::kReadFailed, 0, Head::Unchanged, false},
    {"simple_read_fails", kSimple, HW_CARD_2NDID, true, {{"ReadBaseMsg", 0}}, false, false,
     &expected::kReadFailed, 0, Head::Empty, false},
    {"simple_read_negative", kSimple, HW_CARD_2NDID, true, {{"ReadBaseMsg", -1}}, false, false,
     &expected::kReadFailed, 0, Head::Empty, false},
    // The serial number follows only a record that is not empty.
    {"full_read_fails_with_serial", kWithSerial, HW_CARD_2NDID, true, {{"ReadBaseMsgPhoto", 0}},
     false, false, &expected::kReadFailed, 0, Head::Unchanged, false},
    {"simple_read_fails_with_serial", kSimpleWithSerial, HW_CARD_2NDID, true, {{"ReadBaseMsg", 0}},
     false, false, &expected::kReadFailed, 0, Head::Empty, false},
    {"simple_authentication_fails", kSimple, HW_CARD_2NDID, true, {{"Authenticate", 0}}, false,
     false, &expected::kReadFailed, 0, Head::Unchanged, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Paths, CardReadOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return info.param.what;
                         });

TEST_F(CardRead, FailedAuthenticationReadsNoSerialNumber) {
    writeConfig(kWithSerial);
    forceAnswer("Authenticate", 0);
    ASSERT_TRUE(start());
    calljournal::clear();
    // The entry is needed: a read that fails after authentication still adds the serial number to
    // a vector that is not empty, so an empty one could not show that a failed authentication ends
    // the read earlier.
    std::vector<std::string> record{"a"};
    EXPECT_FALSE(readIdentity(record));
    EXPECT_THAT(callsTo({"SDT_ReadMngInfo"}), IsEmpty());
    EXPECT_THAT(record, ElementsAre("a"));
}

TEST_F(CardRead, SerialNumberFollowsTheRecordWhenConfigured) {
    writeConfig("[common]\nread-2nd-id-with-2nd=1\n");
    ASSERT_TRUE(start());
    std::vector<std::string> record;
    ASSERT_TRUE(readIdentity(record));
    // The serial number is added after the record has been filled to thirteen, so it is the
    // fourteenth entry and moves none of the others.
    ASSERT_THAT(record, SizeIs(cardrecord::kRecordLength + 1));
    EXPECT_EQ(record[cardrecord::kIdentitySerialNumber], "0001234567");
    EXPECT_EQ(record[cardrecord::kIdNumber], kIdNumber);
}

TEST_F(CardRead, NoSerialNumberLeavesThirteenEntries) {
    writeConfig("[common]\nread-2nd-id-with-2nd=1\n");
    sdtsim::IdentityCard withoutSerial = card();
    // 0x81 is 129, not the 144 that identitySerialText accepts. The card read succeeds all the
    // same; only the fourteenth entry is missing.
    withoutSerial.managementResult = 0x81;
    useCard(withoutSerial);
    ASSERT_TRUE(start());
    std::vector<std::string> record;
    ASSERT_TRUE(readIdentity(record));
    EXPECT_THAT(record, SizeIs(cardrecord::kRecordLength));
}

TEST_F(CardRead, FailedReadStillAppendsTheSerialBehindTheCallersEntries) {
    writeConfig("[common]\nsimple-read-enabled=1\nread-2nd-id-with-2nd=1\n");
    forceAnswer("ReadBaseMsg", 0);
    ASSERT_TRUE(start());
    // The caller's five entries make the vector non-empty, so the serial number is asked for
    // although ReadBaseMsg failed. It lands at position 5, and nothing fills the vector up to
    // thirteen.
    std::vector<std::string> record{"1", "2", "3", "4", "5"};

    EXPECT_FALSE(readIdentity(record));

    EXPECT_THAT(record, ElementsAre("1", "2", "3", "4", "5", "0001234567"));
    EXPECT_THAT(events_, IsEmpty());
    ASSERT_THAT(boxes_, SizeIs(1));
    EXPECT_EQ(boxes_[0].text, expected::kReadFailed);
}

// Expected order of switch reads and calls for two reads in a row, the first with forced answers,
// the second without.
struct SwitchMomentCase {
    const char* what;
    std::map<std::string, int> answers;
    // The switch reads among the calls that make them due, in order: of the first read, then of a
    // successful read after it.
    std::vector<std::string> first;
    std::vector<std::string> next;
};

void PrintTo(const SwitchMomentCase& c, std::ostream* out) {
    *out << c.what;
}

class CardReadSwitches : public CardReaderTest,
                         public ::testing::WithParamInterface<SwitchMomentCase> {
protected:
    // "read <key>" for each switch read, the other calls as the journal has them.
    std::vector<std::string> moments() const {
        std::vector<std::string> seen;
        for (const std::string& entry : callsTo({"zelGetPrivateProfileInt", "Authenticate",
                                                 "ReadBaseMsgPhoto", "CEventManager::notify"})) {
            // Searching backwards from position 0 can match only there, so this tests for a
            // prefix.
            if (entry.rfind("zelGetPrivateProfileInt(", 0) != 0) {
                seen.push_back(entry);
                continue;
            }
            // The key stands between the first two separators: an entry that begins
            // "zelGetPrivateProfileInt(common, beep-enabled, " gives "read beep-enabled".
            const std::size_t key = entry.find(", ") + 2;
            seen.push_back("read " + entry.substr(key, entry.find(", ", key) - key));
        }
        return seen;
    }
};

// Each switch is read from the configuration when the read first needs it and is then kept, also
// across terminate and a new start. The second read therefore reads only the switches that the
// first did not reach.
TEST_P(CardReadSwitches, AreReadWhenTheReadReachesThem) {
    const SwitchMomentCase& c = GetParam();
    // Kept for the second read, which must run without the forced answers.
    const sdtsim::Scenario plain = scenario_;
    sdtsim::Scenario forced = plain;
    forced.answers = c.answers;
    useScenario(forced);
    ASSERT_TRUE(start());
    calljournal::clear();
    std::vector<std::string> record;
    readIdentity(record, false);
    EXPECT_THAT(moments(), ElementsAreArray(c.first));

    hardware().terminate();
    useScenario(plain);
    ASSERT_TRUE(start());
    calljournal::clear();
    record.clear();
    ASSERT_TRUE(readIdentity(record, false));
    EXPECT_THAT(moments(), ElementsAreArray(c.next));
}

const char kAuthenticate[] = "Authenticate()";
const char kReadTexts[] = "ReadBaseMsgPhoto(0, 0)";
const char kNotify[] = "CEventManager::notify(1002)";
const char kSimpleSwitch[] = "read simple-read-enabled";
// Also read after the texts failed, but not after a failed authentication, which returns before
// this step.
const char kSerialSwitch[] = "read read-2nd-id-with-2nd";
const char kNotifySwitch[] = "read notify_2nd_read_event";
// Read only after the event has been delivered.
const char kBeepSwitch[] = "read beep-enabled";

// clang-format off
const SwitchMomentCase kSwitchMoments[] = {
    {"authentication_fails", {{"Authenticate", 0}},
     {kSimpleSwitch, kAuthenticate},
     {kAuthenticate, kReadTexts, kSerialSwitch, kNotifySwitch, kNotify, kBeepSwitch}},
    {"read_fails", {{"ReadBaseMsgPhoto", 0}},
     {kSimpleSwitch, kAuthenticate, kReadTexts, kSerialSwitch},
     {kAuthenticate, kReadTexts, kNotifySwitch, kNotify, kBeepSwitch}},
    {"read_negative", {{"ReadBaseMsgPhoto", -2}},
     {kSimpleSwitch, kAuthenticate, kReadTexts, kSerialSwitch},
     {kAuthenticate, kReadTexts, kNotifySwitch, kNotify, kBeepSwitch}},
    {"success", {},
     {kSimpleSwitch, kAuthenticate, kReadTexts, kSerialSwitch, kNotifySwitch, kNotify,
      kBeepSwitch},
     {kAuthenticate, kReadTexts, kNotify}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Paths, CardReadSwitches, ::testing::ValuesIn(kSwitchMoments),
                         [](const ::testing::TestParamInfo<SwitchMomentCase>& info) {
                             return info.param.what;
                         });

TEST_F(CardRead, EventCanBeTurnedOffButTheBeepStays) {
    // The event and the beep have separate switches, so a host that turns the event off still gets
    // the beep.
    writeConfig("[common]\nnotify_2nd_read_event=0\n");
    ASSERT_TRUE(start());
    std::vector<std::string> record;
    ASSERT_TRUE(readIdentity(record));
    EXPECT_THAT(events_, IsEmpty());
    EXPECT_THAT(callsTo({"Routon_BeepLED"}), ElementsAre("Routon_BeepLED(1, 1, 100)"));
}

TEST_F(CardRead, FourthArgumentChangesNothing) {
    ASSERT_TRUE(start());
    std::vector<std::string> first;
    ASSERT_TRUE(idCard().readCard(first, HW_CARD_2NDID, true, 0));
    // A negative, a small and the largest 32-bit int are tried, each with a fresh vector, so that
    // equal records mean equal reads.
    for (int reserved : {-1, 1, 0x7FFFFFFF}) {
        std::vector<std::string> record;
        EXPECT_TRUE(idCard().readCard(record, HW_CARD_2NDID, true, reserved));
        EXPECT_EQ(record, first) << reserved;
    }
}

TEST_F(CardRead, SwitchesChangedAfterTheirFirstReadChangeNothing) {
    ASSERT_TRUE(start());
    std::vector<std::string> first;
    ASSERT_TRUE(readIdentity(first));
    // Written after the first read has fetched both values, so the second read is still a full one
    // and still announces the card.
    writeConfig("[common]\nsimple-read-enabled=1\nnotify_2nd_read_event=0\n");
    std::vector<std::string> second;
    ASSERT_TRUE(readIdentity(second));
    EXPECT_EQ(second, first);
    EXPECT_EQ(idCard().getHeadFileName(), kPortraitPath);
    EXPECT_THAT(events_, SizeIs(2));
}

TEST_F(CardRead, PortraitComesFromTheDeviceDirectoryWhenTheCurrentOneHasNone) {
    sdtsim::IdentityCard inDevice = card();
    inDevice.portrait = sdtsim::IdentityCard::Portrait::DeviceDirectory;
    useCard(inDevice);
    ASSERT_TRUE(start());
    calljournal::clear();
    std::vector<std::string> record;

    ASSERT_TRUE(readIdentity(record));

    const std::string second = deviceDir_.string() + "\\photo.bmp";
    // The second path is tried only because the first move found no file; both moves have the same
    // target, so the path given to the host does not depend on where the picture was.
    EXPECT_THAT(callsTo({"zelMoveFile"}),
                ElementsAre(calljournal::format("zelMoveFile", "photo.bmp", kPortraitPath, 1),
                            calljournal::format("zelMoveFile", second, kPortraitPath, 1)));
    EXPECT_EQ(fileBytes(portraitFile()), sdtsim::portraitBitmap(card()));
    EXPECT_FALSE(fs::exists(deviceDir_ / "photo.bmp"));
}

TEST_F(CardRead, PortraitReplacesTheEarlierFileOfTheSameCard) {
    const fs::path portrait = portraitFile();
    // A file already under the card's name must not make the move fail: otherwise the path would
    // name an old picture and the new one would stay behind as "photo.bmp".
    std::ofstream(portrait, std::ios::binary) << "an older portrait";
    ASSERT_TRUE(start());
    std::vector<std::string> record;
    ASSERT_TRUE(readIdentity(record));
    EXPECT_EQ(fileBytes(portrait), sdtsim::portraitBitmap(card()));
}

using Portrait = sdtsim::IdentityCard::Portrait;

// One arrangement of pictures left by an earlier read, where the SDK writes the new one, and what
// must lie where afterwards.
struct LeftoverCase {
    const char* what;
    const char* config;
    std::map<std::string, int> answers;
    // Where an earlier read left its "photo.bmp".
    bool inCurrentDirectory;
    bool inDeviceDirectory;
    // Where this read's SDK writes its portrait.
    Portrait written;
    // Whether the card's portrait file holds this card's portrait afterwards; else there is none.
    bool placed;
    // Whether the leftovers are where they were, untouched; else no "photo.bmp" is left anywhere.
    bool leftoversStay;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) {
    *out << c.what;
}

class PortraitLeftover : public CardReaderTest,
                         public ::testing::WithParamInterface<LeftoverCase> {};

// The portrait file under a card's number holds that card's portrait or nothing, whatever an
// earlier read left behind.
TEST_P(PortraitLeftover, IsNeverAnotherCardsPortrait) {
    const LeftoverCase& c = GetParam();
    writeConfig(c.config);
    sdtsim::IdentityCard earlierCard = card();
    // A different card number makes the earlier bitmap differ from this card's, so the byte
    // comparisons tell whose picture a file holds.
    earlierCard.idNumber = "220102198001011234";
    const std::vector<unsigned char> earlier = sdtsim::portraitBitmap(earlierCard);
    const auto leave = [&earlier](const fs::path& file) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(earlier.data()),
                   static_cast<std::streamsize>(earlier.size()));
    };
    if (c.inCurrentDirectory) {
        leave(workDir_ / "photo.bmp");
    }
    if (c.inDeviceDirectory) {
        leave(deviceDir_ / "photo.bmp");
    }
    sdtsim::Scenario changed = scenario_;
    // Only the place where the portrait is written changes; the number stays, so portraitFile() is
    // still the expected target.
    sdtsim::IdentityCard written = card();
    written.portrait = c.written;
    changed.card = written;
    changed.answers = c.answers;
    useScenario(changed);
    ASSERT_TRUE(start());
    std::vector<std::string> record;

    // The answer is left unchecked, as one row fails on purpose; what counts is where the pictures
    // are.
    readIdentity(record, false);

    if (c.placed) {
        EXPECT_EQ(fileBytes(portraitFile()), sdtsim::portraitBitmap(card()));
    } else {
        EXPECT_FALSE(fs::exists(portraitFile()));
    }
    for (const auto& [place, left] : {std::pair{workDir_ / "photo.bmp", c.inCurrentDirectory},
                                      std::pair{deviceDir_ / "photo.bmp", c.inDeviceDirectory}}) {
        // Where no leftover was put, nothing may lie afterwards either: a new picture must have
        // been moved away, and a read without a portrait must have written none.
        if (c.leftoversStay && left) {
            EXPECT_EQ(fileBytes(place), earlier) << place;
        } else {
            EXPECT_FALSE(fs::exists(place)) << place;
        }
    }
}

// Kept one row per case, so that each row reads as the case it guards.
// clang-format off
const LeftoverCase kLeftovers[] = {
    // Read without a folder img, then with one: the earlier card's picture must not take this
    // card's name.
    {"current_directory_leftover_portrait_in_device_directory", "", {}, true, false,
     Portrait::DeviceDirectory, true, false},
    {"device_directory_leftover_portrait_in_current_directory", "", {}, false, true,
     Portrait::CurrentDirectory, true, false},
    {"leftovers_in_both_portrait_in_device_directory", "", {}, true, true,
     Portrait::DeviceDirectory, true, false},
    {"leftovers_in_both_no_portrait_written", "", {}, true, true, Portrait::None, false, false},
    // Only a portrait read asks the SDK for a new "photo.bmp"; nothing else touches the files.
    {"simple_read_leaves_them", kSimple, {}, true, true, Portrait::CurrentDirectory, false, true},
    {"failed_authentication_leaves_them", "", {{"Authenticate", 0}}, true, true,
     Portrait::CurrentDirectory, false, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(EarlierReads, PortraitLeftover, ::testing::ValuesIn(kLeftovers),
                         [](const ::testing::TestParamInfo<LeftoverCase>& info) {
                             return info.param.what;
                         });

TEST_F(CardRead, AFolderNamedLikeThePortraitIsNoLeftover) {
    // Only files are cleared away before the read. A folder of that name stays, and it does not
    // make the read fail.
    fs::create_directory(workDir_ / "photo.bmp");
    fs::create_directory(deviceDir_ / "photo.bmp");
    sdtsim::IdentityCard noPortrait = card();
    noPortrait.portrait = Portrait::None;
    useCard(noPortrait);
    ASSERT_TRUE(start());
    std::vector<std::string> record;

    ASSERT_TRUE(readIdentity(record));

    EXPECT_TRUE(fs::is_directory(workDir_ / "photo.bmp"));
    EXPECT_TRUE(fs::is_directory(deviceDir_ / "photo.bmp"));
}

TEST_F(CardRead, WithoutFolderImgThePortraitStaysWhereTheReaderLeftIt) {
    // The move fails for want of its target folder, and the read neither creates it nor fails. The
    // stored path is still set, although no file lies there.
    fs::remove_all(workDir_ / "img");
    ASSERT_TRUE(start());
    std::vector<std::string> record;

    ASSERT_TRUE(readIdentity(record));

    EXPECT_EQ(idCard().getHeadFileName(), kPortraitPath);
    EXPECT_EQ(fileBytes(workDir_ / "photo.bmp"), sdtsim::portraitBitmap(card()));
    EXPECT_FALSE(fs::exists(workDir_ / "img"));
}

TEST_F(CardRead, WithoutAnyPortraitTheReadStillSucceeds) {
    sdtsim::IdentityCard noPortrait = card();
    noPortrait.portrait = sdtsim::IdentityCard::Portrait::None;
    useCard(noPortrait);
    ASSERT_TRUE(start());
    calljournal::clear();
    std::vector<std::string> record;

    ASSERT_TRUE(readIdentity(record));

    // The path is set before any move and is not withdrawn when both places are empty, so a host
    // must be ready for a path without a file.
    EXPECT_EQ(idCard().getHeadFileName(), kPortraitPath);
    EXPECT_FALSE(fs::exists(portraitFile()));
    EXPECT_THAT(callsTo({"IHardware::UpdateLastSuccessTime"}), SizeIs(1));
}

struct PortraitNameCase {
    const char* what;
    std::vector<std::string> callers;
    // The file under "img" that entry 4 of the whole vector names.
    std::string file;
};

void PrintTo(const PortraitNameCase& c, std::ostream* out) {
    *out << c.what;
}

class PortraitName : public CardReaderTest,
                     public ::testing::WithParamInterface<PortraitNameCase> {};

// The number in the file name is taken from position 4 of the caller's whole vector, so entries
// already there shift it. With one entry in front, the card's name, sex and nation come at 1 to 3
// and the birth date 19491231 at 4.
TEST_P(PortraitName, ComesFromEntryFourOfTheWholeVector) {
    const PortraitNameCase& c = GetParam();
    ASSERT_TRUE(start());
    calljournal::clear();
    std::vector<std::string> record = c.callers;

    ASSERT_TRUE(readIdentity(record));

    // The journal and the stored path use a backslash, while the test reaches the same file
    // through the folder "img" below.
    const std::string path = "img\\" + c.file;
    EXPECT_EQ(idCard().getHeadFileName(), path);
    EXPECT_THAT(callsTo({"zelMoveFile"}),
                ElementsAre(calljournal::format("zelMoveFile", "photo.bmp", path, 1)));
    EXPECT_EQ(fileBytes(workDir_ / "img" / c.file), sdtsim::portraitBitmap(card()));
}

INSTANTIATE_TEST_SUITE_P(
    Records, PortraitName,
    ::testing::Values(PortraitNameCase{"empty", {}, "P" + kIdNumber + ".bmp"},
                      // Entry 4 is the card's birth date, its position 3.
                      PortraitNameCase{"one_entry", {"caller"}, "P19491231.bmp"},
                      PortraitNameCase{
                          "five_entries", {"0", "1", "2", "3", "Caller4"}, "PCaller4.bmp"}),
    [](const ::testing::TestParamInfo<PortraitNameCase>& info) { return info.param.what; });

// A host thread that asks for the portrait while the file is being moved gets the new path.
TEST_F(CardRead, PortraitPathIsKeptBeforeThePortraitIsMoved) {
    ASSERT_TRUE(start());
    std::vector<std::string> headDuringMoves;
    calljournal::setObserver([&](const std::string& entry) {
        // zelMoveFile is journalled while the read is still running, so the path seen here is the
        // one a host would get in the middle of the move.
        if (entry.rfind("zelMoveFile(", 0) == 0) {
            headDuringMoves.push_back(idCard().getHeadFileName());
        }
    });
    std::vector<std::string> record;

    ASSERT_TRUE(readIdentity(record));

    // The observer refers to a local of this test, so it is removed before that goes away.
    calljournal::setObserver({});
    EXPECT_THAT(headDuringMoves, ElementsAre(kPortraitPath));
}

// A number whose path would not fit headFileName's 1023 bytes of text keeps no portrait: a name
// cut to fit could be another card's. The read itself succeeds, and the picture does not stay.
TEST_F(CardRead, CardNumberTooLongForThePathKeepsNoPortrait) {
    ASSERT_TRUE(start());
    std::vector<std::string> earlier;
    ASSERT_TRUE(readIdentity(earlier));
    // Removed so that the folder must be empty at the end; a file found there then comes from one
    // of the two long numbers.
    fs::remove(portraitFile());
    // 400 separators escape to 1200 bytes; the two numbers differ in their last byte only.
    for (const char* last : {"1", "2"}) {
        calljournal::clear();
        events_.clear();
        // Entry 4 is the caller's, so the long number can be given without changing the card.
        std::vector<std::string> record{"0", "1", "2", "3", std::string(400, '/') + last};
        // What a host thread would see while the SDK's picture is being removed.
        std::vector<std::string> headWhileRemoving;
        calljournal::setObserver([&](const std::string& entry) {
            // The path in the device directory is formatted once to clear leftovers before the
            // read and once to remove the new picture after it, hence two entries.
            if (entry.rfind("QdString::Format(", 0) == 0) {
                headWhileRemoving.push_back(idCard().getHeadFileName());
            }
        });

        ASSERT_TRUE(readIdentity(record)) << last;

        calljournal::setObserver({});
        // Before the read and after it: by then the path is gone.
        ASSERT_THAT(headWhileRemoving, SizeIs(2)) << last;
        // Only the last one is checked, because before the read the path of the earlier card may
        // still be kept.
        EXPECT_EQ(headWhileRemoving.back(), "") << last;
        EXPECT_EQ(idCard().getHeadFileName(), "") << last;
        // No move at all: a name cut at 1023 bytes would lose the last byte, the only one in which
        // the two numbers differ.
        EXPECT_THAT(callsTo({"zelMoveFile"}), IsEmpty()) << last;
        EXPECT_THAT(callsTo({"IHardware::UpdateLastSuccessTime"}), SizeIs(1)) << last;
        EXPECT_THAT(events_, SizeIs(1)) << last;
    }
    EXPECT_TRUE(fs::is_empty(workDir_ / "img"));
    EXPECT_FALSE(fs::exists(workDir_ / "photo.bmp"));
}

// Follows one read through the calls that ask for the device directory, build a path in it, read
// the portrait and move it.
struct DeviceDirectoryCase {
    const char* what;
    // The host's device directory; empty names none.
    bool named;
    Portrait written;
    std::map<std::string, int> answers;
    // The caller's vector; its entry 4, if any, names the portrait.
    std::vector<std::string> callers;
    // The moments the device directory is asked and used, among the read's calls.
    std::vector<std::string> calls;
};

void PrintTo(const DeviceDirectoryCase& c, std::ostream* out) {
    *out << c.what;
}

// Stands for the move from the test's own device directory.
const std::string kMoveFromDevice = "move from the device directory";

class DeviceDirectory : public CardReaderTest,
                        public ::testing::WithParamInterface<DeviceDirectoryCase> {};

// The device directory is asked before the portrait read, for a leftover there, and then only
// when the portrait was not beside the process; a directory that names none is no place to clear.
TEST_P(DeviceDirectory, IsAskedAndClearedOnlyWhereNeeded) {
    const DeviceDirectoryCase& c = GetParam();
    sdtsim::Scenario changed = scenario_;
    sdtsim::IdentityCard written = card();
    written.portrait = c.written;
    changed.card = written;
    changed.answers = c.answers;
    useScenario(changed);
    ASSERT_TRUE(start());
    // The first read reads the switches, which ask for the device directory too.
    std::vector<std::string> first;
    readIdentity(first, false);
    if (!c.named) {
        // Emptied only after the first read, whose switch reads use the directory as well.
        hardware().deviceDir.clear();
    }
    calljournal::clear();
    std::vector<std::string> record = c.callers;

    readIdentity(record, false);

    std::vector<std::string> expected;
    for (const std::string& call : c.calls) {
        // The table is built before any test has its own directory, so the row carries a marker,
        // which is replaced here by the real call.
        expected.push_back(call == kMoveFromDevice
                               ? calljournal::format("zelMoveFile",
                                                     deviceDir_.string() + "\\photo.bmp",
                                                     kPortraitPath, 1)
                               : call);
    }
    EXPECT_THAT(
        callsTo({"IHardware::getDeviceDir", "QdString::Format", "ReadBaseMsgPhoto", "zelMoveFile"}),
        ElementsAreArray(expected));
}

const std::string kAskDirectory = "IHardware::getDeviceDir()";
// The journal records the format text, not the finished path, so this entry is the same for each
// directory.
const std::string kDeviceSource = "QdString::Format(%s\\photo.bmp)";
const std::string kReadPortrait = "ReadBaseMsgPhoto(0, 0)";
const std::string kMoveBeside = calljournal::format("zelMoveFile", "photo.bmp", kPortraitPath, 1);

// Without a directory the name is asked for but no path is formatted. After a failed read nothing
// follows. A number of 1100 letters is too long for the path: no move is made, and the directory
// is asked for again to remove the new picture.
INSTANTIATE_TEST_SUITE_P(
    Reads, DeviceDirectory,
    ::testing::Values(DeviceDirectoryCase{"portrait_beside_the_process",
                                          true,
                                          Portrait::CurrentDirectory,
                                          {},
                                          {},
                                          {kAskDirectory, kDeviceSource, kReadPortrait,
                                           kMoveBeside}},
                      DeviceDirectoryCase{"portrait_in_the_device_directory",
                                          true,
                                          Portrait::DeviceDirectory,
                                          {},
                                          {},
                                          {kAskDirectory, kDeviceSource, kReadPortrait, kMoveBeside,
                                           kAskDirectory, kDeviceSource, kMoveFromDevice}},
                      DeviceDirectoryCase{"no_device_directory",
                                          false,
                                          Portrait::CurrentDirectory,
                                          {},
                                          {},
                                          {kAskDirectory, kReadPortrait, kMoveBeside}},
                      DeviceDirectoryCase{"read_fails",
                                          true,
                                          Portrait::CurrentDirectory,
                                          {{"ReadBaseMsgPhoto", 0}},
                                          {},
                                          {kAskDirectory, kDeviceSource, kReadPortrait}},
                      DeviceDirectoryCase{"number_keeps_no_portrait",
                                          true,
                                          Portrait::CurrentDirectory,
                                          {},
                                          {"0", "1", "2", "3", std::string(1100, 'A')},
                                          {kAskDirectory, kDeviceSource, kReadPortrait,
                                           kAskDirectory, kDeviceSource}}),
    [](const ::testing::TestParamInfo<DeviceDirectoryCase>& info) { return info.param.what; });

// The host decides what a blank is: with '*' as its only blank, the stars go and the spaces, tabs
// and line ends stay.
TEST_F(CardRead, FullReadTrimsWithTheHostsTrimAndBlankSet) {
    hoststandin::setUselessSet("*");
    sdtsim::IdentityCard starred = card();
    // Two stars in front and one behind, so trimming must take repeated blanks off both ends. The
    // outer blanks of kName itself stay, which is why the record below has kName and not
    // kNameTrimmed.
    starred.name = "**" + kName + "*";
    starred.nation = "*" + kNation;
    useCard(starred);
    ASSERT_TRUE(start());
    calljournal::clear();
    std::vector<std::string> record;

    ASSERT_TRUE(readIdentity(record));

    EXPECT_THAT(record, ElementsAre(kName, kSex, kNation, "19491231", kIdNumber, kAddress,
                                    kAuthority, "20150101", "20350101", kNewAddress, "", "", ""));
    EXPECT_THAT(callsTo({"QdString::Trim"}), SizeIs(9));
}

// A hostile card number never leaves the folder img; the record keeps it as read.
TEST_F(CardRead, CardNumberIsMadeSafeForThePortraitPath) {
    sdtsim::IdentityCard hostile = card();
    hostile.idNumber = "../../x";
    useCard(hostile);
    ASSERT_TRUE(start());
    std::vector<std::string> record;

    ASSERT_TRUE(readIdentity(record));

    EXPECT_EQ(record[cardrecord::kIdNumber], "../../x");
    // A byte that is no letter or digit becomes an underscore and its two hexadecimal digits: '.'
    // is 0x2E and '/' is 0x2F, so "../../x" turns into "_2E_2E_2F_2E_2E_2Fx". With no separator
    // left, the name cannot climb out of the folder.
    EXPECT_EQ(idCard().getHeadFileName(), "img\\P_2E_2E_2F_2E_2E_2Fx.bmp");
    EXPECT_TRUE(fs::exists(workDir_ / "img" / "P_2E_2E_2F_2E_2E_2Fx.bmp"));
}

// Numbers that differ only in bytes that are no letter or digit keep a portrait each.
TEST_F(CardRead, CardsWhoseNumbersDifferOnlyInOtherBytesKeepTheirOwnPortraits) {
    ASSERT_TRUE(start());
    std::vector<sdtsim::IdentityCard> cards;
    for (const char* number : {"1101/0519", "1101.0519"}) {
        sdtsim::IdentityCard next = card();
        next.idNumber = number;
        // placeCard swaps the card under a running device, so both reads share one start.
        sdtsim::placeCard(next);
        std::vector<std::string> record;
        ASSERT_TRUE(readIdentity(record)) << number;
        cards.push_back(next);
    }
    // Were both bytes replaced by the same character, the second portrait would overwrite the
    // first.
    EXPECT_EQ(fileBytes(workDir_ / "img" / "P1101_2F0519.bmp"), sdtsim::portraitBitmap(cards[0]));
    EXPECT_EQ(fileBytes(workDir_ / "img" / "P1101_2E0519.bmp"), sdtsim::portraitBitmap(cards[1]));
}

TEST_F(CardRead, IcCardGivesTheIcRecordWithoutEventOrBeep) {
    ASSERT_TRUE(start());
    std::vector<std::string> earlier;
    // The identity read leaves a portrait path, so the empty path afterwards shows that the IC
    // read cleared it.
    ASSERT_TRUE(readIdentity(earlier));
    sdtsim::placeCard(sdtsim::IcCard{"1A2B3C4D"});
    events_.clear();
    calljournal::clear();
    std::vector<std::string> record;

    ASSERT_TRUE(idCard().readCard(record, HW_CARD_IC, true, 0));

    // "1A2B3C4D" reversed is 0x4D3C2B1A, so 1295788826, placed at position 4, where an identity
    // record has its card number.
    EXPECT_THAT(record, ElementsAre("", "", "", "", "1295788826", "", "", "", "", "", "", "", ""));
    EXPECT_EQ(idCard().getHeadFileName(), "");
    EXPECT_THAT(events_, IsEmpty());
    EXPECT_THAT(callsTo({"Routon_BeepLED", "IHardware::UpdateLastSuccessTime", "Authenticate"}),
                IsEmpty());
    EXPECT_THAT(boxes_, IsEmpty());
}

TEST_F(CardRead, IcCardTypeFallsBackToTheIdentityCardsSerialNumber) {
    ASSERT_TRUE(start());
    std::vector<std::string> record{"caller"};
    // The card on the reader is an identity card, so there is no IC number; its own serial number
    // takes that place in the IC record.
    ASSERT_TRUE(idCard().readCard(record, HW_CARD_IC, false, 0));
    // The caller's entry moves the serial number from position 4 to 5, and 1 + 10 entries are
    // filled up to thirteen.
    ASSERT_THAT(record, SizeIs(cardrecord::kRecordLength));
    EXPECT_EQ(record[1 + cardrecord::kIcSerialNumber], "0001234567");
}

}  // namespace

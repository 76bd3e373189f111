// The simulated SDK calls: journal entries, forced answers, delay, ports, raw buffers, serials.
#include <gmock/gmock.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "sdk/sdt_protocol.h"
#include "tests/sdk/reader_fixture.h"

namespace sdktest {
namespace {

using ::testing::ElementsAre;
using ::testing::Ne;

// A byte that still holds this value counts as never written, so it must differ from the raw bytes
// the tests feed in: 0x41, 0x10, 0x00, 0xFF, 0x31 and 0x32.
constexpr unsigned char kCanary = 0xEE;

// what is also the key into the scenario's forced answers, so it must spell the call's name
// exactly. journalEntry is the whole expected text: buffer addresses do not appear in it.
struct Call {
    const char* what;
    const char* journalEntry;
    // A plain function pointer takes only lambdas without captures, which is why the rows that
    // need a buffer declare it inside their own body.
    int (*invoke)();
};

// Every call with the arguments the module passes, on the open USB port 1001.
const Call kEveryCall[] = {
    {"InitComm", "InitComm(1001)", [] { return InitComm(1001); }},
    {"CloseComm", "CloseComm()", [] { return CloseComm(); }},
    {"SDT_GetSAMIDToStr", "SDT_GetSAMIDToStr(1001, 0)",
     [] {
         char samId[sdt::kSamIdBufferSize] = {};
         return SDT_GetSAMIDToStr(1001, samId, 0);
     }},
    {"SDT_GetCOMBaud", "SDT_GetCOMBaud(1001, 0)",
     [] {
         unsigned baud = 0;
         return SDT_GetCOMBaud(1001, &baud);
     }},
    {"Routon_BeepLED", "Routon_BeepLED(1, 1, 100)", [] { return Routon_BeepLED(1, 1, 100); }},
    {"Authenticate", "Authenticate()", [] { return Authenticate(); }},
    {"ReadBaseMsg", "ReadBaseMsg(0)",
     [] {
         unsigned char text[sdt::kTextBufferSize] = {};
         return ReadBaseMsg(text, 0);
     }},
    {"ReadBaseMsgPhoto", "ReadBaseMsgPhoto(0, 0)",
     [] {
         unsigned char text[sdt::kTextBufferSize] = {};
         return ReadBaseMsgPhoto(text, 0, 0);
     }},
    {"ReadNewAppMsg", "ReadNewAppMsg()",
     [] {
         unsigned char message[sdt::kTextBufferSize] = {};
         int length = 0;
         return ReadNewAppMsg(message, &length);
     }},
    {"SDT_ReadMngInfo", "SDT_ReadMngInfo(1001, 0)",
     [] {
         unsigned char info[sdt::kManagementInfoSize] = {};
         return SDT_ReadMngInfo(1001, info, 0);
     }},
    {"Routon_IC_HL_ReadCardSN", "Routon_IC_HL_ReadCardSN()",
     [] {
         char serial[sdt::kIcSerialBufferSize] = {};
         return Routon_IC_HL_ReadCardSN(serial);
     }},
};

class EveryCallTest : public ReaderTestWith<Call> {
protected:
    // The journal is cleared last, so anything recorded while loading and opening cannot count
    // against a test that accepts exactly one entry.
    void openWith(const sdtsim::Scenario& scenario) {
        loadAndOpen(scenario);
        calljournal::clear();
    }
};

TEST_P(EveryCallTest, JournalsItselfWithItsArguments) {
    openWith(sdtsim::builtInScenario());
    GetParam().invoke();
    EXPECT_THAT(calljournal::entries(), ElementsAre(GetParam().journalEntry));
}

// No port is opened here, so the forced value has to win even over calls that would otherwise fail
// for want of a reader. The -7 cannot be mistaken for the usual 0 or 1.
TEST_P(EveryCallTest, ForcedAnswerReplacesTheResult) {
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    scenario.answers[GetParam().what] = -7;
    sdtsim::load(scenario);
    EXPECT_EQ(GetParam().invoke(), -7);
}

TEST_P(EveryCallTest, DelayIsAppliedToTheCall) {
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    openWith(scenario);
    // This changes only the local copy; the delay takes effect with the load that follows.
    scenario.delayMs = 60;
    // Reloading closes the port; the delayed InitComm opens it again before the timed call.
    sdtsim::load(scenario);
    ASSERT_EQ(InitComm(1001), 1);
    // The clock starts after InitComm has returned. That call is delayed too, and its 60 ms inside
    // the measured span would satisfy the check even if the call under test were not delayed.
    const auto start = std::chrono::steady_clock::now();
    GetParam().invoke();
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

// The prefix counts the rows of kEveryCall and becomes part of the test names, so a row added
// there makes it stale. Each row runs through all three tests above.
INSTANTIATE_TEST_SUITE_P(Eleven, EveryCallTest, ::testing::ValuesIn(kEveryCall), RowName());

// One InitComm attempt: readerPorts says where readers are attached, port is the one tried.
// openAfterwards is the number sdtsim::openPort() must report, with 0 for no open port.
struct PortCase {
    const char* what;
    std::set<int> readerPorts;
    int port;
    int result;
    int openAfterwards;
};

// A port opens only on an exact match with a reader's number. With a reader on 1001, trying 1002
// or 1 answers 0 and leaves nothing open; with readers on 3 and 1005, trying 1005 opens 1005 and
// not the first in the set.
const PortCase kPortCases[] = {
    {"UsbReaderOpens", {1001}, 1001, 1, 1001},
    {"ComReaderOpens", {3}, 3, 1, 3},
    {"OneOfTwoReadersOpens", {3, 1005}, 1005, 1, 1005},
    {"PortWithoutReaderRefused", {1001}, 1002, 0, 0},
    {"ComNumberOfAUsbReaderRefused", {1001}, 1, 0, 0},
    {"NoReaderAnywhere", {}, 1001, 0, 0},
};

using PortTest = ReaderTestWith<PortCase>;

TEST_P(PortTest, InitCommOpensOnlyAReaderPort) {
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    scenario.readerPorts = GetParam().readerPorts;
    sdtsim::load(scenario);
    EXPECT_EQ(InitComm(GetParam().port), GetParam().result);
    EXPECT_EQ(sdtsim::openPort(), GetParam().openAfterwards);
}

INSTANTIATE_TEST_SUITE_P(Ports, PortTest, ::testing::ValuesIn(kPortCases), RowName());

using PortLifeTest = ReaderTest;

// The first CloseComm runs before anything is opened and still answers 1, so its result cannot
// tell whether a port was open. Only openPort() shows that.
TEST_F(PortLifeTest, CloseCommClosesAndAnswersOneEvenWithNothingOpen) {
    EXPECT_EQ(CloseComm(), 1);
    loadAndOpen(sdtsim::builtInScenario());
    EXPECT_EQ(CloseComm(), 1);
    EXPECT_EQ(sdtsim::openPort(), 0);
}

// A failed attempt is not neutral: 1001 is open, InitComm(1002) answers 0, and 1001 is gone as
// well. A caller that probes other ports has to open its own again afterwards.
TEST_F(PortLifeTest, FailedInitCommLetsTheOpenPortGo) {
    loadAndOpen(sdtsim::builtInScenario());
    EXPECT_EQ(InitComm(1002), 0);
    EXPECT_EQ(sdtsim::openPort(), 0);
}

TEST_F(PortLifeTest, LoadClosesThePort) {
    loadAndOpen(sdtsim::builtInScenario());
    sdtsim::load(sdtsim::builtInScenario());
    EXPECT_EQ(sdtsim::openPort(), 0);
}

// A forced answer changes what the caller is told, not what happens. With no reader ports InitComm
// reports 1, yet the open port stays 0 and the SAM identifier query leaves the zeroed buffer
// empty.
TEST_F(PortLifeTest, ForcedInitCommOpensNothing) {
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    scenario.readerPorts.clear();
    scenario.answers["InitComm"] = 1;
    sdtsim::load(scenario);
    EXPECT_EQ(InitComm(1001), 1);
    EXPECT_EQ(sdtsim::openPort(), 0);
    char samId[sdt::kSamIdBufferSize] = {};
    SDT_GetSAMIDToStr(1001, samId, 0);
    EXPECT_EQ(samId[0], 0);
}

// Unlike load, placeCard swaps the card without touching the port. Authenticate then answers 0
// because an IC card carries no identity, while the serial query proves that the reader still
// responds.
TEST_F(PortLifeTest, PlaceCardKeepsThePortOpen) {
    loadAndOpen(sdtsim::builtInScenario());
    sdtsim::placeCard(sdtsim::IcCard{"0A0B0C0D"});
    EXPECT_EQ(sdtsim::openPort(), 1001);
    EXPECT_EQ(Authenticate(), 0);
    char serial[sdt::kIcSerialBufferSize] = {};
    Routon_IC_HL_ReadCardSN(serial);
    EXPECT_STREQ(serial, "0A0B0C0D");
}

// prepare leaves the port state to be tested. It runs on the scenario the fixture has set up, as
// the test body loads none itself.
struct SilentReaderCase {
    const char* what;
    void (*prepare)();
};

// Ways of having no open port while a sample card lies on the reader.
const SilentReaderCase kSilentReaderCases[] = {
    {"NeverOpened", [] {}},
    {"ClosedAgain",
     [] {
         InitComm(1001);
         CloseComm();
     }},
    {"LostToAFailedInitComm",
     [] {
         InitComm(1001);
         InitComm(1002);
     }},
};

using SilentReaderTest = ReaderTestWith<SilentReaderCase>;

TEST_P(SilentReaderTest, NoOpenPortMeansNoReader) {
    GetParam().prepare();

    // The reads below share this one buffer and none of them may write, so a single comparison
    // with a zeroed array after the last one covers them all.
    std::array<unsigned char, sdt::kTextBufferSize> buffer{};
    char samId[sdt::kSamIdBufferSize] = {};
    SDT_GetSAMIDToStr(1001, samId, 0);
    EXPECT_EQ(samId[0], 0) << "SAM identifier";
    EXPECT_EQ(Authenticate(), 0);
    EXPECT_EQ(ReadBaseMsg(buffer.data(), 0), 0);
    EXPECT_EQ(ReadBaseMsgPhoto(buffer.data(), 0, 0), 0);
    int length = 0;
    EXPECT_EQ(ReadNewAppMsg(buffer.data(), &length), 0);
    EXPECT_EQ(SDT_ReadMngInfo(1001, buffer.data(), 0), sdt::kResultNoReader);
    // openPort() reports 0 when nothing is open, so a bare comparison of the argument with the
    // open port would accept 0 here. It must be refused like any other number.
    EXPECT_EQ(SDT_ReadMngInfo(0, buffer.data(), 0), sdt::kResultNoReader);
    EXPECT_EQ(buffer, (std::array<unsigned char, sdt::kTextBufferSize>{})) << "something written";
    EXPECT_FALSE(std::filesystem::exists("photo.bmp"));

    // An identity card gives no IC serial even on an open port. Only with an IC card in place does
    // the empty serial show that the closed port is the cause.
    sdtsim::placeCard(sdtsim::IcCard{"1A2B3C4D"});
    char serial[sdt::kIcSerialBufferSize] = {};
    Routon_IC_HL_ReadCardSN(serial);
    EXPECT_EQ(serial[0], 0) << "IC serial";
}

INSTANTIATE_TEST_SUITE_P(NoPort, SilentReaderTest, ::testing::ValuesIn(kSilentReaderCases),
                         RowName());

using PortArgumentTest = ReaderTest;

TEST_F(PortArgumentTest, PortTakingCallsNeedTheOpenPort) {
    loadAndOpen(sdtsim::builtInScenario());
    char samId[sdt::kSamIdBufferSize] = {};
    SDT_GetSAMIDToStr(1002, samId, 0);
    EXPECT_EQ(samId[0], 0);
    unsigned char info[sdt::kManagementInfoSize] = {};
    EXPECT_EQ(SDT_ReadMngInfo(0, info, 0), sdt::kResultNoReader);
    // Starting from 7 rather than 0 shows that the refused call leaves the variable alone instead
    // of clearing it.
    unsigned baud = 7;
    EXPECT_EQ(SDT_GetCOMBaud(3, &baud), sdt::kResultNoReader);
    EXPECT_EQ(baud, 7u);
    EXPECT_EQ(SDT_GetCOMBaud(1001, &baud), sdt::kResultOk);
    EXPECT_EQ(baud, sdtsim::kBaudRate);
}

using SamIdTest = ReaderTest;

TEST_F(SamIdTest, IdentifierIsWrittenZeroTerminated) {
    loadAndOpen(sdtsim::builtInScenario());
    std::array<char, sdt::kSamIdBufferSize> samId{};
    // Nonzero filler makes the terminator visible: the identifier has 36 characters, and unless
    // the call writes a zero at index 36 the comparison runs on into 0x7F bytes.
    samId.fill('\x7F');
    SDT_GetSAMIDToStr(1001, samId.data(), 1);
    EXPECT_STREQ(samId.data(), "05.01-20150101-0012345678-1234567890");
}

TEST_F(SamIdTest, OverlongIdentifierEndsInsideTheBuffer) {
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    scenario.samId = std::string(3000, 'S');
    loadAndOpen(scenario);
    // The 16 extra bytes lie past the size the call may use. The 3000 characters must be cut to
    // kSamIdBufferSize - 1 plus the terminator, leaving the first extra byte at 0x7F.
    std::array<char, sdt::kSamIdBufferSize + 16> samId{};
    samId.fill('\x7F');
    SDT_GetSAMIDToStr(1001, samId.data(), 0);
    EXPECT_EQ(std::string(samId.data()), std::string(sdt::kSamIdBufferSize - 1, 'S'));
    EXPECT_EQ(samId[sdt::kSamIdBufferSize], '\x7F');
}

using SerialTest = ReaderTest;

TEST_F(SerialTest, IdentityCardSerialAtBytesFourToSeven) {
    loadAndOpen(sdtsim::builtInScenario());
    unsigned char info[sdt::kManagementInfoSize] = {};
    EXPECT_EQ(SDT_ReadMngInfo(1001, info, 0), sdt::kResultOk);
    EXPECT_THAT(std::vector<unsigned char>(info + 4, info + 8),
                ElementsAre(0x12, 0x34, 0x56, 0x78));
    EXPECT_THAT(std::vector<unsigned char>(info, info + 4), Ne(std::vector<unsigned char>(4, 0)))
        << "filler is what tells a reading at the wrong offset";
}

// The card's result is passed through and the serial is written regardless of it. 0x41 is 65,
// which is also the code for a missing reader, so the result alone does not tell whether the bytes
// were filled. The leading 0x00 shows that the serial is binary and must not be handled as a
// string.
TEST_F(SerialTest, ManagementResultComesFromTheCard) {
    sdtsim::IdentityCard card = sampleCard();
    card.managementResult = 0x41;
    card.serial = {0x00, 0x12, 0xD6, 0x87};
    loadAndOpen(scenarioWith(card));
    unsigned char info[sdt::kManagementInfoSize] = {};
    EXPECT_EQ(SDT_ReadMngInfo(1001, info, 0), 0x41);
    EXPECT_THAT(std::vector<unsigned char>(info + 4, info + 8),
                ElementsAre(0x00, 0x12, 0xD6, 0x87));
}

TEST_F(SerialTest, IcCardGivesItsHexTextAndNoIdentity) {
    loadAndOpen(scenarioWith(sdtsim::IcCard{"1A2B3C4D"}));
    std::array<char, sdt::kIcSerialBufferSize> serial{};
    serial.fill('\x7F');
    EXPECT_EQ(Routon_IC_HL_ReadCardSN(serial.data()), 1);
    EXPECT_STREQ(serial.data(), "1A2B3C4D");
    EXPECT_EQ(Authenticate(), 0);
    unsigned char info[sdt::kManagementInfoSize] = {};
    // The port is open, so the answer is the no-card code rather than the no-reader one: for this
    // call an IC card counts as no card.
    EXPECT_EQ(SDT_ReadMngInfo(1001, info, 0), sdt::kResultNoCard);
    unsigned char text[sdt::kTextBufferSize] = {};
    EXPECT_EQ(ReadBaseMsg(text, 0), 0);
}

TEST_F(SerialTest, IdentityCardWritesNoIcSerial) {
    loadAndOpen(sdtsim::builtInScenario());
    std::array<char, sdt::kIcSerialBufferSize> serial{};
    serial.fill('\x7F');
    Routon_IC_HL_ReadCardSN(serial.data());
    // Comparing the whole array also catches a lone terminator. The call writes nothing at all for
    // an identity card, so callers must clear the buffer themselves before they test for an empty
    // serial.
    std::array<char, sdt::kIcSerialBufferSize> untouched{};
    untouched.fill('\x7F');
    EXPECT_EQ(serial, untouched);
}

TEST_F(SerialTest, OverlongIcSerialEndsInsideTheBuffer) {
    loadAndOpen(scenarioWith(sdtsim::IcCard{std::string(700, 'F')}));
    std::array<char, sdt::kIcSerialBufferSize + 16> serial{};
    serial.fill('\x7F');
    Routon_IC_HL_ReadCardSN(serial.data());
    EXPECT_EQ(std::string(serial.data()), std::string(sdt::kIcSerialBufferSize - 1, 'F'));
    EXPECT_EQ(serial[sdt::kIcSerialBufferSize], '\x7F');
}

using ForcedAnswerTest = ReaderTest;

// The counterpart of a forced success: the read does its normal work and only the returned value
// is replaced, so a caller sees 0 beside a filled buffer.
TEST_F(ForcedAnswerTest, ForcedFailureStillFillsTheBuffer) {
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    scenario.answers["ReadBaseMsg"] = 0;
    loadAndOpen(scenario);
    unsigned char text[sdt::kTextBufferSize] = {};
    EXPECT_EQ(ReadBaseMsg(text, 0), 0);
    // The name arrives in GBK, two bytes for each of the two characters, not in UTF-8.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), "\xD5\xC5\xCE\xB0" /* 张伟 */);
}

TEST_F(ForcedAnswerTest, ForcedSuccessWithoutCardWritesNothing) {
    sdtsim::Scenario scenario = scenarioWith(std::monostate{});
    scenario.answers["Authenticate"] = 1;
    scenario.answers["ReadBaseMsgPhoto"] = 1;
    loadAndOpen(scenario);
    unsigned char text[sdt::kTextBufferSize] = {};
    EXPECT_EQ(Authenticate(), 1);
    EXPECT_EQ(ReadBaseMsgPhoto(text, 0, 0), 1);
    EXPECT_EQ(text[0], 0);
    EXPECT_FALSE(std::filesystem::exists("photo.bmp"));
}

// what is the key into the scenario's raw buffers, and size is the most bytes the call may write.
// The buffer comes from the test, which can therefore inspect the bytes beyond that limit.
struct BufferCall {
    const char* what;
    std::size_t size;
    int (*invoke)(unsigned char* buffer);
};

const BufferCall kBufferCalls[] = {
    {"ReadBaseMsg", sdt::kTextBufferSize, [](unsigned char* b) { return ReadBaseMsg(b, 0); }},
    {"ReadBaseMsgPhoto", sdt::kTextBufferSize,
     [](unsigned char* b) { return ReadBaseMsgPhoto(b, 0, 0); }},
    {"ReadNewAppMsg", sdt::kTextBufferSize,
     [](unsigned char* b) {
         int length = 0;
         return ReadNewAppMsg(b, &length);
     }},
    {"SDT_GetSAMIDToStr", sdt::kSamIdBufferSize,
     [](unsigned char* b) { return SDT_GetSAMIDToStr(1001, reinterpret_cast<char*>(b), 0); }},
    {"SDT_ReadMngInfo", sdt::kManagementInfoSize,
     [](unsigned char* b) { return SDT_ReadMngInfo(1001, b, 0); }},
    {"Routon_IC_HL_ReadCardSN", sdt::kIcSerialBufferSize,
     [](unsigned char* b) { return Routon_IC_HL_ReadCardSN(reinterpret_cast<char*>(b)); }},
};

class RawBufferTest : public ReaderTestWith<BufferCall> {
protected:
    // Leaves its outcome in buffer_ because ASSERT_EQ can only be used in a function returning
    // void. The call's own result is dropped; only the bytes matter to these tests.
    void loadRaw(const std::vector<unsigned char>& raw, bool open) {
        sdtsim::Scenario scenario = sdtsim::builtInScenario();
        scenario.buffers[GetParam().what] = raw;
        sdtsim::load(scenario);
        if (open) {
            ASSERT_EQ(InitComm(1001), 1);
        }
        // The 256 bytes of slack exceed the 100 surplus bytes of the longest raw input, so a write
        // that was not cut would still land inside the vector and show up as changed canaries
        // instead of corrupting memory.
        buffer_.assign(GetParam().size + 256, kCanary);
        GetParam().invoke(buffer_.data());
    }

    std::vector<unsigned char> buffer_;
};

TEST_P(RawBufferTest, RawBytesAreCutAtTheDocumentedSize) {
    loadRaw(std::vector<unsigned char>(GetParam().size + 100, 0x41), true);
    const std::vector<unsigned char> written(buffer_.begin(), buffer_.begin() + GetParam().size);
    EXPECT_EQ(written, std::vector<unsigned char>(GetParam().size, 0x41));
    EXPECT_EQ(std::vector<unsigned char>(buffer_.begin() + GetParam().size, buffer_.end()),
              std::vector<unsigned char>(256, kCanary));
}

// Raw bytes are copied by count, not as text: the 0x00 in the middle does not end the copy, and no
// terminator follows the 0xFF.
TEST_P(RawBufferTest, ShortRawBytesAreAllThatIsWritten) {
    loadRaw({0x10, 0x00, 0xFF}, true);
    std::vector<unsigned char> expected(buffer_.size(), kCanary);
    expected[0] = 0x10;
    expected[1] = 0x00;
    expected[2] = 0xFF;
    EXPECT_EQ(buffer_, expected);
}

// An empty entry still overrides the call and differs from having no entry: without one,
// ReadBaseMsg would write the built-in card's name here.
TEST_P(RawBufferTest, EmptyRawBytesWriteNothingAtAll) {
    loadRaw({}, true);
    EXPECT_EQ(buffer_, std::vector<unsigned char>(buffer_.size(), kCanary));
}

TEST_P(RawBufferTest, RawBytesComeWithoutAReaderToo) {
    loadRaw({0x31, 0x32}, false);
    EXPECT_EQ(buffer_[0], 0x31);
    EXPECT_EQ(buffer_[1], 0x32);
    EXPECT_EQ(buffer_[2], kCanary);
}

INSTANTIATE_TEST_SUITE_P(BufferFillingCalls, RawBufferTest, ::testing::ValuesIn(kBufferCalls),
                         RowName());

using RawBufferAnswerTest = ReaderTest;

// Raw bytes replace only the content. ReadBaseMsg still answers 0 with no card and 1 once one is
// placed, and the raw entries survive placeCard. Of the 3000 bytes for ReadNewAppMsg only
// kTextBufferSize fit, and length reports that cut size.
TEST_F(RawBufferAnswerTest, RawBytesKeepTheReadersAnswer) {
    sdtsim::Scenario scenario = scenarioWith(std::monostate{});
    scenario.buffers["ReadBaseMsg"] = std::vector<unsigned char>(10, 0x41);
    scenario.buffers["ReadNewAppMsg"] = std::vector<unsigned char>(3000, 0x42);
    loadAndOpen(scenario);
    unsigned char text[sdt::kTextBufferSize] = {};
    EXPECT_EQ(ReadBaseMsg(text, 0), 0);
    sdtsim::placeCard(sampleCard());
    EXPECT_EQ(ReadBaseMsg(text, 0), 1);
    int length = 0;
    EXPECT_EQ(ReadNewAppMsg(text, &length), 1);
    EXPECT_EQ(length, sdt::kTextBufferSize) << "the length of what was written";
}

}  // namespace
}  // namespace sdktest

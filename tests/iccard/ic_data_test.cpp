// The IC card interface's data operations: serial numbers through read; write and keys refused.
#include <gmock/gmock.h>

#include "host/framework/standin.h"
#include "host/host_utils.h"
#include "journal/call_journal.h"
#include "sdk/simulator/simulator.h"
#include "tests/support/loaded_module.h"
#include "tests/support/user_texts.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Drives the IC card interface against a simulated reader and checks both its answers and the
// reader calls it makes. A serial read asks the IC card first and the identity card's management
// information second, while data blocks, writes and key operations are refused. Most tests
// initialise the device, place a card, clear the journal and then read, so that only the read's
// own calls remain. The two names here filter the journal down to the calls whose order matters.
const std::vector<std::string> kSerialCalls{"Routon_IC_HL_ReadCardSN", "SDT_ReadMngInfo"};

class IcData : public ModuleTest {
protected:
    // Only the block number varies between tests. The buffers are zeroed locals and are dropped on
    // return, so the result reaches the test through the string and the return code alone.
    int readSerial(std::string& out, int block) {
        unsigned char input[16] = {};
        unsigned char output[16] = {};
        return ic().read(out, block, true, input, output, 16, nullptr);
    }
};

TEST_F(IcData, DataBlocksAreRefusedWithoutTouchingTheReader) {
    ASSERT_TRUE(hardware().initialize());
    sdtsim::placeCard(sdtsim::IcCard{"1A2B3C4D"});
    // Cleared after start-up and card placement, so that an empty journal proves the refusal
    // itself reached no reader function. A card is present, so its absence can't explain the -1.
    calljournal::clear();
    for (int block : {0, 1, 63}) {
        std::string out = "untouched";
        EXPECT_EQ(readSerial(out, block), -1) << block;
        EXPECT_EQ(out, "untouched") << block;
    }
    EXPECT_THAT(journal(), IsEmpty());
}

TEST_F(IcData, SerialReadPrefersTheIcCard) {
    ASSERT_TRUE(hardware().initialize());
    sdtsim::placeCard(sdtsim::IcCard{"1A2B3C4D"});
    calljournal::clear();
    std::string out;
    EXPECT_EQ(readSerial(out, kIcSerialNumberBlock), 0);
    // The four bytes are read with the lowest first: 1A 2B 3C 4D becomes 0x4D3C2B1A, which is
    // 1295788826 in decimal.
    EXPECT_EQ(out, "1295788826");
    EXPECT_THAT(callsTo(kSerialCalls), ElementsAre("Routon_IC_HL_ReadCardSN()"));
}

// Every bound port counts, COM port 1 too.
TEST_F(IcData, SerialReadOnComPortOne) {
    writeConfig("[port]\nfix=1\n");
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    scenario.readerPorts = {1};
    scenario.card = sdtsim::IcCard{"1A2B3C4D"};
    // The configuration and the scenario must be in place before initialize, which looks for the
    // reader and binds its port.
    sdtsim::load(scenario);
    ASSERT_TRUE(hardware().initialize());
    ASSERT_EQ(hardware().activePort, 1);
    std::string out;
    EXPECT_EQ(readSerial(out, kIcSerialNumberBlock), 0);
    EXPECT_EQ(out, "1295788826");
}

TEST_F(IcData, SerialReadFallsBackToTheIdentityCard) {
    ASSERT_TRUE(hardware().initialize());
    // Takes the built-in card and changes only its serial. std::get throws if the built-in
    // scenario holds another kind of card.
    sdtsim::IdentityCard card = std::get<sdtsim::IdentityCard>(sdtsim::builtInScenario().card);
    card.serial = {0x12, 0x34, 0x56, 0x78};
    sdtsim::placeCard(card);
    calljournal::clear();
    std::string out;
    EXPECT_EQ(readSerial(out, -2), 0);
    // Here the bytes are read with the highest first, unlike the IC card's: 0x12345678 is
    // 305419896, padded with a zero to ten digits.
    EXPECT_EQ(out, "0305419896");
    EXPECT_THAT(callsTo(kSerialCalls),
                ElementsAre("Routon_IC_HL_ReadCardSN()", "SDT_ReadMngInfo(1001, 0)"));
}

TEST_F(IcData, SerialReadWithNoCardFailsWithAnEmptyNumber) {
    ASSERT_TRUE(hardware().initialize());
    sdtsim::placeCard(std::monostate{});
    // A failed serial read empties the string, so an old number can't be taken for a new one. A
    // refused data block, by contrast, leaves the string as it was.
    std::string out = "stale";
    EXPECT_EQ(readSerial(out, kIcSerialNumberBlock), -1);
    EXPECT_EQ(out, "");
}

// Without a bound port the IC reader is not asked; the identity card's management information
// still is, on port 0.
TEST_F(IcData, SerialReadWithoutAPortAsksOnlyForTheManagementInformation) {
    std::string out;
    EXPECT_EQ(readSerial(out, kIcSerialNumberBlock), -1);
    EXPECT_THAT(callsTo(kSerialCalls), ElementsAre("SDT_ReadMngInfo(0, 0)"));
}

TEST_F(IcData, WriteAndPasswordShowTheirNoticeEveryTime) {
    std::string in = "data";
    unsigned char key[6] = {};
    unsigned char data[16] = {};
    EXPECT_EQ(ic().write(1, in, 4, true, key, data, 16, nullptr), -1);
    EXPECT_EQ(ic().write(0, in, 0, false, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(ic().password(1, in, 3, true, key, key), -1);

    const std::string notice = calljournal::format("AllMessageBox", expected::kNotSupported, 0, 0);
    // The filter also names a port-opening and a card-reading call. Three notices and nothing else
    // show that the refusals come before either of them.
    EXPECT_THAT(callsTo({"AllMessageBox", "InitComm", "Routon_IC_HL_ReadCardSN"}),
                ElementsAre(notice, notice, notice));
    EXPECT_EQ(in, "data");
}

TEST_F(IcData, NoticesAreTranslatedByTheirOwnLines) {
    g_enableTranslate = 1;
    std::vector<int> lines;
    hoststandin::setTranslator([&lines](const std::string& unit, int line, const std::string&) {
        lines.push_back(line);
        // Returning the unit name as the translation makes it show up as the box text, which
        // proves that the box shows the translated notice.
        return unit;
    });
    std::string in;
    ic().write(0, in, 0, false, nullptr, nullptr, 0, nullptr);
    ic().password(0, in, 0, false, nullptr, nullptr);
    ic().getErrorInfo(0);
    // Each message is looked up by its unit and number, so these numbers are part of the interface
    // to the translator and must stay fixed when code moves.
    EXPECT_THAT(lines, ElementsAre(495, 506, 530));
    // Three texts are translated but only two boxes appear: getErrorInfo translates its text
    // without showing it.
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].text, ".\\hardware_IDR210.cpp");
}

}  // namespace

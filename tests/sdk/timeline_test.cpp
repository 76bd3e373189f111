// The placement timeline a front-desk watch polls: each look for a card moves one step along.
#include <string>
#include <vector>

#include "sdk/sdt_protocol.h"
#include "tests/sdk/reader_fixture.h"

namespace sdktest {
namespace {

sdtsim::IdentityCard cardNamed(const std::string& name) {
    sdtsim::IdentityCard card = sampleCard();
    card.name = name;
    return card;
}

// The name text the reader gives now, or "-" when its text read fails.
std::string nameOnReader() {
    unsigned char text[sdt::kTextBufferSize] = {};
    return ReadBaseMsg(text, 0) == 1 ? std::string(reinterpret_cast<char*>(text)) : "-";
}

class TimelineTest : public ReaderTest {
protected:
    void SetUp() override {
        ReaderTest::SetUp();
        scenario_ = sdtsim::builtInScenario();
        scenario_.timeline = {
            {std::monostate{}, 2}, {cardNamed("A"), 3}, {std::monostate{}, 1}, {cardNamed("B"), 2}};
    }

    // One watch poll: Authenticate, then the text read a watch makes on success.
    std::string poll() { return Authenticate() == 1 ? nameOnReader() : "-"; }

    std::vector<std::string> polls(int count) {
        std::vector<std::string> seen;
        for (int i = 0; i < count; ++i) {
            seen.push_back(poll());
        }
        return seen;
    }

    sdtsim::Scenario scenario_;
};

TEST_F(TimelineTest, EachAuthenticateMovesOneStepAndTheLastCardStays) {
    loadAndOpen(scenario_);
    EXPECT_EQ(polls(11),
              (std::vector<std::string>{"-", "-", "A", "A", "A", "-", "B", "B", "B", "B", "B"}));
}

TEST_F(TimelineTest, OtherCallsSeeTheStepTheLastAuthenticateReached) {
    scenario_.timeline = {{cardNamed("A"), 1}, {cardNamed("B"), 1}};
    loadAndOpen(scenario_);
    EXPECT_EQ(nameOnReader(), "A") << "before any Authenticate, the first step";
    EXPECT_EQ(nameOnReader(), "A") << "text reads do not move the timeline";
    Authenticate();
    Authenticate();
    EXPECT_EQ(nameOnReader(), "B");
}

TEST_F(TimelineTest, TimelineOverridesTheScenarioCard) {
    scenario_.card = cardNamed("ignored");
    scenario_.timeline = {{sdtsim::IcCard{"0102"}, 1}, {cardNamed("A"), 1}};
    loadAndOpen(scenario_);
    EXPECT_EQ(poll(), "-");
    char serial[sdt::kIcSerialBufferSize] = {};
    Routon_IC_HL_ReadCardSN(serial);
    EXPECT_STREQ(serial, "0102");
    EXPECT_EQ(poll(), "A");
}

// The quiet look a watch makes between placements: the IC serial number query. An identity card
// gives none, so its name stands for it.
std::string quietLook() {
    char serial[sdt::kIcSerialBufferSize] = {};
    Routon_IC_HL_ReadCardSN(serial);
    return serial[0] != '\0' ? std::string(serial) : nameOnReader();
}

TEST_F(TimelineTest, EachSerialNumberQueryMovesOneStep) {
    scenario_.timeline = {{cardNamed("A"), 2}, {sdtsim::IcCard{"0102"}, 1}, {cardNamed("B"), 1}};
    loadAndOpen(scenario_);
    std::vector<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        seen.push_back(quietLook());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "A", "0102", "B", "B"}));
}

// A watch finds a new card by its serial number and reads it at once: the read must see that
// card, even on a step of one poll, and the next query moves on.
TEST_F(TimelineTest, ReadRightAfterTheQueryJoinsItsPoll) {
    scenario_.timeline = {{cardNamed("A"), 1}, {cardNamed("B"), 1}, {cardNamed("C"), 1}};
    loadAndOpen(scenario_);
    EXPECT_EQ(quietLook(), "A");
    EXPECT_EQ(poll(), "A");
    EXPECT_EQ(quietLook(), "B");
    EXPECT_EQ(quietLook(), "C");
}

// A read that fails is followed by the query that tells whether a card lies there at all.
TEST_F(TimelineTest, QueryRightAfterAReadJoinsItsPoll) {
    scenario_.timeline = {{std::monostate{}, 1}, {cardNamed("A"), 1}};
    loadAndOpen(scenario_);
    EXPECT_EQ(poll(), "-");
    EXPECT_EQ(quietLook(), "-");
    EXPECT_EQ(poll(), "A");
}

// A step without a reader: the reader unplugged, as a pulled cable leaves it.
const sdtsim::Placement kUnplugged{std::monostate{}, 2, false};

// What each call answers, and whether it wrote anything, while the reader is unplugged.
std::vector<std::string> answersWithoutReader() {
    std::vector<std::string> seen;
    const auto record = [&seen](const char* call, int answer, bool wrote) {
        seen.push_back(std::string(call) + " " + std::to_string(answer) + (wrote ? " wrote" : ""));
    };
    char samId[sdt::kSamIdBufferSize] = {};
    record("SDT_GetSAMIDToStr", SDT_GetSAMIDToStr(1001, samId, 0), samId[0] != '\0');
    unsigned int baud = 0;
    record("SDT_GetCOMBaud", SDT_GetCOMBaud(1001, &baud), baud != 0);
    unsigned char info[sdt::kManagementInfoSize] = {};
    record("SDT_ReadMngInfo", SDT_ReadMngInfo(1001, info, 0), info[4] != 0);
    unsigned char text[sdt::kTextBufferSize] = {};
    record("ReadBaseMsg", ReadBaseMsg(text, 0), text[0] != 0);
    record("ReadBaseMsgPhoto", ReadBaseMsgPhoto(text, 0, 0), text[0] != 0);
    int length = 0;
    record("ReadNewAppMsg", ReadNewAppMsg(text, &length), length != 0);
    char serial[sdt::kIcSerialBufferSize] = {};
    record("Routon_IC_HL_ReadCardSN", Routon_IC_HL_ReadCardSN(serial), serial[0] != '\0');
    return seen;
}

const std::vector<std::string> kFailedAsWithoutReader{
    "SDT_GetSAMIDToStr 65", "SDT_GetCOMBaud 65", "SDT_ReadMngInfo 65",       "ReadBaseMsg 0",
    "ReadBaseMsgPhoto 0",   "ReadNewAppMsg 0",   "Routon_IC_HL_ReadCardSN 0"};

// The poll that reaches the step closes the open port: every call fails as without a reader,
// the card of the step before included.
TEST_F(TimelineTest, UnpluggedReaderFailsEveryCall) {
    scenario_.timeline = {{cardNamed("A"), 1}, kUnplugged, {cardNamed("B"), 1}};
    scenario_.samId = "SAM";
    loadAndOpen(scenario_);
    EXPECT_EQ(poll(), "A");
    EXPECT_EQ(Authenticate(), 0);
    EXPECT_EQ(sdtsim::openPort(), 0);
    EXPECT_EQ(answersWithoutReader(), kFailedAsWithoutReader);
}

// Plugged in again, the reader answers nothing until InitComm opens its port once more.
TEST_F(TimelineTest, ReaderBackStaysClosedUntilItsPortIsOpenedAgain) {
    scenario_.timeline = {{cardNamed("A"), 1}, kUnplugged, {cardNamed("B"), 1}};
    scenario_.samId = "SAM";
    loadAndOpen(scenario_);
    EXPECT_EQ(polls(4), (std::vector<std::string>{"A", "-", "-", "-"}));
    EXPECT_EQ(answersWithoutReader(), kFailedAsWithoutReader);
    EXPECT_EQ(InitComm(1001), 1);
    EXPECT_EQ(poll(), "B");
}

// A host that lost its reader tries to start it again: each try of the reader's own port takes a
// poll, other ports none, and the try that reaches the reader's return opens it.
TEST_F(TimelineTest, EachTryToOpenTheUnpluggedReadersPortTakesAPoll) {
    scenario_.timeline = {{cardNamed("A"), 1}, {std::monostate{}, 3, false}, {cardNamed("B"), 1}};
    loadAndOpen(scenario_);
    EXPECT_EQ(poll(), "A");
    EXPECT_EQ(poll(), "-");
    std::vector<int> opened;
    for (const int port : {1001, 1002, 3, 1001, 1001}) {
        opened.push_back(InitComm(port));
    }
    EXPECT_EQ(opened, (std::vector<int>{0, 0, 0, 0, 1}));
    EXPECT_EQ(poll(), "B");
}

// The try that brings the reader back took its poll, so the next look, of either kind, takes
// one of its own rather than joining the look before the reader went.
TEST_F(TimelineTest, TheLookAfterATryTakesAPollOfItsOwn) {
    scenario_.timeline = {{cardNamed("A"), 1},
                          {std::monostate{}, 1, false},
                          {cardNamed("B"), 1},
                          {cardNamed("C"), 1}};
    loadAndOpen(scenario_);
    EXPECT_EQ(poll(), "A");
    EXPECT_EQ(Authenticate(), 0);
    EXPECT_EQ(InitComm(1001), 1);
    EXPECT_EQ(quietLook(), "C");
}

// A timeline may begin without its reader: the host's first start fails until the step is over.
TEST_F(TimelineTest, ReaderMayBeMissingFromTheStart) {
    scenario_.timeline = {kUnplugged, {cardNamed("A"), 1}};
    sdtsim::load(scenario_);
    EXPECT_EQ(InitComm(1001), 0);
    EXPECT_EQ(InitComm(1001), 0);
    EXPECT_EQ(InitComm(1001), 1);
    EXPECT_EQ(poll(), "A");
}

TEST_F(TimelineTest, LoadStartsTheTimelineAgain) {
    loadAndOpen(scenario_);
    polls(4);
    loadAndOpen(scenario_);
    EXPECT_EQ(polls(3), (std::vector<std::string>{"-", "-", "A"}));
}

TEST_F(TimelineTest, PlaceCardEndsTheTimeline) {
    loadAndOpen(scenario_);
    sdtsim::placeCard(cardNamed("C"));
    EXPECT_EQ(polls(3), (std::vector<std::string>{"C", "C", "C"}));
}

}  // namespace
}  // namespace sdktest

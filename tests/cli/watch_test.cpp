// The command-line host's watch: each card once per placement, and a clean stop on a signal.
#include <signal.h>

#include <thread>

#include "tests/cli/cli_fixture.h"

namespace {

using nlohmann::json;

// One step of a timeline: the card with this ID number (none when empty) for this many polls.
struct Step {
    std::string idNumber;
    int polls;
};

json timelineScenario(const std::vector<Step>& steps) {
    json timeline = json::array();
    for (const Step& step : steps) {
        json card = nullptr;
        if (!step.idNumber.empty()) {
            card = {{"type", "identity"},
                    {"name", "Card " + step.idNumber},
                    {"id_number", step.idNumber},
                    {"serial", "0000" + step.idNumber}};
        }
        timeline.push_back({{"card", card}, {"polls", step.polls}});
    }
    return {{"reader_ports", {1001}}, {"sam_id", "SAM-1"}, {"timeline", timeline}};
}

struct WatchCase {
    const char* name;
    std::vector<Step> timeline;
    int limit;
    std::vector<std::string> shown;
};

void PrintTo(const WatchCase& row, std::ostream* out) {
    *out << row.name;
}

const WatchCase kWatchCases[] = {
    {"TwoCardsWithAGap", {{"1001", 2}, {"", 1}, {"1002", 2}}, 2, {"1001", "1002"}},
    // The same card taken off and placed again is a new placement.
    {"CardRemovedAndPlacedAgain", {{"1001", 2}, {"", 1}, {"1001", 2}}, 2, {"1001", "1001"}},
    // A card left lying is shown once, however often it is polled.
    {"CardLeftLying", {{"1001", 5}, {"1002", 1}}, 2, {"1001", "1002"}},
    {"CardSwappedWithoutGap", {{"1001", 2}, {"1002", 2}}, 2, {"1001", "1002"}},
    {"EmptyReaderFirst", {{"", 3}, {"1001", 2}}, 1, {"1001"}},
};

class WatchTest : public CliTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchTest, ShowsEachPlacementOnce) {
    const std::string scenario = writeScenario(timelineScenario(GetParam().timeline));
    const ProgramResult result = run({"--json", "watch", "--interval", "1", "--limit",
                                      std::to_string(GetParam().limit), "--scenario", scenario});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    std::vector<std::string> shown;
    for (const json& card : jsonLines(result.out)) {
        shown.push_back(card.value("id_number", "?"));
        EXPECT_EQ(card.value("name", ""), "Card " + card.value("id_number", "?"));
    }
    EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Timelines, WatchTest, ::testing::ValuesIn(kWatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, WatchPrintsEachCardAsItsBlockFollowedByAnEmptyLine) {
    const std::string scenario =
        writeScenario(timelineScenario({{"1001", 2}, {"", 1}, {"1002", 2}}));
    const ProgramResult result =
        run({"watch", "--interval", "1", "--limit", "2", "--scenario", scenario});
    EXPECT_EQ(result.exitCode, 0);
    std::string expected;
    for (const char* id : {"1001", "1002"}) {
        expected += std::string("name:              Card ") + id +
                    "\nsex:\nnation:\nbirth date:\nID number:         " + id +
                    "\naddress:\nissuing authority:\nvalid from:\nvalid to:\n"
                    "portrait:          img/P" +
                    id + ".bmp\n\n";
    }
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(portraits(), (std::vector<std::string>{"P1001.bmp", "P1002.bmp"}));
}

class WatchStopTest : public CliTest, public ::testing::WithParamInterface<int> {};

// The front desk's way to stop: the device is stopped, the module unloaded, and the exit is a
// success, after the card on the reader was shown once.
TEST_P(WatchStopTest, StopsCleanlyOnSignal) {
    RunningProgram program(work_, withModule({"watch", "--interval", "5", "--json"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (program.outputSoFar().find('\n') == std::string::npos && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A few more polls of the same card, which must not show it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    program.sendSignal(GetParam());
    const ProgramResult result = program.wait();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    const std::vector<json> cards = jsonLines(result.out);
    ASSERT_EQ(cards.size(), 1u) << result.out;
    EXPECT_EQ(cards[0].value("id_number", ""), "110105199003071239");
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchStopTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace

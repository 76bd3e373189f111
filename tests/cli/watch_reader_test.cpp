// The command-line host's watch when the reader goes and comes back: said once each way, the device
// started again at its pace, and the cards read as before.
#include <algorithm>
#include <chrono>

#include "tests/cli/cli_fixture.h"

namespace {

using nlohmann::json;

// One step of a timeline: the card with this ID number (none when empty) for this many polls, or
// the reader unplugged.
struct Step {
    std::string idNumber;
    int polls;
    bool reader = true;
};

json unpluggedScenario(const std::vector<Step>& steps) {
    json timeline = json::array();
    for (const Step& step : steps) {
        if (!step.reader) {
            timeline.push_back({{"reader", false}, {"polls", step.polls}});
            continue;
        }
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

long countOf(const std::vector<std::string>& journal, const std::string& start) {
    return std::count_if(journal.begin(), journal.end(), [&start](const std::string& entry) {
        return entry.compare(0, start.size(), start) == 0;
    });
}

struct UnplugCase {
    const char* name;
    std::vector<Step> timeline;
    int limit;
    // What the watch said: the ID numbers of the cards shown, "removed", "lost" and "back".
    std::vector<std::string> said;
    // Starts of the device after the first, each a second after the one before.
    long starts;
    // Full reads: one per placement, none again for a card still lying there on the return.
    long reads;
};

void PrintTo(const UnplugCase& row, std::ostream* out) {
    *out << row.name;
}

const UnplugCase kUnplugCases[] = {
    // The reader's absence is seen at the first poll of its step; the start of the next try
    // (its second) finds it back.
    {"UnpluggedBetweenTwoCards",
     {{"1001", 2}, {"", 2, false}, {"", 1}, {"1002", 2}},
     2,
     {"1001", "lost", "back", "removed", "1002"},
     2,
     2},
    {"CardStillLyingOnTheReturnIsNotReadAgain",
     {{"1001", 2}, {"", 1, false}, {"1001", 3}, {"1002", 2}},
     2,
     {"1001", "lost", "back", "removed", "1002"},
     1,
     2},
    {"UnpluggedTwice",
     {{"1001", 1}, {"", 1, false}, {"", 1}, {"", 1, false}, {"1002", 2}},
     2,
     {"1001", "lost", "back", "lost", "back", "removed", "1002"},
     2,
     2},
};

class WatchReaderTest : public CliTest, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(WatchReaderTest, SaysItOnceStartsTheDeviceAgainAndReadsOn) {
    const UnplugCase& row = GetParam();
    const std::string scenario = writeScenario(unpluggedScenario(row.timeline));
    const auto began = std::chrono::steady_clock::now();
    const ProgramResult result = runJournaled({"--json", "watch", "--interval", "1", "--limit",
                                               std::to_string(row.limit), "--scenario", scenario});
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // No port question while the device starts again: nobody answers it during a watch.
    EXPECT_EQ(result.err, "");
    std::vector<std::string> said;
    for (const json& line : jsonLines(result.out)) {
        const std::string type = line.value("type", "");
        if (type == "identity") {
            said.push_back(line.value("id_number", "?"));
        } else {
            said.push_back(type == "card_removed"  ? "removed"
                           : type == "reader_lost" ? "lost"
                           : type == "reader_back" ? "back"
                                                   : type);
        }
    }
    EXPECT_EQ(said, row.said);
    const std::vector<std::string> calls = journal();
    EXPECT_EQ(countOf(calls, "IHardware::initialize("), 1 + row.starts);
    EXPECT_EQ(countOf(calls, "ReadBaseMsgPhoto("), row.reads);
    // A polls' interval of 1 ms, yet a second between the loss and each start.
    EXPECT_GE(took, row.starts * std::chrono::milliseconds(950));
}

INSTANTIATE_TEST_SUITE_P(Timelines, WatchReaderTest, ::testing::ValuesIn(kUnplugCases),
                         [](const auto& info) { return std::string(info.param.name); });

// As text: one line when the reader goes and one when it is back, between the cards' blocks.
TEST_F(CliTest, WatchSaysTheReaderLostAndBackInALineEach) {
    const std::string scenario =
        writeScenario(unpluggedScenario({{"1001", 2}, {"", 1, false}, {"", 1}, {"1002", 2}}));
    const ProgramResult result =
        run({"watch", "--interval", "1", "--limit", "2", "--scenario", scenario});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string lost =
        "\nreader lost: it gives neither a card nor its SAM identifier; starting it again every "
        "second until it answers\n";
    const std::string back = "\nreader back: the device started again\n";
    const std::size_t at = result.out.find(lost);
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_EQ(at, result.out.rfind(lost));
    EXPECT_EQ(result.out.find(back), at + lost.size() - 1);
    EXPECT_EQ(result.out.find(back), result.out.rfind(back));
    EXPECT_LT(result.out.find("Card 1001"), at);
    EXPECT_GT(result.out.find("Card 1002"), at);
}

}  // namespace

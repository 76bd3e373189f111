// The command-line host's watch: each card once per placement, and a clean stop on a signal.
#include <signal.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#endif

#include <algorithm>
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
    // The ID numbers of the cards shown, and "removed" where a shown card left.
    std::vector<std::string> shown;
};

void PrintTo(const WatchCase& row, std::ostream* out) {
    *out << row.name;
}

const WatchCase kWatchCases[] = {
    {"TwoCardsWithAGap", {{"1001", 2}, {"", 1}, {"1002", 2}}, 2, {"1001", "removed", "1002"}},
    // The same card taken off and placed again is a new placement.
    {"CardRemovedAndPlacedAgain",
     {{"1001", 2}, {"", 1}, {"1001", 2}},
     2,
     {"1001", "removed", "1001"}},
    // A card left lying is shown once, however often it is polled.
    {"CardLeftLying", {{"1001", 5}, {"1002", 1}}, 2, {"1001", "removed", "1002"}},
    {"CardSwappedWithoutGap", {{"1001", 2}, {"1002", 2}}, 2, {"1001", "removed", "1002"}},
    {"EmptyReaderFirst", {{"", 3}, {"1001", 2}}, 1, {"1001"}},
    // A card of one poll is read in the poll that found it.
    {"CardForOnePoll",
     {{"", 1}, {"1001", 1}, {"", 1}, {"1002", 1}},
     2,
     {"1001", "removed", "1002"}},
};

class WatchTest : public CliTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchTest, ShowsEachPlacementOnce) {
    const std::string scenario = writeScenario(timelineScenario(GetParam().timeline));
    const ProgramResult result = run({"--json", "watch", "--interval", "1", "--limit",
                                      std::to_string(GetParam().limit), "--scenario", scenario});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    std::vector<std::string> shown;
    for (const json& line : jsonLines(result.out)) {
        if (line == json({{"type", "card_removed"}})) {
            shown.push_back("removed");
            continue;
        }
        shown.push_back(line.value("id_number", "?"));
        EXPECT_EQ(line.value("name", ""), "Card " + line.value("id_number", "?"));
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
                    "portrait:          <work>/img/P" +
                    id +
                    ".bmp\nchecks failed:     the ID number is not 17 digits and a check "
                    "character; the validity \"\" - \"\" is no period of days\n\n";
    }
    EXPECT_EQ(shown(result.out), expected);
    EXPECT_EQ(portraits(), (std::vector<std::string>{"P1001.bmp", "P1002.bmp"}));
}

long countOf(const std::vector<std::string>& journal, const std::string& start) {
    return std::count_if(journal.begin(), journal.end(), [&start](const std::string& entry) {
        return entry.compare(0, start.size(), start) == 0;
    });
}

// Between placements the watch asks only for the serial number; the full read, with its beep,
// event and portrait, comes once per placement.
TEST_F(CliTest, WatchPollsQuietlyAndReadsEachPlacementOnce) {
    const std::string scenario =
        writeScenario(timelineScenario({{"1001", 6}, {"", 2}, {"1001", 3}, {"1002", 1}}));
    const ProgramResult result = runJournaled(
        {"--json", "watch", "--interval", "1", "--limit", "3", "--scenario", scenario});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> calls = journal();
    EXPECT_EQ(countOf(calls, "Routon_IC_HL_ReadCardSN("), 12);
    for (const char* read : {"Authenticate(", "ReadBaseMsgPhoto(", "Routon_BeepLED(",
                             "CEventManager::notify(1002)", "zelMoveFile(photo.bmp, "}) {
        EXPECT_EQ(countOf(calls, read), 3) << read;
    }
    EXPECT_EQ(portraits(), (std::vector<std::string>{"P1001.bmp", "P1002.bmp"}));
}

// A card that gives its serial number but cannot be read is said once for its placement, and not
// read again while it lies there.
TEST_F(CliTest, WatchSaysOnceThatACardCannotBeRead) {
    nlohmann::json scenario = timelineScenario({{"1001", 1}});
    scenario["answers"] = {{"ReadBaseMsgPhoto", 0}};
    RunningProgram program(
        work_, withModule({"watch", "--interval", "1", "--scenario", writeScenario(scenario)}), -1,
        {"IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (countOf(journal(), "Routon_IC_HL_ReadCardSN()") < 10 && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    program.sendSignal(SIGINT);
    const ProgramResult result = program.wait();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "idr210: the card on the reader answers, but reading it failed; take it off and "
              "place it again\n");
    EXPECT_EQ(countOf(journal(), "ReadBaseMsgPhoto("), 1);
}

// A watch goes on after a portrait it could not save, and says why in one line.
TEST_F(CliTest, WatchSaysWhyAPortraitWasNotSaved) {
    std::filesystem::remove(work_ / "img");
    const ProgramResult result = run({"--json", "watch", "--interval", "1", "--limit", "1"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(shown(result.err), "idr210: the portrait <work>/img/" + kSamplePortrait +
                                     " was not saved: no folder img in the current directory\n");
    const std::vector<json> cards = jsonLines(result.out);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].value("portrait_saved", true), false);
}

class WatchStopTest : public CliTest, public ::testing::WithParamInterface<int> {};

// The front desk's way to stop: the device is stopped, the module unloaded, and the exit is a
// success, after the card on the reader was shown once.
TEST_P(WatchStopTest, StopsCleanlyOnSignal) {
#if defined(_WIN32)
    if (GetParam() == SIGTERM) {
        GTEST_SKIP() << "Windows has no SIGTERM; its Ctrl-C is the SIGINT row";
    }
#endif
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

// The device stopped and the module unloaded after the last poll.
void expectStoppedAndUnloaded(const std::vector<std::string>& calls) {
    const auto lastPoll = std::find(calls.rbegin(), calls.rend(), "Routon_IC_HL_ReadCardSN()");
    ASSERT_NE(lastPoll, calls.rend()) << "no poll at all";
    const std::vector<std::string> after(calls.rbegin(), lastPoll);
    EXPECT_EQ(countOf(after, "CloseComm()"), 1);
    EXPECT_EQ(countOf(after, "CHardwareMgr::removeHardware("), 1);
}

#if !defined(_WIN32)
// Sets what SIGPIPE does in this process, and so in the programs it starts, for one scope.
class PipeSignal {
public:
    explicit PipeSignal(void (*action)(int)) : previous_(signal(SIGPIPE, action)) {}
    ~PipeSignal() { signal(SIGPIPE, previous_); }
    PipeSignal(const PipeSignal&) = delete;
    PipeSignal& operator=(const PipeSignal&) = delete;

private:
    void (*previous_)(int);
};

// Reads from `fd` until `lines` lines came or ten seconds passed.
std::string readLines(int fd, int lines) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::count(text.begin(), text.end(), '\n') < lines &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        char chunk[256];
        const ssize_t got = poll(&ready, 1, 100) > 0 ? read(fd, chunk, sizeof chunk) : 0;
        if (got < 0 || (got == 0 && (ready.revents & POLLHUP) != 0)) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    return text;
}
#endif

struct PipeCase {
    const char* name;
    void (*action)(int);
};

void PrintTo(const PipeCase& row, std::ostream* out) {
    *out << row.name;
}

class WatchPipeTest : public CliTest, public ::testing::WithParamInterface<PipeCase> {};

// `idr210 watch | head -n 3`: once the reader of the output has gone, the watch stops as on
// SIGINT, whether SIGPIPE comes or, ignored by the parent, the write fails with EPIPE.
TEST_P(WatchPipeTest, ClosedOutputEndsTheWatchCleanly) {
#if defined(_WIN32)
    GTEST_SKIP() << "SIGPIPE, and what a parent passes on of it, are POSIX's; a closed pipe on "
                    "Windows is Outputs/OutputFailureTest's WatchIntoClosedPipe";
#else
    std::vector<Step> placements;
    for (int i = 0; i < 200; ++i) {
        placements.push_back({i % 2 == 0 ? "1001" : "1002", 1});
        placements.push_back({"", 1});
    }
    const std::string scenario = writeScenario(timelineScenario(placements));
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    std::string firstLines;
    ProgramResult result;
    {
        const PipeSignal inherited(GetParam().action);
        RunningProgram program(
            work_, withModule({"--json", "watch", "--interval", "1", "--scenario", scenario}), -1,
            {"IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string()}, output[1]);
        close(output[1]);
        firstLines = readLines(output[0], 3);
        close(output[0]);
        result = program.wait();
    }
    EXPECT_EQ(std::count(firstLines.begin(), firstLines.end(), '\n'), 3) << firstLines;
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    expectStoppedAndUnloaded(journal());
#endif
}

const PipeCase kPipeCases[] = {{"SigpipeDefault", SIG_DFL}, {"SigpipeIgnored", SIG_IGN}};

INSTANTIATE_TEST_SUITE_P(Parents, WatchPipeTest, ::testing::ValuesIn(kPipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every SDK call of this reader takes 300 ms. A stop that comes during the first poll's serial
// number query ends the watch when that query returns: no read of the card follows, and one
// signal is enough.
TEST_F(CliTest, StopDuringASlowCallEndsAfterIt) {
    const std::string scenario = scenarioFrom("sample.json", R"({"delay_ms": 300})");
    RunningProgram program(work_, withModule({"watch", "--scenario", scenario}), -1,
                           {"IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (countOf(journal(), "Routon_IC_HL_ReadCardSN()") == 0 && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    program.sendSignal(SIGINT);
    const ProgramResult result = program.wait(std::chrono::seconds(5));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> calls = journal();
    EXPECT_EQ(countOf(calls, "Authenticate()"), 0);
    EXPECT_EQ(countOf(calls, "Routon_IC_HL_ReadCardSN()"), 1);
    expectStoppedAndUnloaded(calls);
}

// A stop while the device starts is taken once it has started, and it is stopped again.
TEST_F(CliTest, StopDuringTheStartEndsBeforeThePolls) {
    const std::string scenario = scenarioFrom("sample.json", R"({"delay_ms": 300})");
    RunningProgram program(work_, withModule({"watch", "--scenario", scenario}), -1,
                           {"IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (countOf(journal(), "InitComm(") == 0 && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Windows has no SIGTERM: Ctrl-C there.
#if defined(_WIN32)
    program.sendSignal(SIGINT);
#else
    program.sendSignal(SIGTERM);
#endif
    const ProgramResult result = program.wait(std::chrono::seconds(5));
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> calls = journal();
    EXPECT_EQ(countOf(calls, "Routon_IC_HL_ReadCardSN()"), 0);
    EXPECT_EQ(countOf(calls, "CloseComm()"), 1);
}

// On a terminal the watch says once what it waits for and how to stop it; elsewhere, as every
// other watch test shows, standard error stays empty.
TEST_F(CliTest, WatchOnATerminalSaysHowToStop) {
#if defined(_WIN32)
    // The program's console, which also shows the card's UTF-8 texts as written.
    RunningProgram program(work_, withModule({"watch", "--interval", "1"}), -1, {},
                           RunningProgram::kProgramConsole);
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen.find("portrait:") == std::string::npos && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        screen = program.consoleText();
    }
    program.sendSignal(SIGINT);
    const ProgramResult result = program.wait();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(screen,
                ::testing::StartsWith("idr210: waiting for cards on the reader; Ctrl-C stops\n"
                                      "name:              \xE5\xBC\xA0\xE4\xBC\x9F\n"));  // 张伟
#else
    int terminal = -1;
    int user = -1;
    ASSERT_EQ(openpty(&terminal, &user, nullptr, nullptr, nullptr), 0);
    RunningProgram program(work_, withModule({"watch", "--interval", "1", "--limit", "1"}), -1, {},
                           -1, user);
    close(user);
    const ProgramResult result = program.wait();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(readLines(terminal, 1), "idr210: waiting for cards on the reader; Ctrl-C stops\r\n");
    close(terminal);
#endif
}

}  // namespace

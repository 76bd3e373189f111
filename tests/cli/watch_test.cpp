// The command-line host's watch: each card once per placement, and a clean stop on a signal.
#include <signal.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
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

// A card's removal is a block of its own, as in JSON.
TEST_F(CliTest, WatchPrintsEachCardAndRemovalAsItsBlockFollowedByAnEmptyLine) {
    const std::string scenario =
        writeScenario(timelineScenario({{"1001", 2}, {"", 1}, {"1002", 2}}));
    const ProgramResult result =
        run({"watch", "--interval", "1", "--limit", "2", "--scenario", scenario});
    EXPECT_EQ(result.exitCode, 0);
    std::string expected;
    for (const char* id : {"1001", "1002"}) {
        expected += std::string(expected.empty() ? "" : "card taken off the reader\n\n") +
                    "name:              Card " + id +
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

struct UnreadableCase {
    const char* name;
    // A JSON merge patch applied to a timeline of one identity card.
    const char* patch;
    // The calls that try the card's read.
    const char* read;
    const char* err;
};

void PrintTo(const UnreadableCase& row, std::ostream* out) {
    *out << row.name;
}

const UnreadableCase kUnreadableCases[] = {
    {"IdentityCardThatFails", R"({"answers": {"ReadBaseMsgPhoto": 0}})", "ReadBaseMsgPhoto(",
     "idr210: the card on the reader answers, but reading it failed; take it off and place it "
     "again\n"},
    {"IcCard", R"({"timeline": [{"card": {"type": "ic", "serial": "1A2B3C4D"}, "polls": 1}]})",
     "Authenticate(",
     "idr210: the card on the reader is an IC card, not an identity card: read --type ic reads "
     "its number\n"},
};

class WatchUnreadableTest : public CliTest, public ::testing::WithParamInterface<UnreadableCase> {};

// A card that gives its serial number but cannot be read is said once for its placement, with the
// cause, and not read again while it lies there.
TEST_P(WatchUnreadableTest, SaysOnceWhyTheCardCannotBeRead) {
    nlohmann::json scenario = timelineScenario({{"1001", 1}});
    scenario.merge_patch(nlohmann::json::parse(GetParam().patch));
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
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(countOf(journal(), GetParam().read), 1);
}

INSTANTIATE_TEST_SUITE_P(Cards, WatchUnreadableTest, ::testing::ValuesIn(kUnreadableCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

struct RemovalCase {
    const char* name;
    std::vector<std::string> options;
    const char* removal;
};

void PrintTo(const RemovalCase& row, std::ostream* out) {
    *out << row.name;
}

const RemovalCase kRemovalCases[] = {
    {"Text", {}, "card taken off the reader\n\n"},
    {"Json", {"--json"}, "{\"type\":\"card_removed\"}\n"},
};

class WatchRemovalTest : public CliTest, public ::testing::WithParamInterface<RemovalCase> {};

// A program reading the watch's output learns of the removal when it comes, not at the next card:
// the output is a file here, which the C library would hold back.
TEST_P(WatchRemovalTest, ReachesTheOutputAtOnce) {
    std::vector<std::string> arguments{"watch", "--interval", "1", "--scenario",
                                       writeScenario(timelineScenario({{"1001", 1}, {"", 1}}))};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    RunningProgram program(work_, withModule(arguments));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string removal = GetParam().removal;
    const auto removalShown = [&program, &removal] {
        const std::string out = program.outputSoFar();
        return out.size() >= removal.size() &&
               out.compare(out.size() - removal.size(), removal.size(), removal) == 0;
    };
    while (!removalShown() && program.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(program.running()) << "the watch ended by itself";
    EXPECT_THAT(program.outputSoFar(), ::testing::EndsWith(removal));
    program.sendSignal(SIGINT);
    EXPECT_EQ(program.wait().exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Outputs, WatchRemovalTest, ::testing::ValuesIn(kRemovalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same card placed again moments later, the reader leaving no portrait this time: the file
// the first placement saved is not the second one's, however close in time the two reads come.
TEST_F(CliTest, WatchNeverTakesAnEarlierPlacementsPortraitForANewOne) {
    nlohmann::json scenario = timelineScenario({{"1001", 1}, {"", 1}, {"1001", 1}});
    scenario["timeline"][2]["card"]["portrait"] = "none";
    const ProgramResult result = run({"--json", "watch", "--interval", "1", "--limit", "2",
                                      "--scenario", writeScenario(scenario)});
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<json> cards = jsonLines(result.out);
    ASSERT_EQ(cards.size(), 3u) << result.out;
    EXPECT_EQ(cards[0].value("portrait_saved", false), true);
    EXPECT_EQ(cards[2].value("portrait_saved", true), false);
    EXPECT_EQ(shown(result.err),
              "idr210: the portrait <work>/img/P1001.bmp was not saved: the "
              "reader left no portrait\n");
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

// A minute between polls: the stop is taken in the wait, not after it.
TEST_F(CliTest, StopBetweenPollsAMinuteApartEndsAtOnce) {
    RunningProgram program(work_, withModule({"watch", "--interval", "60000", "--json"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (program.outputSoFar().find('\n') == std::string::npos && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    program.sendSignal(SIGINT);
    const ProgramResult result = program.wait(std::chrono::seconds(2));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(jsonLines(result.out).size(), 1u) << result.out;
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
    // As head -n prints them: one read may bring more lines than were asked for.
    std::size_t end = 0;
    for (int line = 0; line < lines && end != std::string::npos; ++line) {
        end = text.find('\n', end == 0 && line == 0 ? 0 : end + 1);
    }
    return end == std::string::npos ? text : text.substr(0, end + 1);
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

struct LyingCardCase {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const LyingCardCase& row, std::ostream* out) {
    *out << row.name;
}

const LyingCardCase kLyingCardCases[] = {
    {"DefaultInterval", {}},
    // A minute between polls: the closed output is seen between them.
    {"LongestInterval", {"--interval", "60000"}},
};

class WatchLyingCardTest : public CliTest, public ::testing::WithParamInterface<LyingCardCase> {};

#if defined(_WIN32)
// Reads from the pipe `fd` until a line came or ten seconds passed, never waiting in a read.
std::string readFirstLine(int fd) {
    const HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            break;
        }
        char byte = 0;
        if (available == 0 || _read(fd, &byte, 1) != 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        text.push_back(byte);
    }
    return text;
}
#else
std::string readFirstLine(int fd) {
    return readLines(fd, 1);
}
#endif

// `idr210 watch | head -1` with a card left lying: after its one line nothing more is written,
// and the watch still ends within a second of its reader's going.
TEST_P(WatchLyingCardTest, ClosedOutputEndsTheWatchWithinASecond) {
    int output[2];
#if defined(_WIN32)
    ASSERT_EQ(_pipe(output, 4096, _O_BINARY | _O_NOINHERIT), 0);
#else
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
#endif
    std::vector<std::string> arguments{"--json", "watch"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    RunningProgram program(work_, withModule(arguments), -1,
                           {"IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string()}, output[1]);
    close(output[1]);
    const std::string firstLine = readFirstLine(output[0]);
    close(output[0]);
    const ProgramResult result = program.wait(std::chrono::milliseconds(1000));
    EXPECT_EQ(std::count(firstLine.begin(), firstLine.end(), '\n'), 1) << firstLine;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    expectStoppedAndUnloaded(journal());
}

INSTANTIATE_TEST_SUITE_P(Intervals, WatchLyingCardTest, ::testing::ValuesIn(kLyingCardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every SDK call of this reader takes 1.5 s, long enough for a late stop (under Wine on a busy
// machine) to come within the call. A stop that comes during the first poll's serial number query
// ends the watch when that query returns: no read of the card follows, and one signal is enough.
TEST_F(CliTest, StopDuringASlowCallEndsAfterIt) {
    const std::string scenario = scenarioFrom("sample.json", R"({"delay_ms": 1500})");
    RunningProgram program(work_, withModule({"watch", "--scenario", scenario}), -1,
                           {"IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (countOf(journal(), "Routon_IC_HL_ReadCardSN()") == 0 && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    program.sendSignal(SIGINT);
    const ProgramResult result = program.wait(std::chrono::seconds(15));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> calls = journal();
    EXPECT_EQ(countOf(calls, "Authenticate()"), 0);
    EXPECT_EQ(countOf(calls, "Routon_IC_HL_ReadCardSN()"), 1);
    expectStoppedAndUnloaded(calls);
}

// A stop while the device starts is taken once it has started, and it is stopped again. Each call
// takes 1.5 s, so that the stop lands within the start even where it comes late (under Wine on a
// busy machine, a Ctrl-C takes hundreds of milliseconds).
TEST_F(CliTest, StopDuringTheStartEndsBeforeThePolls) {
    const std::string scenario = scenarioFrom("sample.json", R"({"delay_ms": 1500})");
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
    const ProgramResult result = program.wait(std::chrono::seconds(15));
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

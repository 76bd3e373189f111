// A recording as the simulator's scenario: answered call by call, refused with the line of a
// problem, stopped by the first call that differs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/sdk/reader_fixture.h"

// The simulator's C entry point, which programs look up at run time
// (sdk/simulator/scenario_hook.cpp).
extern "C" int sdtsim_load_scenario_file(const char* path, const char* deviceDirectory, char* error,
                                         std::size_t errorSize);

namespace {

using sdktest::ReaderTest;

// Checks that a recorded session can stand in for a scenario. The tests write this header and one
// JSON line per call into the scratch directory and load the file; SDK calls are then matched in
// order against the lines and get the recorded results, buffers and outputs. replayCallsLeft tells
// how many lines remain. The first call that differs ends the replay for good and leaves its
// description in replayProblem, while a malformed line is already refused at loading, with its
// number.
const std::string kHeader = R"({"recording":"idr210 SDK session","version":1})";

class Replay : public ReaderTest {
protected:
    // Returns the name so that the call can stand inside loadRecordingFile; the temporary stream
    // has closed the file by then. The name stays relative because the refusal messages are
    // compared whole, and they quote it.
    std::string write(const std::string& text, const std::string& name = "session.jsonl") const {
        std::ofstream(name, std::ios::binary) << text;
        return name;
    }
};

TEST_F(Replay, AnswersEachCallFromTheRecording) {
    sdtsim::loadRecordingFile(
        write(kHeader + "\n" +
              R"({"call":1,"function":"InitComm","arguments":{"port":7},"result":1}
{"call":2,"function":"SDT_GetSAMIDToStr","arguments":{"port":7,"openInIf":1},"result":144,"buffers":{"samId":{"offset":2,"hex":"414243"}}}
{"call":3,"function":"SDT_GetCOMBaud","arguments":{"port":7},"result":144,"outputs":{"baud":9600}}
)"));
    EXPECT_EQ(sdtsim::replayCallsLeft(), 3u);
    EXPECT_EQ(InitComm(7), 1);
    char sam[sdt::kSamIdBufferSize];
    // Shows which bytes the replay writes. Offset 2 with the hex 414243 puts ABC at bytes 2 to 4,
    // so bytes 0, 1 and 5 keep their x.
    std::memset(sam, 'x', sizeof sam);
    EXPECT_EQ(SDT_GetSAMIDToStr(7, sam, 1), 144);
    EXPECT_EQ(std::string(sam, 6), "xxABCx");
    unsigned baud = 0;
    EXPECT_EQ(SDT_GetCOMBaud(7, &baud), 144);
    EXPECT_EQ(baud, 9600u);
    EXPECT_EQ(sdtsim::replayCallsLeft(), 0u);
    EXPECT_EQ(sdtsim::replayProblem(), "");
}

struct Difference {
    const char* name;
    // What the caller does after the recorded InitComm(1001).
    int (*call)();
    const char* problem;
    // Depends on the function called: the SDT_ call gets kResultNoReader, the others 0.
    int answer;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages. The
// fixture's own printer and RowName need a member called what, which these rows lack.
void PrintTo(const Difference& row, std::ostream* out) {
    *out << row.name;
}

class ReplayDifference : public Replay, public ::testing::WithParamInterface<Difference> {};

TEST_P(ReplayDifference, StopsTheReplayAndFailsAsWithoutReader) {
    sdtsim::loadRecordingFile(write(kHeader + "\n" +
                                    R"({"function":"InitComm","arguments":{"port":1001},"result":1}
{"function":"Authenticate","arguments":{},"result":1}
)"));
    ASSERT_EQ(InitComm(1001), 1);
    EXPECT_EQ(GetParam().call(), GetParam().answer);
    EXPECT_EQ(sdtsim::replayProblem(), GetParam().problem);
    // Every call after it fails too, the recorded one included.
    EXPECT_EQ(Authenticate(), 0);
    // The message still describes the first difference; later failing calls do not overwrite it.
    EXPECT_EQ(sdtsim::replayProblem(), GetParam().problem);
}

// The problem texts list a call's arguments by name in alphabetical order, not in the order of the
// C parameters, and show a null pointer as null.
INSTANTIATE_TEST_SUITE_P(
    Calls, ReplayDifference,
    ::testing::Values(
        Difference{
            "AnotherFunction", [] { return Routon_BeepLED(1, 1, 100); },
            R"(call 2: recorded Authenticate{}, came Routon_BeepLED{"beep":1,"duration":100,"led":1})",
            0},
        Difference{"AnotherArgument", [] { return InitComm(1002); },
                   R"(call 2: recorded Authenticate{}, came InitComm{"port":1002})", 0},
        Difference{
            "PastTheEnd",
            [] {
                // Takes the last recorded call as expected, so that the next one, number 3, runs
                // past the end.
                Authenticate();
                return SDT_GetSAMIDToStr(1001, nullptr, 0);
            },
            R"(call 3: the recording ends after 2 calls, came SDT_GetSAMIDToStr{"openInIf":0,"port":1001,"samId":null})",
            sdt::kResultNoReader}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadRecording {
    const char* name;
    std::string text;
    const char* problem;
};

void PrintTo(const BadRecording& row, std::ostream* out) {
    *out << row.name;
}

class ReplayRefuses : public Replay, public ::testing::WithParamInterface<BadRecording> {};

TEST_P(ReplayRefuses, NamingTheLine) {
    const std::string file = write(kHeader + "\n" + GetParam().text);
    try {
        sdtsim::loadRecordingFile(file);
        FAIL() << "loaded";
    } catch (const std::runtime_error& error) {
        // The whole message is compared, so a change of wording in the loader has to be made in
        // the table too.
        EXPECT_EQ(std::string(error.what()),
                  "recording 'session.jsonl', line 2: " + std::string(GetParam().problem));
    }
}

// Each row breaks one rule. In BufferTooLong, offset 511 plus two bytes ends at 513, one past the
// 512 allowed. In NestedDeeperThanALine, the arguments object is level 1, the seven arrays are
// levels 2 to 8 and the number is level 9.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReplayRefuses,
    ::testing::Values(
        BadRecording{"NotJson", "{", "not a JSON object"},
        BadRecording{"UnknownFunction", R"({"function":"Format","result":1})",
                     R"("function" must name one of the SDK's functions)"},
        BadRecording{"NoResult", R"({"function":"CloseComm"})", R"("result" must be an integer)"},
        BadRecording{
            "ForeignBuffer",
            R"({"function":"ReadBaseMsg","result":1,"buffers":{"info":{"offset":0,"hex":"00"}}})",
            "buffers.info: ReadBaseMsg fills no buffer of that name"},
        BadRecording{
            "BufferTooLong",
            R"({"function":"Routon_IC_HL_ReadCardSN","result":1,"buffers":{"serial":{"offset":511,"hex":"4142"}}})",
            "buffers.serial reaches past the buffer's 512 bytes"},
        BadRecording{
            "OddHex",
            R"({"function":"ReadBaseMsg","result":1,"buffers":{"text":{"offset":0,"hex":"414"}}})",
            "expected an even number of hexadecimal digits"},
        BadRecording{
            "FilePlace",
            R"({"function":"ReadBaseMsgPhoto","result":1,"files":[{"place":"desk","hex":""}]})",
            R"(a file's "place" must be "current" or "device")"},
        BadRecording{"FilesThatAreAText",
                     R"({"function":"ReadBaseMsgPhoto","result":1,"files":"424d"})",
                     R"("files" must be a list of objects)"},
        BadRecording{"AFileThatIsANumber",
                     R"({"function":"ReadBaseMsgPhoto","result":1,"files":[7]})",
                     R"("files" must be a list of objects)"},
        BadRecording{"ADurationThatIsAText",
                     R"({"function":"CloseComm","result":1,"duration_us":"5"})",
                     R"("duration_us" must be a whole number from 0)"},
        BadRecording{"ANegativeDuration", R"({"function":"CloseComm","result":1,"duration_us":-5})",
                     R"("duration_us" must be a whole number from 0)"},
        // Nine levels below the line; copying or comparing a far deeper value would recurse as
        // deep.
        BadRecording{"NestedDeeperThanALine",
                     R"({"function":"InitComm","arguments":{"port":[[[[[[[1]]]]]]]},"result":1})",
                     "nested deeper than a recording's lines are"}),
    [](const auto& info) { return std::string(info.param.name); });

// Eight levels below the line, as deep as a line may nest: read, its call then unlike the
// module's.
TEST_F(Replay, TakesALineNestedAsDeepAsALineMay) {
    // One array fewer than the refused row: arguments is level 1, the six arrays are levels 2 to 7
    // and the number is level 8.
    sdtsim::loadRecordingFile(
        write(kHeader + "\n" +
              R"({"function":"InitComm","arguments":{"port":[[[[[[1]]]]]]},"result":1})" + "\n"));
    EXPECT_EQ(sdtsim::replayCallsLeft(), 1u);
}

TEST_F(Replay, ThroughTheScenarioEntryByContent) {
    // The name ends in .txt, so the entry point has to recognise a recording by its header and not
    // by its extension.
    const std::string file = write(
        kHeader + "\n" + R"({"function":"InitComm","arguments":{"port":3},"result":1})" + "\n",
        "session.txt");
    char error[256] = {};
    // Returns 0 on success; otherwise the text in error is printed with the failure.
    ASSERT_EQ(sdtsim_load_scenario_file(file.c_str(), "", error, sizeof error), 0) << error;
    EXPECT_EQ(sdtsim::replayCallsLeft(), 1u);
    EXPECT_EQ(InitComm(3), 1);
}

TEST_F(Replay, LoadingAScenarioEndsIt) {
    // A recording of the header alone is valid and holds no calls, so InitComm would have no line
    // to answer it if the replay were still active.
    sdtsim::loadRecordingFile(write(kHeader + "\n"));
    sdtsim::reset();
    EXPECT_EQ(InitComm(1001), 1) << "the built-in reader answers again";
    EXPECT_EQ(sdtsim::replayProblem(), "");
}

TEST_F(Replay, TimingKeepsTheRecordedDuration) {
    const std::string file = write(
        kHeader + "\n" +
        R"({"function":"InitComm","arguments":{"port":1},"result":0,"duration_us":300000})" + "\n");
    // Switched on before loading, and the recorded 300000 microseconds then make the call last at
    // least 0.3 seconds.
    sdtsim::setReplayTiming(true);
    sdtsim::loadRecordingFile(file);
    const auto start = std::chrono::steady_clock::now();
    InitComm(1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(300000));
    sdtsim::setReplayTiming(false);
    // Loaded again because the first InitComm used up the only recorded call.
    sdtsim::loadRecordingFile(file);
    const auto again = std::chrono::steady_clock::now();
    InitComm(1);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::microseconds(300000));
}

}  // namespace

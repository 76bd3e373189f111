// The conventions of a reader tool: --version, --trace, the help and the beep's bounds.
#include <algorithm>
#include <regex>

#include "tests/cli/cli_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The lines of a trace, with the addresses that differ from run to run written 0x….
std::vector<std::string> withoutAddresses(const std::vector<std::string>& lines) {
    const std::regex address("0x[0-9a-f]+");
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        result.push_back(std::regex_replace(line, address, "0x…"));
    }
    return result;
}

// The line "<label>: <path> ..." of --version, its path and what follows it.
std::pair<std::string, std::string> pathLine(const std::string& line, const std::string& label) {
    EXPECT_EQ(line.rfind(label + ": ", 0), 0u) << line;
    const std::string rest = line.substr(std::min(line.size(), label.size() + 2));
    const std::string::size_type space = rest.find(' ');
    return {rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space)};
}

TEST_F(CliTest, VersionNamesTheModuleAndTheSimulatedSdk) {
    const ProgramResult result = run({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = linesOf(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out;
    EXPECT_EQ(lines[0], "idr210 " PROJECT_VERSION);
#if defined(_WIN32)
    // Windows names it with its drive letter.
    const auto [module, afterModule] = pathLine(lines[1], "module");
    EXPECT_TRUE(std::filesystem::equivalent(module, IDR210_MODULE_PATH)) << module;
    EXPECT_EQ(afterModule, "");
#else
    EXPECT_EQ(lines[1], std::string("module: ") + IDR210_MODULE_PATH);
#endif
    const auto [sdk, kind] = pathLine(lines[2], "SDK library");
    EXPECT_TRUE(std::filesystem::equivalent(sdk, SDTAPI_LIBRARY_PATH)) << sdk;
    EXPECT_EQ(kind, " (the simulated reader)");
}

// --version is taken wherever it stands, after the module's name too, and starts no device.
TEST_F(CliTest, VersionOfAModuleThatIsMissing) {
    const std::string missing = pathOf("missing.so");
    const ProgramResult result = runProgram(work_, {"--version", "--module", "missing.so"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "idr210 " PROJECT_VERSION "\nmodule: " + missing +
                              " (not loaded: module library not found: missing.so (--module PATH "
                              "names another))\n");
}

// The name of a journal entry ("InitComm(1001)"): the text before its arguments.
std::string callName(const std::string& entry) {
    return entry.substr(0, entry.find('('));
}

// Every call the journal records, in a run without the trace, is one trace line of a run with it,
// in order, each call that returns something followed by a line of its answer; standard output
// stays the same.
TEST_F(CliTest, TraceShowsEveryCallAndItsAnswerOnStandardError) {
    const ProgramResult journaled = runJournaled({"read"});
    std::filesystem::remove(work_ / "img" / kSamplePortrait);
    const ProgramResult traced = run({"-v", "read"});
    EXPECT_EQ(traced.exitCode, 0);
    EXPECT_EQ(traced.out, journaled.out);
    const std::regex call(R"(idr210: trace: ([A-Za-z0-9_:~]+)\(.*\))");
    const std::regex answer(R"(idr210: trace: ([A-Za-z0-9_:~]+) answered (.*))");
    std::vector<std::string> calls;
    std::vector<std::string> answered;
    for (const std::string& line : withoutAddresses(linesOf(traced.err))) {
        std::smatch match;
        if (std::regex_match(line, match, call)) {
            calls.push_back(match[1]);
        } else if (std::regex_match(line, match, answer)) {
            answered.push_back(line.substr(std::string("idr210: trace: ").size()));
        } else {
            ADD_FAILURE() << "a line that is no call and no answer: " << line;
        }
    }
    std::vector<std::string> expected;
    for (const std::string& entry : journal()) {
        expected.push_back(callName(entry));
    }
    EXPECT_EQ(calls, expected);
    // The device's start, the card's read, the portrait's move, the beep: each with its answer,
    // one after the other.
    const std::vector<std::string> shown = withoutAddresses(linesOf(traced.err));
    for (const auto& [made, said] :
         {std::pair<std::string, std::string>{"InitComm(1001)", "InitComm answered 1"},
          {"SDT_GetSAMIDToStr(1001, 0)", "SDT_GetSAMIDToStr answered 144"},
          {"zelGetPrivateProfileInt(common, simple-read-enabled, 0, .\\device.ini)",
           "zelGetPrivateProfileInt answered 0"},
          {"QdString::Format(%s\\photo.bmp)", "QdString::Format answered .\\photo.bmp"},
          {"ReadBaseMsgPhoto(0, 0)", "ReadBaseMsgPhoto answered 1"},
          {"zelMoveFile(photo.bmp, img\\P<ID number>.bmp, 1)", "zelMoveFile answered 0"},
          {"CHardwareMgr::getHardwareList()", "CHardwareMgr::getHardwareList answered 1"},
          {"CEventManager::notify(1002)", "CEventManager::notify answered 0"},
          {"Routon_BeepLED(1, 1, 100)", "Routon_BeepLED answered 1"}}) {
        const auto at = std::find(shown.begin(), shown.end(), "idr210: trace: " + made);
        ASSERT_NE(at, shown.end()) << made;
        ASSERT_NE(at + 1, shown.end()) << made;
        EXPECT_EQ(*(at + 1), "idr210: trace: " + said);
    }
    EXPECT_THAT(answered, Contains("IHardware::initialize answered 1"));
}

// A replayed recording's calls answer what they answered when they were recorded.
TEST_F(CliTest, TraceShowsTheAnswersOfAReplayedRecording) {
    const ProgramResult result =
        run({"-v", "--scenario", PROJECT_SOURCE_DIR "/tests/replay/sessions/sample_full_read.jsonl",
             "read"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = linesOf(result.err);
    EXPECT_THAT(lines, Contains("idr210: trace: SDT_GetSAMIDToStr answered 144"));
    EXPECT_THAT(lines, Contains("idr210: trace: ReadBaseMsgPhoto answered 1"));
}

struct ListenerCase {
    const char* name;
    // The program's arguments after -v; "<no reader>" stands for a scenario without one.
    std::vector<std::string> arguments;
    int exitCode;
};

void PrintTo(const ListenerCase& row, std::ostream* out) {
    *out << row.name;
}

const ListenerCase kListenerCases[] = {
    {"AfterTheCommand", {"read"}, 0},
    // The session undoes what it did when its device does not start.
    {"AfterAFailedStart", {"--no", "--scenario", "<no reader>", "info"}, 5},
};

class SessionListenerTest : public CliTest, public ::testing::WithParamInterface<ListenerCase> {};

// The session's listener of the host's events goes with the session, once the device has stopped
// and before the module is unloaded: no later event of the device reaches a session that is gone.
TEST_P(SessionListenerTest, IsRemovedWhenTheSessionEnds) {
    std::vector<std::string> arguments{"-v"};
    for (const std::string& argument : GetParam().arguments) {
        arguments.push_back(argument == "<no reader>" ? scenarioFrom("no_reader.json") : argument);
    }
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
    const std::vector<std::string> lines = linesOf(result.err);
    const std::string prefix = "idr210: trace: ";
    const auto added =
        std::find(lines.begin(), lines.end(), prefix + "CEventManager::addListener()");
    ASSERT_NE(added, lines.end()) << result.err;
    ASSERT_NE(added + 1, lines.end());
    const std::string answered = prefix + "CEventManager::addListener answered ";
    ASSERT_EQ(added[1].rfind(answered, 0), 0u) << added[1];
    const std::string removal =
        prefix + "CEventManager::removeListener(" + added[1].substr(answered.size()) + ")";
    const auto removed = std::find(added, lines.end(), removal);
    ASSERT_NE(removed, lines.end()) << result.err;
    EXPECT_NE(std::find(added, removed, prefix + "IHardware::terminate()"), removed)
        << "the device stops before the listener goes";
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionListenerTest, ::testing::ValuesIn(kListenerCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
    const char* name;
    std::vector<std::string> arguments;
    // A JSON merge patch applied to the sample scenario; null: the IC card's scenario.
    const char* patch;
    const char* deviceIni;
    // What the trace must not show anywhere, UTF-8.
    std::vector<std::string> personal;
};

void PrintTo(const MaskCase& row, std::ostream* out) {
    *out << row.name;
}

// The sample card's texts, as the module trims them.
const std::vector<std::string> kCardTexts = {
    "110105199003071239",
    "\xE5\xBC\xA0\xE4\xBC\x9F",  // 张伟
    "19900307",
    "20350101",
    "\xE5\xBB\xBA\xE5\x9B\xBD\xE8\xB7\xAF",  // 建国路, of the address
};

const MaskCase kMaskCases[] = {
    {"IdentityRead", {"read"}, "{}", "", kCardTexts},
    {"IdNumberWithCheckCharacterX",
     {"read"},
     R"({"card": {"id_number": "11010519900307123X"}})",
     "",
     {"11010519900307123X", "11010519900307123"}},
    // The card's serial number, formatted by the module for the record.
    {"SerialNumberInTheRecord",
     {"read"},
     "{}",
     "[common]\nread-2nd-id-with-2nd=1\n",
     {"0305419896"}},
    {"Uid", {"uid"}, "{}", "", {"0305419896"}},
    {"IcCard", {"read", "--type", "ic"}, nullptr, "", {"1295788826"}},
};

class TraceMaskTest : public CliTest, public ::testing::WithParamInterface<MaskCase> {};

// The trace tells the calls and their answers, never the visitor: standard error is no place for
// personal data.
TEST_P(TraceMaskTest, ShowsNothingOfTheVisitor) {
    writeFile("dev/device.ini", GetParam().deviceIni);
    const std::string scenario = GetParam().patch != nullptr
                                     ? scenarioFrom("sample.json", GetParam().patch)
                                     : scenarioFrom("ic_card.json");
    std::vector<std::string> arguments{"-v", "--device-dir", "dev", "--scenario", scenario};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("InitComm answered 1"));
    for (const std::string& text : GetParam().personal) {
        EXPECT_THAT(result.err, ::testing::Not(HasSubstr(text)));
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, TraceMaskTest, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, NoTraceWithoutTheOption) {
    EXPECT_EQ(run({"read"}).err, "");
}

// The longest beep the service takes is the longest of the command line too.
TEST_F(CliTest, BeepTakesTheLargestLength) {
    const ProgramResult result = runJournaled({"beep", "10000"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(journal(), Contains("Routon_BeepLED(1, 1, 10000)"));
}

class HelpTest : public CliTest, public ::testing::WithParamInterface<const char*> {};

// The help says nothing of where the program was built, and names each value once.
TEST_P(HelpTest, ShowsNoBuildPathAndNoDoubledValueName) {
    std::vector<std::string> arguments;
    if (*GetParam() != '\0') {
        arguments.push_back(GetParam());
    }
    arguments.push_back("--help");
    const ProgramResult result = runProgram(work_, arguments);
    EXPECT_EQ(result.exitCode, 0);
    const std::string folder = std::filesystem::path(IDR210_PROGRAM).parent_path().string();
    EXPECT_THAT(result.out, ::testing::Not(HasSubstr(folder)));
    EXPECT_THAT(result.out, ::testing::Not(HasSubstr(PROJECT_SOURCE_DIR)));
    // "DIR:DIR", "INT:POSITIVE", "TYPE:{identity,ic}", "INT INT".
    const std::regex doubled(R"(\b([A-Z]+)( \1\b|:[A-Z{]))");
    for (const std::string& line : linesOf(result.out)) {
        if (line.rfind("  -", 0) == 0 || line.rfind("  N ", 0) == 0) {
            EXPECT_FALSE(std::regex_search(line, doubled)) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, HelpTest,
                         ::testing::Values("", "read", "uid", "info", "beep", "watch"),
                         [](const auto& info) {
                             return *info.param == '\0' ? std::string("Program")
                                                        : std::string(info.param);
                         });

TEST_F(CliTest, HelpNamesTheModulesDefaultPlace) {
    EXPECT_THAT(runProgram(work_, {"--help"}).out,
                HasSubstr("--module PATH=<folder of idr210>/" +
                          std::filesystem::path(IDR210_MODULE_PATH).filename().string()));
}

}  // namespace

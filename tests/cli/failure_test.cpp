// The command-line host's set-up failures and usage errors, and the port-failure question.
#include <fcntl.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <thread>

#include "tests/cli/cli_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The test hands its own --module to runProgram, where tests that want the usual module wrap their
// arguments in withModule. Nothing creates the named file.
TEST_F(CliTest, MissingModuleIsNamed) {
    const std::string missing = (work_ / "missing.so").string();
    const ProgramResult result = runProgram(work_, {"--module", missing, "read"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "");
    // The whole text is compared, so the path must come back just as it was given and no second
    // line may follow.
    EXPECT_EQ(result.err,
              "idr210: module library not found: " + missing + " (--module PATH names another)\n");
}

TEST_F(CliTest, FileThatIsNoLibraryIsNotLoadable) {
    // The file exists, so the search for the module succeeds and the failure comes from loading
    // it. The exit code is 3 as for a missing file, and the message tells the two apart.
    writeFile("junk.so", "not a shared library");
    const std::string junk = (work_ / "junk.so").string();
    const ProgramResult result = runProgram(work_, {"--module", junk, "info"});
    EXPECT_EQ(result.exitCode, 3);
    // Just the start is compared: after the colon comes the reason for the failed load, whose
    // wording the test leaves open.
    EXPECT_THAT(result.err, StartsWith("idr210: cannot load the module library " + junk + ": "));
}

// A library that loads but registers nothing with the host.
TEST_F(CliTest, LibraryWithoutDeviceIsRefused) {
    // The simulated SDK is a real shared library, so loading it succeeds and the run gets as far
    // as exit code 4 instead of 3.
    const ProgramResult result = runProgram(work_, {"--module", SDTAPI_LIBRARY_PATH, "read"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "idr210: the module registered no device with the host\n");
}

// One row gives one test. The name becomes the end of the test's name, so GoogleTest needs it
// unique and made of letters, digits and underscores.
struct ScenarioCase {
    const char* name;
    // Written as the scenario file; null: the file is missing.
    const char* text;
    // Looked for anywhere in standard error, so a row may give just the part that matters, such as
    // the function name that was refused.
    const char* problem;
};

// GoogleTest finds this by the type of its argument, so it has to stay in the same namespace as
// the row. Without it a failing test would print the row as raw bytes.
void PrintTo(const ScenarioCase& row, std::ostream* out) {
    *out << row.name;
}

// NotJson breaks off after the colon of "card", and its expected text stops where the parser's own
// words would begin.
const ScenarioCase kScenarioCases[] = {
    {"Missing", nullptr, "scenario file 'scenario.json': cannot be opened"},
    {"UnknownKey", R"({"card": {"type": "identity", "nmae": "x"}})", "card.nmae: unknown key"},
    {"NotJson", "{\"card\": ", "scenario file 'scenario.json': "},
    // The file reads, but the simulator refuses the function name.
    {"UnknownSdkFunction", R"({"answers": {"ReadEverything": 1}})", "ReadEverything"},
};

class ScenarioFailureTest : public CliTest, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(ScenarioFailureTest, ExitsWithScenarioCodeAndSaysWhy) {
    // A null text leaves the work directory without the file, which is what the Missing row needs.
    // An empty string would be a different case, a file with nothing in it.
    if (GetParam().text != nullptr) {
        writeFile("scenario.json", GetParam().text);
    }
    // The scenario is named relative to the work directory, and the messages repeat that short
    // name, so the program must run in the folder that writeFile writes to.
    const ProgramResult result = run({"read", "--scenario", "scenario.json"});
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("idr210: "));
    EXPECT_THAT(result.err, HasSubstr(GetParam().problem));
    // Exactly one line break: the reason must fit on the one line that starts with "idr210: ",
    // even when it comes from the JSON parser.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// The lambda names each test after its row, for example
// Scenarios/ScenarioFailureTest.ExitsWithScenarioCodeAndSaysWhy/Missing.
INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioFailureTest, ::testing::ValuesIn(kScenarioCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScenarioPathCase {
    const char* name;
    // Given to --scenario; "fifo", "folder" and "large" are made in the work directory first.
    const char* path;
    // The complete message after "idr210: ", without its line break; unlike in ScenarioCase it is
    // compared as a whole.
    const char* problem;
};

void PrintTo(const ScenarioPathCase& row, std::ostream* out) {
    *out << row.name;
}

// Reading /dev/zero would never reach an end, and opening a FIFO that has no writer would block,
// so these rows can pass only if the kind of file is checked first.
const ScenarioPathCase kScenarioPathCases[] = {
    {"EmptyName", "", "scenario file '': an empty name names no file"},
    {"Device", "/dev/zero",
     "scenario file '/dev/zero': not a regular file (a device, a FIFO or a socket)"},
    {"Fifo", "fifo", "scenario file 'fifo': not a regular file (a device, a FIFO or a socket)"},
    {"Folder", "folder", "scenario file 'folder': a folder, not a file"},
    {"OverTheLimit", "large",
     "scenario file 'large': larger than the 16 MiB a scenario file may have"},
};

class ScenarioPathTest : public CliTest, public ::testing::WithParamInterface<ScenarioPathCase> {};

// None of them is read: the program neither hangs on them nor reads without end.
TEST_P(ScenarioPathTest, IsRefusedUnread) {
#if defined(_WIN32)
    // The path is a C string, so one side is made a std::string to compare the text and not the
    // pointers.
    if (GetParam().path == std::string("/dev/zero") || GetParam().path == std::string("fifo")) {
        GTEST_SKIP() << "Windows has neither /dev/zero nor FIFOs in its folders";
    }
#else
    // Every row makes all three entries, whichever one it uses. mkfifo fails on a name that
    // exists, so each test needs a work directory of its own.
    ASSERT_EQ(mkfifo((work_ / "fifo").c_str(), 0600), 0);
#endif
    std::filesystem::create_directory(work_ / "folder");
    // One byte above the limit: 16 << 20 is 16777216, so the file has 16777217 blanks.
    // ScenarioOfTheLargestSizeIsRead covers the other side of the bound.
    writeFile("large", std::string((std::size_t{16} << 20) + 1, ' '));
    const ProgramResult result =
        runProgram(work_, withModule({"read", "--scenario", GetParam().path}));
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("idr210: ") + GetParam().problem + "\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, ScenarioPathTest, ::testing::ValuesIn(kScenarioPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FileErrorCase {
    const char* name;
    // "<file>" stands for the file, one of "missing", "folder" and "fifo" with the row's
    // extension, made in the work directory first.
    std::vector<std::string> arguments;
    // The name steers the test: its start, "folder" or "fifo", says what is made beforehand, and
    // its extension says whether the message speaks of a recording or a scenario file.
    const char* file;
    const char* problem;
};

void PrintTo(const FileErrorCase& row, std::ostream* out) {
    *out << row.name;
}

// The part after the colon is the system's text for ENOENT, so it is the same whichever subcommand
// tried to open the file.
const char* const kMissing = "cannot be opened: No such file or directory";
const char* const kFolder = "a folder, not a file";
const char* const kFifo = "not a regular file (a device, a FIFO or a socket)";

// Each file the program reads, a scenario or a recording, however it is named, fails in the same
// words with the system's reason.
const FileErrorCase kFileErrorCases[] = {
    {"MissingScenario", {"read", "--scenario", "<file>"}, "missing.json", kMissing},
    {"MissingRecordingAsScenario", {"read", "--scenario", "<file>"}, "missing.jsonl", kMissing},
    {"MissingReplay", {"replay", "<file>"}, "missing.jsonl", kMissing},
    {"MissingAnonymiseInput", {"anonymise", "<file>", "out.jsonl"}, "missing.jsonl", kMissing},
    {"FolderAsScenario", {"read", "--scenario", "<file>"}, "folder.json", kFolder},
    {"FolderAsRecording", {"read", "--scenario", "<file>"}, "folder.jsonl", kFolder},
    {"FolderReplayed", {"replay", "<file>"}, "folder.jsonl", kFolder},
    {"FolderAnonymised", {"anonymise", "<file>", "out.jsonl"}, "folder.jsonl", kFolder},
    {"FifoAsRecording", {"read", "--scenario", "<file>"}, "fifo.jsonl", kFifo},
    {"FifoReplayed", {"replay", "<file>"}, "fifo.jsonl", kFifo},
    {"FifoAnonymised", {"anonymise", "<file>", "out.jsonl"}, "fifo.jsonl", kFifo},
};

class FileErrorTest : public CliTest, public ::testing::WithParamInterface<FileErrorCase> {};

// The same words are expected from read, replay and anonymise. The message is put together from
// the row's file and problem, so a subcommand with its own wording for a failed file would fail
// here.
TEST_P(FileErrorTest, SaysTheSystemsReasonInTheSameWords) {
    const std::string file = GetParam().file;
    // rfind with position 0 tests how the name starts: it looks for the text at the very beginning
    // and nowhere later. "missing" names match neither branch, so no file is made for them.
    if (file.rfind("folder", 0) == 0) {
        std::filesystem::create_directory(work_ / file);
    }
    if (file.rfind("fifo", 0) == 0) {
#if defined(_WIN32)
        GTEST_SKIP() << "Windows has no FIFOs in its folders";
#else
        ASSERT_EQ(mkfifo((work_ / file).c_str(), 0600), 0);
#endif
    }
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) {
        arguments.push_back(argument == "<file>" ? file : argument);
    }
    const ProgramResult result = run(arguments);
    // The extension is taken from the last dot on, so "fifo.jsonl" gives ".jsonl" and a recording.
    // Every row's file needs a dot: without one, substr would throw.
    const std::string kind =
        file.substr(file.rfind('.')) == ".jsonl" ? "recording" : "scenario file";
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "idr210: " + kind + " '" + file + "': " + GetParam().problem + "\n");
    // Matters for the anonymise rows, which name out.jsonl as their output: an input that cannot
    // be read must not leave an output file behind. The other rows never name it.
    EXPECT_FALSE(std::filesystem::exists(work_ / "out.jsonl"));
}

INSTANTIATE_TEST_SUITE_P(Files, FileErrorTest, ::testing::ValuesIn(kFileErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of exactly 16 MiB is still a scenario: blanks, then a reader and its card.
TEST_F(CliTest, ScenarioOfTheLargestSizeIsRead) {
    const std::string scenario =
        R"({"sam_id": "SAM-1", "card": {"type": "identity", "id_number": "1"}})";
    // The blanks fill what the JSON leaves of 16777216 bytes. They stand in front, so the card is
    // in the last bytes of the file and a read that stopped short would lose it.
    writeFile("large.json", std::string((std::size_t{16} << 20) - scenario.size(), ' ') + scenario);
    const ProgramResult result = run({"--json", "read", "--scenario", "large.json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<nlohmann::json> cards = jsonLines(result.out);
    // Ends the test unless there is exactly one card, since the next line takes the first element.
    ASSERT_EQ(cards.size(), 1u);
    // value() with a default gives "" for a missing key, so the test fails with a comparison and
    // not with an exception.
    EXPECT_EQ(cards[0].value("id_number", ""), "1");
}

struct UsageCase {
    const char* name;
    // Passed as they are, without a scenario: each row must be refused before one would matter.
    std::vector<std::string> arguments;
    // The line on standard error, between "idr210: " and the pointer to --help.
    std::string message;
};

void PrintTo(const UsageCase& row, std::ostream* out) {
    *out << row.name;
}

// The numeric rows stand just outside their ranges where they can: 0 and 10001 for a beep of 1 to
// 10000, 0 for an interval from 1, -1 for a limit from 0. BeepTakesTheLargestLength shows that
// 10000 itself is accepted.
const UsageCase kUsageCases[] = {
    {"NoSubcommand", {}, "a subcommand is needed: " + kSubcommandList},
    {"UnknownSubcommand",
     {"scan"},
     "unknown subcommand 'scan'; the subcommands are " + kSubcommandList},
    {"UnknownOption", {"read", "--bogus"}, "unknown option --bogus"},
    {"UnknownGlobalOption", {"--bogus", "info"}, "unknown option --bogus"},
    {"ArgumentAfterSubcommand", {"info", "now"}, "unexpected argument 'now' after info"},
    // One subcommand at most: a second is no subcommand of the first.
    {"TwoSubcommands", {"read", "info"}, "unexpected argument 'info' after read"},
    {"MissingValue", {"info", "--module"}, "--module needs a value (PATH)"},
    {"MissingIntervalValue", {"watch", "--interval"}, "--interval needs a value (MS)"},
    {"UnknownCardType",
     {"read", "--type", "magnetic"},
     "--type takes identity or ic, and 'magnetic' is neither"},
    {"BeepOfZero",
     {"beep", "0"},
     "beep N takes a whole number from 1 to 10000, and '0' is not one"},
    {"BeepNegative",
     {"beep", "-5"},
     "beep N takes a whole number from 1 to 10000, and '-5' is not one"},
    // One above the longest beep the service takes too.
    {"BeepTooLong",
     {"beep", "10001"},
     "beep N takes a whole number from 1 to 10000, and '10001' is not one"},
    {"BeepNotANumber",
     {"beep", "long"},
     "beep N takes a whole number from 1 to 10000, and 'long' is not one"},
    {"BeepWithTrailingText",
     {"beep", "100ms"},
     "beep N takes a whole number from 1 to 10000, and '100ms' is not one"},
    {"IntervalOfZero",
     {"watch", "--interval", "0"},
     "--interval takes a whole number from 1 to 60000, and '0' is not one"},
    {"NegativeLimit",
     {"watch", "--limit", "-1"},
     "--limit takes a whole number from 0 to 2147483647, and '-1' is not one"},
    {"YesAndNo", {"--yes", "--no", "info"}, "--yes and --no cannot be given together"},
    {"MissingDeviceDirectory",
     {"--device-dir", "nowhere", "read"},
     "--device-dir names no folder: 'nowhere'"},
};

class UsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, IsOneLineRefusedBeforeTheModuleIsTouched) {
    const ProgramResult result = runJournaled(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "idr210: " + GetParam().message + " (idr210 --help shows the usage)\n");
    // An empty journal shows that no call was recorded, and the empty portrait list that no
    // picture was saved, so the arguments must be checked before the device starts.
    EXPECT_EQ(journal(), std::vector<std::string>());
    EXPECT_EQ(portraits(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Usage, UsageTest, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, HelpListsEveryExitCode) {
    const ProgramResult result = run({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    // Each text ends with its line break, so a description that goes on or is wrapped does not
    // match. The codes are right-aligned: 10 has one blank before it, the single digits two.
    for (const char* line :
         {"  0  success\n", "  2  bad option or usage\n",
          "  3  module library not found or not loadable\n",
          "  4  the module registered no device, or none that is an IDR210 reader\n",
          "  5  no reader answered on any port, or the reader gives no SAM identifier\n",
          "  6  no card on the reader\n", "  7  a card answers but the read failed\n",
          "  8  scenario file or recording unusable, or a replay that differs from the recording\n",
          "  9  the card was read, but its portrait could not be saved\n",
          " 10  standard output could not be written (a full disk, a closed pipe)\n"}) {
        EXPECT_THAT(result.out, HasSubstr(line));
    }
}

struct QuestionCase {
    const char* name;
    std::vector<std::string> options;
    // What follows "[y/N] " on the question's line: the answer, then in brackets where it came
    // from.
    const char* answer;
};

void PrintTo(const QuestionCase& row, std::ostream* out) {
    *out << row.name;
}

// The last row gives no option and relies on the program's standard input being no terminal; with
// a terminal it would wait, as PortQuestionWaitsForTheTerminal shows.
const QuestionCase kQuestionCases[] = {
    {"ByYes", {"--yes"}, "yes (--yes)"},
    {"ByNo", {"--no"}, "no (--no)"},
    {"NoByDefaultWithoutTerminal", {}, "no (no terminal to ask; --yes answers yes)"},
};

class PortQuestionTest : public CliTest, public ::testing::WithParamInterface<QuestionCase> {};

// One start asks once; the answer is given by the option and said beside the question.
TEST_P(PortQuestionTest, IsAskedOnceAndAnsweredByOption) {
    // A copy, because the row is constant and the list still grows by the subcommand and the
    // scenario.
    std::vector<std::string> arguments = GetParam().options;
    for (const char* word : {"info", "--scenario"}) {
        arguments.push_back(word);
    }
    arguments.push_back(scenarioFrom("no_reader.json"));
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.out, "");
    // Comparing all of standard error is what proves the question is asked once. A yes ends like a
    // no here, with exit code 5 and the same message, because the scenario has no reader.
    EXPECT_EQ(result.err,
              "idr210: " + kPortQuestion + " [y/N] " + GetParam().answer + "\n" + kNoReaderMessage);
}

INSTANTIATE_TEST_SUITE_P(Answers, PortQuestionTest, ::testing::ValuesIn(kQuestionCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PortsCase {
    const char* name;
    // The text of dev/device.ini. An empty one sets neither start nor fix, which gives the full
    // search.
    const char* deviceIni;
    // What the line says after "no reader answered on ", or in place of it.
    std::string message;
    // The ports the device opened, first and last, in order; 0 0: none.
    int first;
    // The port of the last InitComm call, not the highest number: a search ends on COM 16 after it
    // began on USB 1001.
    int last;
};

void PrintTo(const PortsCase& row, std::ostream* out) {
    *out << row.name;
}

// start moves the beginning of the COM range and leaves the USB ports alone: start=5 gives USB
// 1001 to 1016, then COM 5 to 16. A start of 40 is no COM port, so the range begins at 1 again and
// the message says why. fix replaces the search by a single port.
const PortsCase kPortsCases[] = {
    {"Search", "",
     "no reader answered on any port the device searches: USB 1001 to 1016, then COM 1 to 16", 1001,
     16},
    {"SearchFromCom5", "[port]\nstart=5\n",
     "no reader answered on any port the device searches: USB 1001 to 1016, then COM 5 to 16 "
     "(start=5 in section [port] of dev/device.ini)",
     1001, 16},
    {"SearchFromCom1", "[port]\nstart=1\n",
     "no reader answered on any port the device searches: USB 1001 to 1016, then COM 1 to 16 "
     "(start=1 in section [port] of dev/device.ini)",
     1001, 16},
    {"SearchFromCom16", "[port]\nstart=16\n",
     "no reader answered on any port the device searches: USB 1001 to 1016, then COM 16 to 16 "
     "(start=16 in section [port] of dev/device.ini)",
     1001, 16},
    {"StartThatIsNoComPort", "[port]\nstart=40\n",
     "no reader answered on any port the device searches: USB 1001 to 1016, then COM 1 to 16 "
     "(start=40 in section [port] of dev/device.ini names no COM port)",
     1001, 16},
    {"FixedComPort", "[port]\nfix=3\n",
     "no reader answered on COM 3, the only port the device tries (fix=3 in section [port] of "
     "dev/device.ini)",
     3, 3},
    {"FixedFirstComPort", "[port]\nfix=1\n",
     "no reader answered on COM 1, the only port the device tries (fix=1 in section [port] of "
     "dev/device.ini)",
     1, 1},
    {"FixedUsbPort", "[port]\nfix=1005\n",
     "no reader answered on USB 1005, the only port the device tries (fix=1005 in section [port] "
     "of dev/device.ini)",
     1005, 1005},
    // 1000 stands between the port ranges and is no port.
    {"FixedPortThatIsNone", "[port]\nfix=1000\n",
     "the device tries no port: fix=1000 in section [port] of dev/device.ini names none (COM 1 "
     "to 16, USB 1001 to 1016)",
     0, 0},
    // An explicit -1 is no fixed port: the search.
    {"FixedPortMinusOne", "[port]\nfix=-1\n",
     "no reader answered on any port the device searches: USB 1001 to 1016, then COM 1 to 16", 1001,
     16},
};

class PortsTriedTest : public CliTest, public ::testing::WithParamInterface<PortsCase> {};

// The start failure says which ports were tried, as the device configuration chose them.
TEST_P(PortsTriedTest, StartFailureSaysWhichPortsWereTried) {
    // The file also brings the folder dev into being, which must exist: --device-dir with a
    // missing folder is a usage error with exit code 2.
    writeFile("dev/device.ini", GetParam().deviceIni);
    // --no settles the port question at once, so its line has a fixed text and the run does not
    // depend on a terminal.
    const ProgramResult result = runJournaled(
        {"--no", "--device-dir", "dev", "info", "--scenario", scenarioFrom("no_reader.json")});
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.err, "idr210: " + kPortQuestion +
                              " [y/N] no (--no)\nidr210: " + GetParam().message + "\n");
    std::vector<std::string> opened;
    for (const std::string& entry : journal()) {
        // Keeps the port openings and drops the other calls of the journal. The bracket belongs to
        // the prefix, so a function whose name merely begins with InitComm is not counted.
        if (entry.rfind("InitComm(", 0) == 0) {
            opened.push_back(entry);
        }
    }
    if (GetParam().first == 0) {
        EXPECT_EQ(opened, std::vector<std::string>());
    } else {
        // front() and back() on an empty vector are undefined, so the test has to stop here if no
        // port was opened.
        ASSERT_FALSE(opened.empty());
        // The two ends show the order and the bounds: with start=5 the first entry is
        // InitComm(1001) and the last InitComm(16). For a fixed port both are the same, such as
        // InitComm(3).
        EXPECT_EQ(opened.front(), "InitComm(" + std::to_string(GetParam().first) + ")");
        EXPECT_EQ(opened.back(), "InitComm(" + std::to_string(GetParam().last) + ")");
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, PortsTriedTest, ::testing::ValuesIn(kPortsCases),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// A pseudo-terminal: its program side is the program's standard input, and the test types on the
// other. Both are closed when it goes, after the program that uses it.
class PseudoTerminal {
public:
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    PseudoTerminal() : typing_(posix_openpt(O_RDWR | O_NOCTTY)) {
        // The other side can be opened only after grantpt and unlockpt have succeeded, in this
        // order. If a step fails, program_ keeps its -1.
        if (typing_ >= 0 && grantpt(typing_) == 0 && unlockpt(typing_) == 0) {
            program_ = open(ptsname(typing_), O_RDWR | O_NOCTTY);
        }
    }
    // Closes just what was opened: if the constructor stopped half way, typing_ may be valid while
    // program_ is still -1.
    ~PseudoTerminal() {
        if (program_ >= 0) {
            close(program_);
        }
        if (typing_ >= 0) {
            close(typing_);
        }
    }
    // The object owns two descriptors; a copy would close them a second time.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Checking program_ is enough, since it is set only once typing_ is open and unlocked.
    bool opened() const { return program_ >= 0; }
    // The descriptor stays the property of this object, so the caller must not close it or use it
    // after the object is gone.
    int programSide() const { return program_; }
    // True only if the whole text was written. The size is cast to a signed type because write
    // returns -1 on an error.
    bool type(const std::string& text) const {
        return write(typing_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

private:
    int typing_;
    int program_ = -1;
};
#endif

// A pseudo-terminal as standard input: the program asks there and waits for the answer.
TEST_F(CliTest, PortQuestionWaitsForTheTerminal) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a pseudo-terminal as standard input; under Wine the test cannot type "
                    "into the program's console";
#else
    // Declared before the program, so it is destroyed after it: the terminal stays open as long as
    // the program may read from it.
    const PseudoTerminal terminal;
    ASSERT_TRUE(terminal.opened());

    RunningProgram program(work_,
                           withModule({"read", "--scenario", scenarioFrom("no_reader.json")}),
                           terminal.programSide());
    const std::string question = "idr210: " + kPortQuestion + " [y/N] ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop ends when the question has arrived, when the program has ended or after ten
    // seconds, so a program that never asks fails the test and does not hang it.
    while (program.errorsSoFar() != question && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(program.errorsSoFar(), question);
    // Gives a program that does not wait for the answer time to run on and end, so that the next
    // check can notice it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(program.running()) << "the program did not wait for the answer";

    // The line break is needed: a terminal in its usual line mode hands over its input only when
    // the line is complete.
    ASSERT_TRUE(terminal.type("y\n"));
    const ProgramResult result = program.wait();
    EXPECT_EQ(result.exitCode, 5);
    // Unlike an answer given by option, a typed one is not repeated on standard error: the
    // question is followed directly by the failure message.
    EXPECT_EQ(result.err, question + kNoReaderMessage);
#endif
}

struct TypedAnswerCase {
    const char* name;
    const char* typed;
    // What the host's question answered the device: 6 yes, 7 no.
    int answer;
};

void PrintTo(const TypedAnswerCase& row, std::ostream* out) {
    *out << row.name;
}

// The case of the letters does not matter, and the whole word works too. An empty line counts as
// no, the capital letter in [y/N].
const TypedAnswerCase kTypedAnswers[] = {
    {"Y", "y\n", 6},
    {"CapitalYes", "YES\n", 6},
    {"N", "n\n", 7},
    {"EmptyLine", "\n", 7},
};

class TypedAnswerTest : public CliTest, public ::testing::WithParamInterface<TypedAnswerCase> {};

// The line typed on the terminal is the device's answer, which the trace shows.
TEST_P(TypedAnswerTest, IsTheDevicesAnswer) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a pseudo-terminal as standard input; under Wine the test cannot type "
                    "into the program's console";
#else
    const PseudoTerminal terminal;
    ASSERT_TRUE(terminal.opened());

    RunningProgram program(
        work_, withModule({"--trace", "info", "--scenario", scenarioFrom("no_reader.json")}),
        terminal.programSide());
    // Without the "idr210: " in front, because the question is looked for at the end of a text
    // that already holds trace lines.
    const std::string question = kPortQuestion + " [y/N] ";
    // True when standard error ends with the question. The size is checked first, since the
    // subtraction on unsigned sizes would wrap around while the text is still shorter.
    const auto asked = [&program, &question] {
        const std::string err = program.errorsSoFar();
        return err.size() >= question.size() &&
               err.compare(err.size() - question.size(), question.size(), question) == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!asked() && program.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Stops the test before anything is typed if the question never came, and shows what did.
    ASSERT_TRUE(asked()) << program.errorsSoFar();

    const std::string typed = GetParam().typed;
    ASSERT_TRUE(terminal.type(typed));
    const ProgramResult result = program.wait();
    EXPECT_EQ(result.exitCode, 5);
    // The question ends without a line break, so the next trace line follows it directly; finding
    // both in one piece ties the answer to this question.
    EXPECT_THAT(result.err, HasSubstr(question + "idr210: trace: AllMessageBox answered " +
                                      std::to_string(GetParam().answer) + "\n"));
#endif
}

INSTANTIATE_TEST_SUITE_P(Terminal, TypedAnswerTest, ::testing::ValuesIn(kTypedAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

struct OutputCase {
    const char* name;
    std::vector<std::string> arguments;
    // Standard output: "/dev/full", or "closed" for a pipe whose reader has gone.
    const char* output;
    int exitCode;
    // All of standard error, with its line break; an empty string means that nothing may be said.
    const char* err;
};

void PrintTo(const OutputCase& row, std::ostream* out) {
    *out << row.name;
}

const char* const kDiskFull = "idr210: cannot write to standard output: No space left on device\n";
const char* const kPipeClosed =
    "idr210: standard output was closed before everything was written\n";

// A closed pipe is an error for read, with exit code 10, but a normal end for watch, with 0 and no
// message. A full disk is an error for watch too. The interval of 1 keeps the wait between its
// rounds short.
const OutputCase kOutputCases[] = {
    {"ReadOnFullDisk", {"read"}, "/dev/full", 10, kDiskFull},
    {"JsonReadOnFullDisk", {"--json", "read"}, "/dev/full", 10, kDiskFull},
    {"UidOnFullDisk", {"uid"}, "/dev/full", 10, kDiskFull},
    {"InfoOnFullDisk", {"info"}, "/dev/full", 10, kDiskFull},
    {"WatchOnFullDisk", {"watch", "--interval", "1"}, "/dev/full", 10, kDiskFull},
    {"ReadIntoClosedPipe", {"read"}, "closed", 10, kPipeClosed},
    {"VersionOnFullDisk", {"--version"}, "/dev/full", 10, kDiskFull},
    // Nobody reads a watch any more: it stops, as it does on SIGINT.
    {"WatchIntoClosedPipe", {"watch", "--interval", "1"}, "closed", 0, ""},
};

class OutputFailureTest : public CliTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputFailureTest, IsSaidWithItsExitCode) {
    int output = -1;
    if (std::string(GetParam().output) == "closed") {
        int ends[2];
#if defined(_WIN32)
        ASSERT_EQ(_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT), 0);
#else
        // Close-on-exec keeps the pipe's ends from leaking into a started program as extra
        // descriptors.
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
#endif
        output = ends[1];
        // The reading end must be gone before the program starts. While it was open, the output
        // would go into the pipe's buffer and the write would succeed.
        close(ends[0]);
    } else {
#if defined(_WIN32)
        GTEST_SKIP() << "Windows has no device that is always full";
#else
        // Every write to /dev/full fails with ENOSPC, which stands in for a full disk without
        // filling one.
        output = open(GetParam().output, O_WRONLY | O_CLOEXEC);
        ASSERT_GE(output, 0);
#endif
    }
    // The third argument is the standard input, a terminal in the tests above and -1 here for
    // none; the last one becomes the standard output.
    RunningProgram program(work_, withModule(GetParam().arguments), -1, {}, output);
    // The test's own copy is no longer needed once the program has started with it.
    close(output);
    const ProgramResult result = program.wait();
    // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. Signal 0
    // shows that the program came to its own exit and could report the failure.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_EQ(result.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputFailureTest, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

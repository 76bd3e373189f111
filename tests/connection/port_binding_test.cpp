// Starting and stopping the reader: port search, fixed port, reader check, the failure question.
#include <gmock/gmock.h>

#include <set>

#include "host/hardware_mgr.h"
#include "host/host_utils.h"
#include "journal/call_journal.h"
#include "sdk/simulator/simulator.h"
#include "tests/support/loaded_module.h"
#include "tests/support/user_texts.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Drives starts and stops of the reader against the simulator and compares the journal with exact
// lists of calls, so the order of port opens, marks, checks and the question is itself tested.
// Each test prepares the scenario and settings it needs before calling initialize(). Without a
// fixed port the search runs from 1001 to 1016 and then through COM ports up to 16, passing over
// marked ones; a fixed port is tried alone. A port that opens is marked in its registry before the
// identifier is read, and a failed check closes it and gives the mark back.
std::vector<std::string> initCommCalls(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<std::string> calls;
    for (const auto& [first, last] : ranges) {
        // The counter is wider than int so that a range ending at 2147483647, as in
        // "fix_huge_is_tried_as_usb", ends after one entry; an int would overflow on the
        // increment.
        for (long long port = first; port <= last; ++port) {
            calls.push_back(calljournal::format("InitComm", port));
        }
    }
    return calls;
}

// Every USB port, written out as InitComm sees them.
const std::pair<int, int> kAllUsb{1001, 1016};

// A port taken before the start. The flag, not the number, picks the registry: {false, 1001} marks
// 1001 in the COM registry, which must not keep the USB port 1001 from being opened.
struct Marked {
    bool usb;
    int port;
};

struct BindCase {
    const char* what;
    // Null writes no file at all, which is a different case from a file whose content gives no
    // usable setting.
    const char* config;
    // Ports on which the simulated SDK finds a reader; opening any other port fails.
    std::set<int> readerPorts;
    std::vector<Marked> marked;
    // The complete sequence of opens, failed ones included. An empty list means that no port was
    // tried, as for a marked fixed port or one numbered 1000.
    std::vector<std::string> initComm;
    bool started;
    int activePort;
    // The registry marks this device set, and the configured port if one was handed to the host.
    std::vector<std::string> marks;
    // Filled whenever a fixed port is configured, even if it was refused or never tried; a search
    // leaves it empty.
    std::vector<std::string> configPort;
    bool asked;
};

// Failures name the row, not its bytes.
void PrintTo(const BindCase& c, std::ostream* out) {
    *out << c.what;
}

class PortBinding : public ModuleTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(PortBinding, StartsOnTheRightPortOrAsks) {
    const BindCase& c = GetParam();
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    scenario.readerPorts = c.readerPorts;
    sdtsim::load(scenario);
    if (c.config != nullptr) {
        writeConfig(c.config);
    }
    for (const Marked& mark : c.marked) {
        // Marked through the registry itself, so these calls are journalled too. They come before
        // the observer is set and the journal is cleared, which keeps them out of the expected
        // marks.
        mark.usb ? CHardwareMgr::Instance()->setUsbUsed(mark.port, true)
                 : CHardwareMgr::Instance()->setComUsed(mark.port, true);
    }
    // What a host's registry or setConfigPort would see of the device when it is called.
    std::vector<std::string> seen;
    // The observer runs while the call is being journalled, so it catches activePort at that
    // moment; reading it after initialize() could not show which was set first. The leading ::
    // selects the free function that filters a given list, since the fixture's member of the same
    // name would hide it.
    calljournal::setObserver([this, &seen](const std::string& entry) {
        if (!::callsTo({entry}, {"CHardwareMgr::setUsbUsed", "CHardwareMgr::setComUsed",
                                 "IHardware::setConfigPort"})
                 .empty()) {
            seen.push_back(entry + " at activePort " + std::to_string(hardware().activePort));
        }
    });
    calljournal::clear();

    EXPECT_EQ(hardware().initialize(), c.started);

    // The observer refers to the local vector, so it is removed before that vector goes out of
    // scope and before later calls could add to it.
    calljournal::setObserver({});
    // The port is the device's before the host hears of it; a fixed port that did not open
    // leaves it 0.
    std::vector<std::string> expectedSeen;
    // Marks come before the configured port. For "fix_3_free" this gives
    // "CHardwareMgr::setComUsed(3, 1) at activePort 3", then "IHardware::setConfigPort(3) at
    // activePort 3"; for "fix_3_refused" just the second call, at activePort 0.
    for (const std::vector<std::string>* calls : {&c.marks, &c.configPort}) {
        for (const std::string& call : *calls) {
            expectedSeen.push_back(call + " at activePort " + std::to_string(c.activePort));
        }
    }
    EXPECT_THAT(seen, ElementsAreArray(expectedSeen));
    EXPECT_THAT(callsTo({"InitComm"}), ElementsAreArray(c.initComm));
    EXPECT_EQ(hardware().activePort, c.activePort);
    EXPECT_EQ(hardware().isInitialized(), c.started);
    EXPECT_THAT(callsTo({"CHardwareMgr::setUsbUsed", "CHardwareMgr::setComUsed"}),
                ElementsAreArray(c.marks));
    EXPECT_THAT(callsTo({"IHardware::setConfigPort"}), ElementsAreArray(c.configPort));
    EXPECT_EQ(boxes_.size(), c.asked ? 1u : 0u);
    // The SDK's own view has to agree with the device's: the same port open after a start, and 0
    // after a failure.
    EXPECT_EQ(sdtsim::openPort(), c.activePort);
}

// Kept one row per case, so that each row reads as the case it guards.
// clang-format off
const BindCase kBindCases[] = {
    {"no_file_searches_usb_then_com", nullptr, {}, {},
     initCommCalls({kAllUsb, {1, 16}}), false, 0, {}, {}, true},
    {"no_file_takes_first_usb_reader", nullptr, {1001}, {},
     initCommCalls({{1001, 1001}}), true, 1001, {"CHardwareMgr::setUsbUsed(1001, 1)"}, {}, false},
    {"usb_before_com", nullptr, {1005, 2}, {},
     initCommCalls({{1001, 1005}}), true, 1005, {"CHardwareMgr::setUsbUsed(1005, 1)"}, {}, false},
    {"com_after_all_usb", nullptr, {4}, {},
     initCommCalls({kAllUsb, {1, 4}}), true, 4, {"CHardwareMgr::setComUsed(4, 1)"}, {}, false},
    {"marked_ports_cost_no_open", nullptr, {1003}, {{true, 1001}, {true, 1002}},
     initCommCalls({{1003, 1003}}), true, 1003, {"CHardwareMgr::setUsbUsed(1003, 1)"}, {}, false},
    {"marked_com_ports_skipped", "[port]\nstart=3\n", {}, {{false, 4}, {true, 1016}},
     initCommCalls({{1001, 1015}, {3, 3}, {5, 16}}),
     false, 0, {}, {}, true},
    {"start_5_skips_com_1_to_4", "[port]\nstart=5\n", {}, {},
     initCommCalls({kAllUsb, {5, 16}}), false, 0, {}, {}, true},
    {"start_16_tries_only_16", "[port]\nstart=16\n", {16}, {},
     initCommCalls({kAllUsb, {16, 16}}), true, 16, {"CHardwareMgr::setComUsed(16, 1)"}, {}, false},
    {"start_20_searches_from_1", "[port]\nstart=20\n", {}, {},
     initCommCalls({kAllUsb, {1, 16}}), false, 0, {}, {}, true},
    // A start below 1 would open a number that is no port: the search starts at 1 instead.
    {"start_0_searches_from_1", "[port]\nstart=0\n", {}, {},
     initCommCalls({kAllUsb, {1, 16}}), false, 0, {}, {}, true},
    {"start_negative_searches_from_1", "[port]\nstart=-7\n", {0}, {},
     initCommCalls({kAllUsb, {1, 16}}), false, 0, {}, {}, true},
    {"fix_1_is_tried", "[port]\nfix=1\n", {1}, {},
     initCommCalls({{1, 1}}), true, 1, {"CHardwareMgr::setComUsed(1, 1)"},
     {"IHardware::setConfigPort(1)"}, false},
    {"fix_3_free", "[port]\nfix=3\n", {3, 1001}, {},
     initCommCalls({{3, 3}}), true, 3, {"CHardwareMgr::setComUsed(3, 1)"},
     {"IHardware::setConfigPort(3)"}, false},
    {"fix_3_marked", "[port]\nfix=3\n", {3}, {{false, 3}},
     {}, false, 0, {}, {"IHardware::setConfigPort(3)"}, true},
    {"fix_3_refused", "[port]\nfix=3\n", {1001}, {},
     initCommCalls({{3, 3}}), false, 0, {}, {"IHardware::setConfigPort(3)"}, true},
    {"fix_1001_uses_usb_registry", "[port]\nfix=1001\n", {1001}, {{false, 1001}},
     initCommCalls({{1001, 1001}}), true, 1001, {"CHardwareMgr::setUsbUsed(1001, 1)"},
     {"IHardware::setConfigPort(1001)"}, false},
    // Every number from 17 to 999 is a COM port: only the COM registry is asked and marked.
    {"fix_17_is_com", "[port]\nfix=17\n", {17}, {{true, 17}},
     initCommCalls({{17, 17}}), true, 17, {"CHardwareMgr::setComUsed(17, 1)"},
     {"IHardware::setConfigPort(17)"}, false},
    {"fix_999_is_com", "[port]\nfix=999\n", {999}, {{true, 999}},
     initCommCalls({{999, 999}}), true, 999, {"CHardwareMgr::setComUsed(999, 1)"},
     {"IHardware::setConfigPort(999)"}, false},
    {"fix_999_com_marked", "[port]\nfix=999\n", {999}, {{false, 999}},
     {}, false, 0, {}, {"IHardware::setConfigPort(999)"}, true},
    {"fix_1000_never_tried", "[port]\nfix=1000\n", {1000, 1001}, {},
     {}, false, 0, {}, {"IHardware::setConfigPort(1000)"}, true},
    // Numbers below 1 are no port: never opened, like 1000.
    {"fix_0_never_tried", "[port]\nfix=0\n", {0, 1001}, {},
     {}, false, 0, {}, {"IHardware::setConfigPort(0)"}, true},
    {"fix_negative_never_tried", "[port]\nfix=-5\n", {-5, 1001}, {},
     {}, false, 0, {}, {"IHardware::setConfigPort(-5)"}, true},
    {"fix_huge_is_tried_as_usb", "[port]\nfix=2147483647\n", {1001}, {},
     initCommCalls({{2147483647, 2147483647}}), false, 0, {},
     {"IHardware::setConfigPort(2147483647)"}, true},
    {"names_case_insensitive", "[PORT]\nFIX=7\n", {7}, {},
     initCommCalls({{7, 7}}), true, 7, {"CHardwareMgr::setComUsed(7, 1)"},
     {"IHardware::setConfigPort(7)"}, false},
    {"garbage_file_gives_defaults", "\x01\xFF\xFE garbage [[[ =\n\x7F", {1002}, {},
     initCommCalls({{1001, 1002}}), true, 1002, {"CHardwareMgr::setUsbUsed(1002, 1)"}, {}, false},
    // Windows' profile reader gives 0 for a value that holds no number, so "COM3" is no port.
    {"no_number_is_port_0", "[port]\nfix=COM3\n", {3, 1001}, {},
     {}, false, 0, {}, {"IHardware::setConfigPort(0)"}, true},
    {"hexadecimal_fix", "[port]\nfix=0x3E9\n", {1001}, {},
     initCommCalls({{1001, 1001}}), true, 1001, {"CHardwareMgr::setUsbUsed(1001, 1)"},
     {"IHardware::setConfigPort(1001)"}, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Settings, PortBinding, ::testing::ValuesIn(kBindCases),
                         [](const ::testing::TestParamInfo<BindCase>& info) {
                             // The row's text becomes part of the test name, so it must be unique
                             // in the table and hold just letters, digits and underscores.
                             return info.param.what;
                         });

TEST_F(ModuleTest, ReaderWithoutIdentifierClosesThePortWithoutAsking) {
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    // The port still opens, but an empty identifier makes the reader check fail, so the start has
    // to be undone after the port was already marked.
    scenario.samId.clear();
    sdtsim::load(scenario);

    EXPECT_FALSE(hardware().initialize());

    // The port is closed before its mark is given back, so the registry does not show it as free
    // while it is still open.
    EXPECT_THAT(callsTo({"InitComm", "CloseComm", "CHardwareMgr::setUsbUsed", "SDT_GetSAMIDToStr"}),
                ElementsAre("InitComm(1001)", "CHardwareMgr::setUsbUsed(1001, 1)",
                            "SDT_GetSAMIDToStr(1001, 0)", "CloseComm()",
                            "CHardwareMgr::setUsbUsed(1001, 0)"));
    // The question belongs to a port that could not be opened; here one was, so the start fails
    // silently.
    EXPECT_THAT(boxes_, IsEmpty());
    EXPECT_EQ(hardware().activePort, 0);
    EXPECT_FALSE(CHardwareMgr::Instance()->isUsbUsed(1001));
}

// The simulator's entry shows the value the baud variable held when the call came.
TEST_F(ModuleTest, BaudQueryFollowsASuccessfulStartWhenConfigured) {
    writeConfig("[port]\ncombaud=1\n");
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    // An error from the baud query must not fail the start: initialize() still returns true with
    // this answer.
    scenario.answers["SDT_GetCOMBaud"] = -3;
    sdtsim::load(scenario);

    EXPECT_TRUE(hardware().initialize());
    EXPECT_THAT(callsTo({"SDT_GetSAMIDToStr", "SDT_GetCOMBaud"}),
                ElementsAre("SDT_GetSAMIDToStr(1001, 0)", "SDT_GetCOMBaud(1001, 0)"));
}

TEST_F(ModuleTest, NoBaudQueryByDefault) {
    EXPECT_TRUE(hardware().initialize());
    EXPECT_THAT(callsTo({"SDT_GetCOMBaud"}), IsEmpty());
}

// The setting is passed on as a flag, so 2 arrives at the SDK as 1. The three entries are the
// start's own check, the explicit query, and the query after terminate(), where both the port and
// the flag are back to 0.
TEST_F(ModuleTest, OpenInIfReachesTheReaderCheckAndEndsWithTheConnection) {
    writeConfig("[common]\nopeninif=2\n");
    ASSERT_TRUE(hardware().initialize());
    EXPECT_EQ(accessor().getDeviceUniqueID(false), sdtsim::builtInScenario().samId);
    hardware().terminate();
    accessor().getDeviceUniqueID(false);
    EXPECT_THAT(callsTo({"SDT_GetSAMIDToStr"}),
                ElementsAre("SDT_GetSAMIDToStr(1001, 1)", "SDT_GetSAMIDToStr(1001, 1)",
                            "SDT_GetSAMIDToStr(0, 0)"));
}

TEST_F(ModuleTest, SettingsAreReadAtEveryStart) {
    writeConfig("[port]\nfix=3\n");
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    scenario.readerPorts = {3, 1001};
    sdtsim::load(scenario);
    ASSERT_TRUE(hardware().initialize());
    EXPECT_EQ(hardware().activePort, 3);
    hardware().terminate();

    // -1 means no fixed port, unlike other numbers below 1, which are refused. The search then
    // takes 1001 before it would reach COM port 3, and setConfigPort is not called a second time.
    writeConfig("[port]\nfix=-1\n");
    ASSERT_TRUE(hardware().initialize());
    EXPECT_EQ(hardware().activePort, 1001);
    EXPECT_THAT(callsTo({"IHardware::setConfigPort"}), ElementsAre("IHardware::setConfigPort(3)"));
}

struct StopCase {
    const char* what;
    int port;
    const char* release;
};

class Terminate : public ModuleTest, public ::testing::WithParamInterface<StopCase> {};

// The number decides which registry gets the mark back: 7 and 999 go to COM, 1003 to USB. Matching
// the exact list also shows that the other registry is not touched.
TEST_P(Terminate, GivesTheMarkBackInItsOwnRegistry) {
    const StopCase& c = GetParam();
    writeConfig("[port]\nfix=" + std::to_string(c.port) + "\n");
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    scenario.readerPorts = {c.port};
    sdtsim::load(scenario);
    ASSERT_TRUE(hardware().initialize());
    // Drops the calls of the start, whose setUsbUsed or setComUsed entry would otherwise precede
    // the ones of the stop.
    calljournal::clear();

    hardware().terminate();

    EXPECT_THAT(callsTo({"CloseComm", "CHardwareMgr::setUsbUsed", "CHardwareMgr::setComUsed"}),
                ElementsAre("CloseComm()", c.release));
    EXPECT_EQ(hardware().activePort, 0);
    EXPECT_FALSE(hardware().isInitialized());
    EXPECT_FALSE(CHardwareMgr::Instance()->isComUsed(c.port));
    EXPECT_FALSE(CHardwareMgr::Instance()->isUsbUsed(c.port));
    EXPECT_EQ(sdtsim::openPort(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, Terminate,
    ::testing::Values(StopCase{"com_7", 7, "CHardwareMgr::setComUsed(7, 0)"},
                      StopCase{"com_999", 999, "CHardwareMgr::setComUsed(999, 0)"},
                      StopCase{"usb_1003", 1003, "CHardwareMgr::setUsbUsed(1003, 0)"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.what; });

struct FailedStartCase {
    const char* what;
    // Text placed inside the [port] section, directly before the [common] header. It is either
    // empty or a whole line with its newline; without the newline the header would run into the
    // value.
    const char* port;
    std::set<int> readerPorts;
    // An empty text makes the identifier check fail after the port was opened. Rows that find no
    // port never get that far, so their "SAM" is not read.
    std::string samId;
    // Every call of the start that the rule orders, from the first port call on.
    std::vector<std::string> calls;
};

void PrintTo(const FailedStartCase& c, std::ostream* out) {
    *out << c.what;
}

// A failed start ends in terminate_impl, after the question when there is one: the SDK's port
// closed, any mark given back, the identifier flag cleared. The baud rate is never asked.
class FailedStart : public ModuleTest, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStart, AsksFirstThenStopsEverything) {
    const FailedStartCase& c = GetParam();
    // The baud query is switched on so that its absence from the expected calls proves something;
    // with the default it would be missing anyway. The same goes for openinif=1, which has to be
    // set for its clearing to be seen.
    writeConfig(std::string("[port]\ncombaud=1\n") + c.port + "[common]\nopeninif=1\n");
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    scenario.readerPorts = c.readerPorts;
    scenario.samId = c.samId;
    sdtsim::load(scenario);

    EXPECT_FALSE(hardware().initialize());

    // SDT_GetCOMBaud is in the filter although no row expects it, so a query made during a failed
    // start would break the match.
    EXPECT_THAT(callsTo({"InitComm", "CHardwareMgr::setUsbUsed", "CHardwareMgr::setComUsed",
                         "SDT_GetSAMIDToStr", "SDT_GetCOMBaud", "AllMessageBox", "CloseComm",
                         "IHardware::setInitialized"}),
                ElementsAreArray(c.calls));
    EXPECT_EQ(hardware().activePort, 0);
    EXPECT_FALSE(hardware().isInitialized());
    EXPECT_THAT(markedPorts(), IsEmpty());
    EXPECT_EQ(sdtsim::openPort(), 0);
    calljournal::clear();
    // The query shows what the stop left behind: the first 0 is the port, the second the flag that
    // was 1 during the start.
    accessor().getDeviceUniqueID(false);
    EXPECT_THAT(journal(), ElementsAre("SDT_GetSAMIDToStr(0, 0)"));
}

// Must stay above the table below: objects in one source file are initialised in order of
// definition, and the rows copy this string.
const std::string kQuestionBox =
    calljournal::format("AllMessageBox", 3, expected::kPortQuestion, 4, 0);

// clang-format off
const FailedStartCase kFailedStarts[] = {
    {"no_reader_on_any_port", "", {}, "SAM",
     [] {
         // 16 USB and 16 COM opens come first, then the question, then the stop. CloseComm is
         // expected even though no port was opened.
         std::vector<std::string> calls = initCommCalls({kAllUsb, {1, 16}});
         calls.insert(calls.end(), {kQuestionBox, "CloseComm()", "IHardware::setInitialized(0)"});
         return calls;
     }()},
    {"fixed_port_refused", "fix=5\n", {1001}, "SAM",
     {"InitComm(5)", kQuestionBox, "CloseComm()", "IHardware::setInitialized(0)"}},
    {"usb_reader_without_identifier", "", {1001}, "",
     {"InitComm(1001)", "CHardwareMgr::setUsbUsed(1001, 1)", "SDT_GetSAMIDToStr(1001, 1)",
      "CloseComm()", "CHardwareMgr::setUsbUsed(1001, 0)", "IHardware::setInitialized(0)"}},
    {"com_reader_without_identifier", "fix=5\n", {5}, "",
     {"InitComm(5)", "CHardwareMgr::setComUsed(5, 1)", "SDT_GetSAMIDToStr(5, 1)",
      "CloseComm()", "CHardwareMgr::setComUsed(5, 0)", "IHardware::setInitialized(0)"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Ways, FailedStart, ::testing::ValuesIn(kFailedStarts),
                         [](const ::testing::TestParamInfo<FailedStartCase>& info) {
                             return info.param.what;
                         });

// With no port bound, no registry is called: the whole journal is the close and the cleared state,
// so terminate_impl can run after a start that got nowhere.
TEST_F(ModuleTest, TerminateWithNothingBoundStillClosesTheSdkPort) {
    accessor().terminate_impl();
    EXPECT_THAT(journal(), ElementsAre("CloseComm()", "IHardware::setInitialized(0)"));
}

// A mark left by one cycle would make the next search pass over that port, so repeated starts
// would use the ports up one by one.
TEST_F(ModuleTest, StartStopCyclesLeaveNoMarkBehind) {
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(hardware().initialize());
        hardware().terminate();
    }
    for (int port = 1; port <= 16; ++port) {
        EXPECT_FALSE(CHardwareMgr::Instance()->isComUsed(port)) << port;
    }
    for (int port = 1001; port <= 1016; ++port) {
        EXPECT_FALSE(CHardwareMgr::Instance()->isUsbUsed(port)) << port;
    }
}

class PortFailureQuestion : public ModuleTest {
protected:
    // The base set-up runs first, and the scenario without readers is then loaded over whatever it
    // left, so each initialize() here ends in a failed search unless the test loads something
    // else.
    void SetUp() override {
        ModuleTest::SetUp();
        sdtsim::Scenario scenario = sdtsim::builtInScenario();
        scenario.readerPorts.clear();
        sdtsim::load(scenario);
    }
};

TEST_F(PortFailureQuestion, IsAYesNoQuestionWithItsText) {
    EXPECT_FALSE(hardware().initialize());
    EXPECT_THAT(
        callsTo({"AllMessageBox"}),
        ElementsAre(calljournal::format("AllMessageBox", 3, expected::kPortQuestion, 4, 0)));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(boxes_[0].question);
}

// Yes leaves the question active, so two failed starts show two boxes.
TEST_F(PortFailureQuestion, YesKeepsAsking) {
    questionAnswer_ = kMessageBoxYes;
    EXPECT_FALSE(hardware().initialize());
    EXPECT_FALSE(hardware().initialize());
    EXPECT_EQ(boxes_.size(), 2u);
}

TEST_F(PortFailureQuestion, AnyOtherAnswerStopsAskingUntilTheModuleIsLoadedAgain) {
    // Stands for an answer other than yes. The second failed start below still returns false, but
    // shows no box.
    questionAnswer_ = 2;
    EXPECT_FALSE(hardware().initialize());
    EXPECT_FALSE(hardware().initialize());
    EXPECT_EQ(boxes_.size(), 1u);

    // A reader that answers again does not bring the question back.
    sdtsim::reset();
    // A successful start and stop in between must not reset the suppression; the count stays at 1
    // when the readers are gone again.
    ASSERT_TRUE(hardware().initialize());
    hardware().terminate();
    sdtsim::Scenario none = sdtsim::builtInScenario();
    none.readerPorts.clear();
    sdtsim::load(none);
    EXPECT_FALSE(hardware().initialize());
    EXPECT_EQ(boxes_.size(), 1u);

    // The suppression goes with the unloaded module, while the fixture's list of boxes carries on:
    // the new question raises the count from 1 to 2.
    reload();
    EXPECT_FALSE(hardware().initialize());
    EXPECT_EQ(boxes_.size(), 2u);
}

}  // namespace

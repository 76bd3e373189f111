// Offered functions, beep, the reader's identifier and the error text.
#include <gmock/gmock.h>

#include "journal/call_journal.h"
#include "sdk/sdt_protocol.h"
#include "sdk/simulator/simulator.h"
#include "tests/support/loaded_module.h"
#include "tests/support/user_texts.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

// Exercises the small device calls by writing a configuration file, calling through the module's
// interfaces, and comparing both the returned value and the journal of calls that reached the SDK.
// The file is written before the first call under test, because a switch is read once and then
// kept. Identifier tests run either after a start, with port 1001 active, or without one, on port
// 0. A test that matches the whole journal instead of a filtered part must not make other
// journalled calls before the comparison.
struct FunctionCase {
    const char* what;
    const char* config;
    bool icFunctions;
};

class OfferedFunctions : public ModuleTest, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(OfferedFunctions, FollowTheIcSwitch) {
    writeConfig(GetParam().config);
    const bool ic = GetParam().icFunctions;
    EXPECT_TRUE(hardware().isFunctionEnabled(HW_FUNC_READ_CARD));
    EXPECT_EQ(hardware().isFunctionEnabled(static_cast<HW_FUNCTION>(4)), ic);
    EXPECT_EQ(hardware().isFunctionEnabled(static_cast<HW_FUNCTION>(5)), ic);
    // These codes stay refused even in the rows where the switch is on, so an unknown, negative or
    // large code must not fall through to the switch.
    for (int code : {1, 2, 3, 6, 7, -1, 1000}) {
        EXPECT_FALSE(hardware().isFunctionEnabled(static_cast<HW_FUNCTION>(code))) << code;
    }
}

// The switch defaults to on and is off just for 0: both 2 and -1 count as on. It is read from
// [common], so a 0 under [Config] leaves the functions offered.
INSTANTIATE_TEST_SUITE_P(
    Switch, OfferedFunctions,
    ::testing::Values(FunctionCase{"no_file", "", true},
                      FunctionCase{"off", "[common]\nic-func-enabled=0\n", false},
                      FunctionCase{"two_is_on", "[common]\nic-func-enabled=2\n", true},
                      FunctionCase{"minus_one_is_on", "[common]\nic-func-enabled=-1\n", true},
                      FunctionCase{"other_section_ignored", "[Config]\nic-func-enabled=0\n", true}),
    [](const ::testing::TestParamInfo<FunctionCase>& info) { return info.param.what; });

struct BeepCase {
    const char* what;
    const char* config;
    int duration;
    bool sounds;
};

class Beep : public ModuleTest, public ::testing::WithParamInterface<BeepCase> {};

TEST_P(Beep, SoundsOnlyWhenEnabledAndPositive) {
    const BeepCase& c = GetParam();
    writeConfig(c.config);
    // The result is 0 whether or not anything sounded, so the journal is what tells the two
    // outcomes apart.
    EXPECT_EQ(hardware().beep(c.duration), 0);
    if (c.sounds) {
        EXPECT_THAT(callsTo({"Routon_BeepLED"}),
                    ElementsAre(calljournal::format("Routon_BeepLED", 1, 1, c.duration)));
    } else {
        EXPECT_THAT(callsTo({"Routon_BeepLED"}), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Beep,
    ::testing::Values(BeepCase{"default", "", 100, true}, BeepCase{"one", "", 1, true},
                      BeepCase{"zero", "", 0, false}, BeepCase{"negative", "", -5, false},
                      BeepCase{"disabled", "[Config]\nbeep-enabled=0\n", 100, false},
                      BeepCase{"common_section_has_no_effect", "[common]\nbeep-enabled=0\n", 100,
                               true}),
    [](const ::testing::TestParamInfo<BeepCase>& info) { return info.param.what; });

class BeepFirstCall : public ModuleTest, public ::testing::WithParamInterface<int> {};

// A first call that sounds nothing still fixes the switch: a later change of the file is not seen.
TEST_P(BeepFirstCall, ReadsTheSwitchWhateverTheDuration) {
    writeConfig("[Config]\nbeep-enabled=0\n");
    EXPECT_EQ(hardware().beep(GetParam()), 0);
    writeConfig("[Config]\nbeep-enabled=1\n");
    EXPECT_EQ(hardware().beep(100), 0);
    EXPECT_THAT(callsTo({"Routon_BeepLED"}), IsEmpty());
    // The single read belongs to the first call; the second beep(100) stays silent on the kept 0
    // although the file now says 1.
    EXPECT_THAT(callsTo({"zelGetPrivateProfileInt"}), SizeIs(1));
}

INSTANTIATE_TEST_SUITE_P(Durations, BeepFirstCall, ::testing::Values(0, -5, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // GoogleTest accepts just letters, digits and underscores in a
                             // parameter name, so -5 becomes "minus_5".
                             return info.param < 0 ? "minus_" + std::to_string(-info.param)
                                                   : std::to_string(info.param);
                         });

TEST_F(ModuleTest, BeepReadsItsSwitchFromSectionConfigWithoutAPort) {
    ASSERT_EQ(hardware().activePort, 0);
    EXPECT_EQ(ic().beep(7), 0);
    EXPECT_EQ(hardware().beep(8), 0);
    // Asking for the path after the beeps does no harm, as the filter below names other calls. One
    // profile read ahead of two beeps shows that both interfaces share the same kept switch.
    const std::string file = hardware().getDevConfigFile(deviceDir_.string());
    EXPECT_THAT(callsTo({"zelGetPrivateProfileInt", "Routon_BeepLED"}),
                ElementsAre(calljournal::format("zelGetPrivateProfileInt", "Config", "beep-enabled",
                                                1, file),
                            "Routon_BeepLED(1, 1, 7)", "Routon_BeepLED(1, 1, 8)"));
}

TEST_F(ModuleTest, IdentifierIsTheSdkTextWithEitherArgumentAndThroughEitherTable) {
    ASSERT_TRUE(hardware().initialize());
    // The start has already read the identifier once for its own check; without this clear the
    // whole-journal match below would find four entries, not three.
    calljournal::clear();
    const std::string expected = sdtsim::builtInScenario().samId;
    EXPECT_EQ(hardware().getDeviceUniqueID(false), expected);
    EXPECT_EQ(hardware().getDeviceUniqueID(true), expected);
    EXPECT_EQ(ic().getDeviceUniqueID(true), expected);
    EXPECT_THAT(journal(), ElementsAre("SDT_GetSAMIDToStr(1001, 0)", "SDT_GetSAMIDToStr(1001, 0)",
                                       "SDT_GetSAMIDToStr(1001, 0)"));
}

TEST_F(ModuleTest, IdentifierWithoutAPortAsksTheSdkOnPortZero) {
    EXPECT_EQ(hardware().getDeviceUniqueID(true), "");
    EXPECT_THAT(journal(), ElementsAre("SDT_GetSAMIDToStr(0, 0)"));
}

TEST_F(ModuleTest, IdentifierFillingTheWholeBufferEndsAtTheBuffer) {
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    // No terminating zero is left in the buffer, so the length has to be bounded by its size: the
    // result is exactly kSamIdBufferSize characters, and a plain C-string read would run past the
    // end.
    scenario.buffers["SDT_GetSAMIDToStr"] = std::vector<unsigned char>(sdt::kSamIdBufferSize, '7');
    sdtsim::load(scenario);
    EXPECT_EQ(hardware().getDeviceUniqueID(true), std::string(sdt::kSamIdBufferSize, '7'));
}

TEST_F(ModuleTest, ErrorTextIsTheSameForEveryCode) {
    for (int code : {0, -1, 5, 1 << 30}) {
        EXPECT_EQ(ic().getErrorInfo(code), expected::kUnknownError) << code;
    }
    EXPECT_THAT(callsTo({"translateCode"}), IsEmpty());
}

}  // namespace

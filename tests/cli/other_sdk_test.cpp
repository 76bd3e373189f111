// The command-line host on another SDK library, put in place through the loader's search path.
#include "tests/cli/cli_fixture.h"

namespace {

const std::string kOtherSdk = std::string("LD_LIBRARY_PATH=") + OTHER_SDK_DIR;

TEST_F(CliTest, AnotherSdkLibraryServesTheModule) {
    const ProgramResult result = runProgram(work_, withModule({"info"}), {kOtherSdk});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, ::testing::HasSubstr("port:              USB 1002\n"
                                                 "SAM identifier:    OTHER-SDK-SAM\n"));
}

TEST_F(CliTest, ScenarioNeedsTheSimulator) {
    writeFile("scenario.json", "{}");
    const ProgramResult result =
        runProgram(work_, withModule({"read", "--scenario", "scenario.json"}), {kOtherSdk});
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_EQ(result.err,
              "idr210: --scenario needs the simulated reader, and the SDK library the module uses "
              "is not it (it has no sdtsim_load_scenario_file)\n");
}

}  // namespace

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

// The SDK library the module pulled in is named, and told from the simulator.
TEST_F(CliTest, VersionSaysTheSdkIsNotTheSimulator) {
    const ProgramResult result = runProgram(work_, withModule({"--version"}), {kOtherSdk});
    EXPECT_EQ(result.exitCode, 0);
    const std::string prefix = "\nSDK library: ";
    const std::string::size_type at = result.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << result.out;
    const std::string line = result.out.substr(at + prefix.size());
    const std::string suffix = " (not the simulator)\n";
    ASSERT_THAT(line, ::testing::EndsWith(suffix));
    EXPECT_TRUE(std::filesystem::equivalent(line.substr(0, line.size() - suffix.size()),
                                            std::filesystem::path(OTHER_SDK_DIR) / "libsdtapi.so"))
        << line;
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

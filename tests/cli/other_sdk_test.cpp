// The command-line host on another SDK library, put in place through the loader's search path
// (LD_LIBRARY_PATH) or, on Windows, beside the module.
#include "tests/cli/cli_fixture.h"

namespace {

class OtherSdkTest : public CliTest {
protected:
    // The file of the other SDK library the module loads.
    std::filesystem::path otherSdkLibrary() const {
#if defined(_WIN32)
        return root_ / "desk" / "sdtapi.dll";
#else
        return std::filesystem::path(OTHER_SDK_DIR) / "libsdtapi.so";
#endif
    }

    // The program on the module with the other SDK library.
    ProgramResult runOnOtherSdk(const std::vector<std::string>& arguments) const {
#if defined(_WIN32)
        // As at a desk: the maker's sdtapi.dll beside the module, whose folder is searched first.
        const std::filesystem::path desk = root_ / "desk";
        std::filesystem::create_directories(desk);
        const std::filesystem::path module =
            desk / std::filesystem::path(IDR210_MODULE_PATH).filename();
        std::filesystem::copy_file(IDR210_MODULE_PATH, module);
        std::filesystem::copy_file(std::filesystem::path(OTHER_SDK_DIR) / "sdtapi.dll",
                                   otherSdkLibrary());
        std::vector<std::string> all{"--module", module.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runProgram(work_, all);
#else
        return runProgram(work_, withModule(arguments),
                          {std::string("LD_LIBRARY_PATH=") + OTHER_SDK_DIR});
#endif
    }
};

TEST_F(OtherSdkTest, AnotherSdkLibraryServesTheModule) {
    const ProgramResult result = runOnOtherSdk({"info"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, ::testing::HasSubstr("port:              USB 1002\n"
                                                 "SAM identifier:    OTHER-SDK-SAM\n"));
}

// The SDK library the module pulled in is named, and told from the simulator.
TEST_F(OtherSdkTest, VersionSaysTheSdkIsNotTheSimulator) {
    const ProgramResult result = runOnOtherSdk({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    const std::string prefix = "\nSDK library: ";
    const std::string::size_type at = result.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << result.out;
    const std::string line = result.out.substr(at + prefix.size());
    const std::string suffix = " (not the simulator)\n";
    ASSERT_THAT(line, ::testing::EndsWith(suffix));
    EXPECT_TRUE(
        std::filesystem::equivalent(line.substr(0, line.size() - suffix.size()), otherSdkLibrary()))
        << line;
}

TEST_F(OtherSdkTest, ScenarioNeedsTheSimulator) {
    writeFile("scenario.json", "{}");
    const ProgramResult result = runOnOtherSdk({"read", "--scenario", "scenario.json"});
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_EQ(result.err,
              "idr210: --scenario needs the simulated reader, and the SDK library the module uses "
              "is not it (it has no sdtsim_load_scenario_file)\n");
}

}  // namespace

// The conventions of a reader tool: --version, --trace, the help and the beep's bounds.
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

// Every call the journal records, in a run without the trace, is one trace line of a run with it,
// in order; standard output stays the same.
TEST_F(CliTest, TraceShowsEveryCallOnStandardError) {
    const ProgramResult journaled = runJournaled({"read"});
    std::filesystem::remove(work_ / "img" / kSamplePortrait);
    const ProgramResult traced = run({"-v", "read"});
    EXPECT_EQ(traced.exitCode, 0);
    EXPECT_EQ(traced.out, journaled.out);
    std::vector<std::string> expected;
    for (const std::string& entry : journal()) {
        expected.push_back("idr210: trace: " + entry);
    }
    EXPECT_THAT(expected, Contains("idr210: trace: InitComm(1001)"));
    EXPECT_THAT(expected, Contains(HasSubstr("CHardwareMgr::")));
    EXPECT_EQ(withoutAddresses(linesOf(traced.err)), withoutAddresses(expected));
}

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

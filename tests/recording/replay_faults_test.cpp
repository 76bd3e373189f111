// A replay that goes off its recording, wherever the recording ends: every command ends with exit
// code 8 naming the call, after what it printed; and `idr210 --version` names what stands behind
// the recording library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "tests/recording/replay_fixture.h"

namespace {

using nlohmann::json;

struct CutRow {
    const char* name;
    SessionRow session;
    // The scenario file in the simulator's scenarios in place of the row's scenario, when given.
    const char* scenarioFile;
    // How many of the recording's lines the cut keeps.
    std::function<std::size_t(const std::vector<json>&)> kept;
    // The call the replay makes past the cut, which the end of its standard error names.
    const char* came;
};

void PrintTo(const CutRow& row, std::ostream* out) {
    *out << row.name;
}

// Every line before the `nth` call of `function`.
std::function<std::size_t(const std::vector<json>&)> beforeCall(const std::string& function,
                                                                int nth) {
    return [=](const std::vector<json>& lines) {
        int seen = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].value("function", "") == function && ++seen == nth) {
                return i;
            }
        }
        return lines.size();
    };
}

const CutRow kCuts[] = {
    // The device's closing call comes after the command's own, once the device stops.
    {"ReadWithoutItsClosingCall",
     {"Read", "{" + kUsbReader + kSampleCard + "}", "", {"read"}, 0},
     nullptr,
     [](const std::vector<json>& lines) { return lines.size() - 1; },
     "CloseComm"},
    // The watch polls on after the cut, where every call fails as without a reader.
    {"WatchCutBeforeItsSecondCard",
     {"Watch", "", "", {"--json", "watch", "--interval", "20", "--limit", "2"}, 0},
     "watch.json",
     beforeCall("Authenticate", 2),
     "Authenticate"},
};

class RecordingCut : public Replaying, public ::testing::WithParamInterface<CutRow> {};

TEST_P(RecordingCut, TheReplayEndsAtTheCutNamingTheCall) {
    const CutRow& row = GetParam();
    SessionRow session = row.session;
    if (row.scenarioFile != nullptr) {
        session.scenario = readFile(fs::path(SCENARIO_DIR) / row.scenarioFile);
    }
    const Outcome original = recorded(session);
    ASSERT_EQ(original.result.exitCode, 0) << original.result.err;
    std::vector<std::string> lines;
    std::vector<json> entries;
    {
        std::ifstream file(recording());
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
            entries.push_back(json::parse(line));
        }
    }
    const std::size_t kept = row.kept(entries);
    ASSERT_LT(kept, lines.size());
    const fs::path cut = root_ / "cut.jsonl";
    {
        std::ofstream file(cut);
        for (std::size_t i = 0; i < kept; ++i) {
            file << lines[i] << "\n";
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const Outcome replayed = execute(session.deviceIni, {"replay", cut.string()}, {});
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    // Far below the 10 s after which a run counts as hanging, far above a replay's own time.
    EXPECT_LT(tookMs, 5000);
    EXPECT_EQ(replayed.result.exitCode, 8) << replayed.result.err;
    // The kept lines are the header and every call before the cut.
    EXPECT_THAT(
        replayed.result.err,
        ::testing::EndsWith("idr210: the session differs from the recording: call " +
                            std::to_string(kept) + ": the recording ends after " +
                            std::to_string(kept - 1) + " calls, came " + row.came + "{}\n"));
    // What the command printed before the cut stays, the error object of --json after it.
    std::string out = replayed.result.out;
    out.erase(std::min(out.size(), out.find("{\"type\":\"error\"")));
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(original.result.out.substr(0, out.size()), out);
}

INSTANTIATE_TEST_SUITE_P(Cuts, RecordingCut, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeepRow {
    const char* name;
    // The deep value in the header, not in a call.
    bool inHeader;
    // The program's arguments, "<file>" for the recording and "<out>" for a file beside it.
    std::vector<std::string> arguments;
    // Standard error, "<file>" for the recording.
    std::string err;
};

void PrintTo(const DeepRow& row, std::ostream* out) {
    *out << row.name;
}

const DeepRow kDeep[] = {
    {"ReplayedAsTheScenario",
     false,
     {"--scenario", "<file>", "read"},
     "idr210: recording '<file>', line 2: nested deeper than a recording's lines are\n"},
    {"ReplayedByItsCommand",
     true,
     {"replay", "<file>"},
     "idr210: recording '<file>': its first line is no header\n"},
    {"Anonymised",
     false,
     {"anonymise", "<file>", "<out>"},
     "idr210: recording '<file>', line 2: nested deeper than a recording's lines are\n"},
};

class DeepRecording : public Replaying, public ::testing::WithParamInterface<DeepRow> {};

// A value nested far deeper than a recording's lines are, which a reader that follows it down
// would crash on, is refused as a malformed recording.
TEST_P(DeepRecording, IsRefusedAsMalformed) {
    const DeepRow& row = GetParam();
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    const fs::path file = root_ / "deep.jsonl";
    std::ofstream(file, std::ios::binary)
        << R"({"recording":"idr210 SDK session","version":1,"command":["idr210",)"
        << (row.inHeader ? deep + "," : "") << R"("read"]})"
        << "\n"
        << R"({"function":"InitComm","arguments":{"port":)" << (row.inHeader ? "1" : deep)
        << R"(},"result":1})"
        << "\n";
    auto placed = [&](std::string text) {
        for (const auto& [name, path] :
             {std::pair<std::string, fs::path>{"<file>", file}, {"<out>", root_ / "out.jsonl"}}) {
            for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
                text.replace(at, name.size(), path.string());
            }
        }
        return text;
    };
    std::vector<std::string> arguments;
    for (const std::string& argument : row.arguments) {
        arguments.push_back(placed(argument));
    }
    const Outcome outcome = execute("", arguments, {});
    EXPECT_EQ(outcome.result.signal, 0);
    EXPECT_EQ(outcome.result.exitCode, 8);
    EXPECT_EQ(outcome.result.err, placed(row.err));
    EXPECT_FALSE(fs::exists(root_ / "out.jsonl"));
}

INSTANTIATE_TEST_SUITE_P(Readers, DeepRecording, ::testing::ValuesIn(kDeep),
                         [](const auto& info) { return std::string(info.param.name); });

struct HeaderDepthRow {
    const char* name;
    // The brackets of the member "x" the header gains, its number inside the innermost.
    std::size_t brackets;
    // Whether `idr210 replay` takes the header, and replays the session.
    bool taken;
};

void PrintTo(const HeaderDepthRow& row, std::ostream* out) {
    *out << row.name;
}

// The bound of the header's depth: its deepest value 8 levels down is taken, one deeper is not.
const HeaderDepthRow kHeaderDepths[] = {
    {"DeepestValueAtTheBound", 7, true},
    {"OneLevelBeyondTheBound", 8, false},
};

class HeaderDepth : public Replaying, public ::testing::WithParamInterface<HeaderDepthRow> {};

TEST_P(HeaderDepth, IsTakenUpToItsBound) {
    const HeaderDepthRow& row = GetParam();
    const Outcome original =
        recorded({"Read", "{" + kUsbReader + kSampleCard + "}", "", {"read"}, 0});
    ASSERT_EQ(original.result.exitCode, 0) << original.result.err;
    std::ifstream recorded(recording(), std::ios::binary);
    std::string header;
    std::getline(recorded, header);
    ASSERT_EQ(header.back(), '}') << header;
    header.pop_back();
    header +=
        ",\"x\":" + std::string(row.brackets, '[') + "1" + std::string(row.brackets, ']') + "}";
    const fs::path file = root_ / "deep-header.jsonl";
    std::ofstream(file, std::ios::binary) << header << "\n" << recorded.rdbuf();

    const Outcome replayed = execute("", {"replay", file.string()}, {});
    EXPECT_EQ(replayed.result.signal, 0);
    if (row.taken) {
        EXPECT_EQ(replayed.result.exitCode, 0) << replayed.result.err;
        EXPECT_EQ(replayed.result.err, "");
        EXPECT_EQ(replayed.result.out, original.result.out);
        EXPECT_EQ(replayed.portraits, original.portraits);
        return;
    }
    EXPECT_EQ(replayed.result.exitCode, 8);
    EXPECT_EQ(replayed.result.err,
              "idr210: recording '" + file.string() + "': its first line is no header\n");
    EXPECT_EQ(replayed.result.out, "");
    EXPECT_TRUE(replayed.portraits.empty());
}

INSTANTIATE_TEST_SUITE_P(Headers, HeaderDepth, ::testing::ValuesIn(kHeaderDepths),
                         [](const auto& info) { return std::string(info.param.name); });

struct BehindRow {
    const char* name;
    // The real SDK library behind the recording library; none when empty.
    std::string realSdk;
    // The end of the line "real SDK library: ...": after the path, or the whole line's rest.
    std::string kind;
};

void PrintTo(const BehindRow& row, std::ostream* out) {
    *out << row.name;
}

const BehindRow kBehind[] = {
    {"TheSimulator", SDTAPI_LIBRARY_PATH, " (the simulated reader)"},
    {"AnotherSdkLibrary", CRASHING_SDK_PATH, " (not the simulator)"},
    {"NoneThatLoads", "", ""},
};

class VersionBehindRecording : public Replaying, public ::testing::WithParamInterface<BehindRow> {};

// The recording library itself exports the simulator's entry point, which it passes on: it is
// named as what it is, and the library behind it on a line of its own.
TEST_P(VersionBehindRecording, NamesTheRealLibraryOrWhyThereIsNone) {
    const BehindRow& row = GetParam();
    const auto [outcome, used] = recordedOver({"--version"}, row.realSdk);
    EXPECT_EQ(outcome.result.exitCode, 0) << outcome.result.err;
    std::vector<std::string> lines;
    std::istringstream text(outcome.result.out);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << outcome.result.out;
    const std::string recordingKind = " (the recording library)";
    const std::string sdkLabel = "SDK library: ";
    ASSERT_THAT(lines[2], ::testing::StartsWith(sdkLabel));
    ASSERT_THAT(lines[2], ::testing::EndsWith(recordingKind));
    const std::string sdk =
        lines[2].substr(sdkLabel.size(), lines[2].size() - sdkLabel.size() - recordingKind.size());
#if defined(_WIN32)
    EXPECT_TRUE(fs::equivalent(sdk, root_ / "desk" / "sdtapi.dll")) << sdk;
#else
    EXPECT_TRUE(fs::equivalent(sdk, fs::path(RECORDING_SDK_DIR) / "libsdtapi.so")) << sdk;
#endif
    const std::string realLabel = "real SDK library: ";
    ASSERT_THAT(lines[3], ::testing::StartsWith(realLabel));
    if (row.realSdk.empty()) {
        EXPECT_THAT(lines[3],
                    ::testing::StartsWith(realLabel + "none (cannot load the real SDK library "));
        EXPECT_THAT(lines[3], ::testing::HasSubstr(fs::path(used).filename().string()));
        return;
    }
    ASSERT_THAT(lines[3], ::testing::EndsWith(row.kind));
    const std::string real =
        lines[3].substr(realLabel.size(), lines[3].size() - realLabel.size() - row.kind.size());
    EXPECT_TRUE(fs::equivalent(real, used)) << real;
}

INSTANTIATE_TEST_SUITE_P(Libraries, VersionBehindRecording, ::testing::ValuesIn(kBehind),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A session of the command-line host recorded over the recording SDK library in front of the
// simulator, then replayed by the simulator alone: the module makes the same calls and produces
// the same records, portraits, UIDs, events, output and exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "tests/recording/replay_fixture.h"

namespace {

const SessionRow kRows[] = {
    {"FullRead", "{" + kUsbReader + kSampleCard + "}", "", {"read"}, 0},
    {"FullReadAsJson", "{" + kUsbReader + kSampleCard + "}", "", {"--json", "read"}, 0},
    {"SimpleRead",
     "{" + kUsbReader + kSampleCard + "}",
     "[common]\nsimple-read-enabled=1\n",
     {"read"},
     0},
    {"SerialNumberAdded",
     "{" + kUsbReader + kSampleCard + "}",
     "[common]\nread-2nd-id-with-2nd=1\n",
     {"--json", "read"},
     0},
    {"IcRead",
     "{" + kUsbReader + R"("card": {"type": "ic", "serial": "1A2B3C4D"}})",
     "",
     {"read", "--type", "ic"},
     0},
    {"UidOfIdentityCardFromIcSource", "{" + kUsbReader + kSampleCard + "}", "", {"uid"}, 0},
    {"UidFromIdentityCardNumber",
     "{" + kUsbReader + kSampleCard + "}",
     "[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\n",
     {"uid"},
     0},
    {"UidFromIcCard",
     "{" + kUsbReader + R"("card": {"type": "ic", "serial": "1A2B3C4D"}})",
     "[common]\nuid-read-2nd-ic=0\nuid-read-2nd=0\n",
     {"uid"},
     0},
    {"UidWithoutCard", "{" + kUsbReader + R"("card": null})", "", {"uid"}, 6},
    {"PortSearchWithFailingPorts",
     R"({"reader_ports": [3], "sam_id": "05.01-20150101-0012345678",)" + kSampleCard + "}",
     "",
     {"info"},
     0},
    {"ComBaudQueried", "{" + kUsbReader + kSampleCard + "}", "[port]\ncombaud=1\n", {"info"}, 0},
    {"CardTakenOffDuringRead",
     "{" + kUsbReader + kSampleCard + R"(, "answers": {"ReadBaseMsgPhoto": 0}})",
     "",
     {"read"},
     7},
    {"FailingBeep",
     "{" + kUsbReader + kSampleCard + R"(, "answers": {"Routon_BeepLED": 0}})",
     "",
     {"beep"},
     0},
    {"NoReader", R"({"reader_ports": []})", "", {"--no", "read"}, 5},
};

class RoundTrip : public Replaying, public ::testing::WithParamInterface<SessionRow> {};

TEST_P(RoundTrip, ReplayGivesTheSameSession) {
    const Outcome original = recorded(GetParam());
    ASSERT_FALSE(original.journal.empty()) << original.result.err;
    ASSERT_TRUE(fs::exists(recording()));
    const Outcome replayed = run(GetParam(), recording().string(), {});
    EXPECT_EQ(original.result.exitCode, GetParam().exitCode) << original.result.err;
    EXPECT_EQ(replayed.result.exitCode, original.result.exitCode);
    EXPECT_EQ(replayed.result.out, original.result.out);
    EXPECT_EQ(replayed.result.err, original.result.err);
    EXPECT_EQ(replayed.journal, original.journal);
    EXPECT_EQ(replayed.portraits, original.portraits);
}

// `idr210 replay` runs the recorded command line on the recording.
TEST_P(RoundTrip, ReplayCommandGivesTheSameSession) {
    const Outcome original = recorded(GetParam());
    ASSERT_EQ(original.result.exitCode, GetParam().exitCode) << original.result.err;
    const Outcome replayed = execute(GetParam().deviceIni, {"replay", recording().string()}, {});
    EXPECT_EQ(replayed.result.exitCode, original.result.exitCode);
    EXPECT_EQ(replayed.result.out, original.result.out);
    EXPECT_EQ(replayed.result.err, original.result.err);
    EXPECT_EQ(replayed.journal, original.journal);
    EXPECT_EQ(replayed.portraits, original.portraits);
}

INSTANTIATE_TEST_SUITE_P(Sessions, RoundTrip, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Recorded in simple mode, replayed in full mode: the module's fourth call reads the portrait too.
TEST_F(Replaying, ADifferentCallStopsTheReplayAtItsPosition) {
    SessionRow row{"Simple",
                   "{" + kUsbReader + kSampleCard + "}",
                   "[common]\nsimple-read-enabled=1\n",
                   {"read"},
                   0};
    ASSERT_EQ(recorded(row).result.exitCode, 0);
    row.deviceIni = "[common]\nsimple-read-enabled=0\n";
    const Outcome replayed = run(row, recording().string(), {});
    EXPECT_THAT(replayed.result.err,
                ::testing::HasSubstr("sdtsim: the replay of " + recording().string() +
                                     " stopped at call 4: recorded ReadBaseMsg{\"index\":0}, came "
                                     "ReadBaseMsgPhoto{\"index\":0,\"photoPath\":0}\n"));
    EXPECT_THAT(replayed.result.err,
                ::testing::EndsWith("idr210: the session differs from the recording: call 4: "
                                    "recorded ReadBaseMsg{\"index\":0}, came "
                                    "ReadBaseMsgPhoto{\"index\":0,\"photoPath\":0}\n"));
    EXPECT_EQ(replayed.result.exitCode, 8);
}

// Each call of the recorded session took 200 ms; the replay keeps that only when asked to.
TEST_F(Replaying, ReplayTimingKeepsTheRecordedDurations) {
    const SessionRow row{
        "Slow", "{" + kUsbReader + kSampleCard + R"(, "delay_ms": 200})", "", {"info"}, 0};
    ASSERT_EQ(recorded(row).result.exitCode, 0);
    long long recordedUs = 0;
    std::ifstream lines(recording());
    for (std::string line; std::getline(lines, line);) {
        recordedUs += nlohmann::json::parse(line).value("duration_us", 0LL);
    }
    ASSERT_GE(recordedUs, 600000);
    auto timed = [&](const std::vector<std::string>& options) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"replay", recording().string()});
        EXPECT_EQ(execute("", arguments, {}).result.exitCode, 0);
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    EXPECT_GE(timed({"--replay-timing"}), recordedUs);
    EXPECT_LT(timed({}), recordedUs);
}

}  // namespace

// What `idr210 replay` takes from a recording's command: a reading subcommand and the options that
// name no file to load, each a plain ASCII word; anything else ends the replay with exit code 8.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/recording/replay_fixture.h"

namespace {

struct RecordedCommandCase {
    const char* name;
    // The header's command; "<root>" stands for the test's folder.
    std::vector<std::string> command;
    int exitCode;
    // The word the refusal names; empty when the replay runs (and differs from the recording
    // when exitCode is 8), kNoSubcommand for the refusal of a command without one.
    std::string refused;
    // Part of the standard output of a replay that runs.
    std::string out;
};

const std::string kNoSubcommand = "<no subcommand>";

void PrintTo(const RecordedCommandCase& row, std::ostream* out) {
    *out << row.name;
}

const RecordedCommandCase kRecordedCommands[] = {
    // The full-width hyphens that the ANSI code page's best-fit mapping makes "--": a module of
    // the site's choosing.
    {"FullWidthModule",
     {"idr210", "\xEF\xBC\x8D\xEF\xBC\x8Dmodule=<root>/evil/hardware_IDR210", "read"},  // －－
     8,
     "\xEF\xBC\x8D\xEF\xBC\x8Dmodule=<root>/evil/hardware_IDR210",
     ""},
    {"ServeStartsNoService", {"idr210", "serve", "--listen", "127.0.0.1:0"}, 8, "serve", ""},
    {"ReplayOfAReplay", {"idr210", "replay", "<root>/other.jsonl"}, 8, "replay", ""},
    {"Anonymise", {"idr210", "anonymise", "a", "b"}, 8, "anonymise", ""},
    {"UnknownOption", {"idr210", "--token-file", "t", "read"}, 8, "--token-file", ""},
    {"HelpIsNoReading", {"idr210", "read", "--help"}, 8, "--help", ""},
    {"SubcommandOptionBeforeIt", {"idr210", "--type", "ic", "read"}, 8, "--type", ""},
    {"OptionOfAnotherSubcommand", {"idr210", "read", "--interval", "5"}, 8, "--interval", ""},
    {"OptionAsAValue",
     {"idr210", "read", "--type", "--module=<root>/evil"},
     8,
     "--module=<root>/evil",
     ""},
    {"ValueMissingAtTheEnd", {"idr210", "read", "--type"}, 8, "--type", ""},
    {"SecondSubcommand", {"idr210", "read", "uid"}, 8, "uid", ""},
    {"ValueOnAFlag", {"idr210", "--json=yes", "read"}, 8, "--json=yes", ""},
    {"ShortFlagOutsideTheList", {"idr210", "-jh", "read"}, 8, "-jh", ""},
    {"NoSubcommand", {"idr210", "--json"}, 8, kNoSubcommand, ""},
    {"LoneDash", {"idr210", "-", "read"}, 8, "-", ""},
    {"NumberAfterRead", {"idr210", "read", "5"}, 8, "5", ""},
    // Taken: the replay's own --module and --scenario in place of the recorded ones, and the
    // reading options in both of their forms.
    {"RecordedModuleAndScenarioReplaced",
     {"idr210", "--module", "<root>/evil/hardware_IDR210", "--scenario=<root>/other.json", "read"},
     0,
     "",
     "ID number:         110101197103077924"},
    {"ReadingOptions",
     {"idr210", "-vj", "--no", "read", "--type=identity"},
     0,
     "",
     "\"id_number\":\"110101197103077924\""},
    {"FlagsBeforeTheSubcommand",
     {"idr210", "--yes", "--trace", "--json", "read"},
     0,
     "",
     "\"id_number\":\"110101197103077924\""},
    {"ProgramOptionAfterTheSubcommand",
     {"idr210", "read", "--json"},
     0,
     "",
     "\"id_number\":\"110101197103077924\""},
    // The refusal names the last word: the ones before it were taken, each value with its option.
    {"WatchOptionsTakeTheirValues",
     {"idr210", "watch", "--interval", "5", "--limit", "1", "--bogus"},
     8,
     "--bogus",
     ""},
    // Taken, then run on a recording of a read, from which it differs.
    {"BeepLength", {"idr210", "beep", "50"}, 8, "", ""},
};

class RecordedCommand : public Replaying,
                        public ::testing::WithParamInterface<RecordedCommandCase> {
protected:
    std::string placed(std::string text) const {
        for (std::size_t at; (at = text.find("<root>")) != std::string::npos;) {
            text.replace(at, 6, root_.string());
        }
        return text;
    }
};

// The committed recording of a full read, its header's command replaced by the row's.
TEST_P(RecordedCommand, TakesOnlyReadingSubcommandsAndOptions) {
    std::ifstream committed(fs::path(REPLAY_SESSION_DIR) / "sample_full_read.jsonl");
    std::string header;
    std::getline(committed, header);
    nlohmann::json parsed = nlohmann::json::parse(header);
    parsed["command"] = nlohmann::json::array();
    for (const std::string& word : GetParam().command) {
        parsed["command"].push_back(placed(word));
    }
    std::ofstream(recording(), std::ios::binary) << parsed.dump() << "\n" << committed.rdbuf();

    const Outcome replayed = execute("", {"replay", recording().string()}, {});
    EXPECT_EQ(replayed.result.exitCode, GetParam().exitCode) << replayed.result.err;
    if (GetParam().refused.empty()) {
        EXPECT_THAT(replayed.result.out, ::testing::HasSubstr(GetParam().out));
        EXPECT_THAT(replayed.result.err, ::testing::Not(::testing::HasSubstr("a replay takes no")));
        if (GetParam().exitCode != 0) {
            EXPECT_THAT(replayed.result.err,
                        ::testing::HasSubstr("the session differs from the recording"));
        }
        return;
    }
    const std::string refusal =
        GetParam().refused == kNoSubcommand
            ? "idr210: recording '" + recording().string() +
                  "': its command names none of read, uid, info, beep and watch, which a replay "
                  "runs\n"
            : "idr210: recording '" + recording().string() + "': a replay takes no '" +
                  placed(GetParam().refused) +
                  "' from its command, only read, uid, info, beep or watch and their options\n";
    EXPECT_EQ(replayed.result.err, refusal);
    // Nothing was started: no call reached an SDK.
    EXPECT_THAT(replayed.journal, ::testing::IsEmpty());
    EXPECT_EQ(replayed.result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Commands, RecordedCommand, ::testing::ValuesIn(kRecordedCommands),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

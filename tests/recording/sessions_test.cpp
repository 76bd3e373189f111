// Recorded sessions kept in tests/replay/sessions/, each replayed with `idr210 replay`: a row here
// and the committed recording make a reader's session a test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/recording/replay_fixture.h"

namespace {

struct RecordedSessionRow {
    // The recording in tests/replay/sessions/.
    const char* file;
    int exitCode;
    // The standard output, "<work>" for the work directory.
    std::string out;
    std::string err;
};

void PrintTo(const RecordedSessionRow& row, std::ostream* out) {
    *out << row.file;
}

const RecordedSessionRow kSessions[] = {
    // The simulator's sample card read in full, anonymised.
    {"sample_full_read.jsonl", 0,
     "name:              \xE5\xB0\x9D\xE5\xBE\x88\n"  // 尝很
     "sex:               \xE5\xA5\xB3\n"              // 女
     "nation:            \xE6\xB6\xA1\n"              // 涡
     "birth date:        19710307\n"
     "ID number:         110101197103077924\n"
     // 帐墟竹钓秽妒段颊趋忆盯
     "address:           \xE5\xB8\x90\xE5\xA2\x9F\xE7\xAB\xB9\xE9\x92\x93\xE7\xA7\xBD\xE5\xA6\x92"
     "\xE6\xAE\xB5\xE9\xA2\x8A\xE8\xB6\x8B\xE5\xBF\x86\xE7\x9B\xAF\n"
     // 自脐杭谐害撩访心踏肚
     "issuing authority: \xE8\x87\xAA\xE8\x84\x90\xE6\x9D\xAD\xE8\xB0\x90\xE5\xAE\xB3\xE6\x92\xA9"
     "\xE8\xAE\xBF\xE5\xBF\x83\xE8\xB8\x8F\xE8\x82\x9A\n"
     "valid from:        20200204\n"
     "valid to:          20400204\n"
     "portrait:          <work>/img/P110101197103077924.bmp\n",
     ""},
};

class CommittedSession : public Replaying,
                         public ::testing::WithParamInterface<RecordedSessionRow> {};

TEST_P(CommittedSession, ReplaysAsRecorded) {
    const RecordedSessionRow& row = GetParam();
    const fs::path file = fs::path(REPLAY_SESSION_DIR) / row.file;
    const Outcome replayed = execute("", {"replay", file.string()}, {});
    EXPECT_EQ(replayed.result.exitCode, row.exitCode) << replayed.result.err;
    std::string out = replayed.result.out;
    for (std::size_t at; (at = out.find(work().string())) != std::string::npos;) {
        out.replace(at, work().string().size(), "<work>");
    }
#if defined(_WIN32)
    std::replace(out.begin(), out.end(), '\\', '/');
#endif
    EXPECT_EQ(out, row.out);
    EXPECT_EQ(replayed.result.err, row.err);
}

INSTANTIATE_TEST_SUITE_P(Sessions, CommittedSession, ::testing::ValuesIn(kSessions),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace

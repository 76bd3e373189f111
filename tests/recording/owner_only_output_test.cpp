// What `idr210 anonymise` writes its copy into: a regular file of this user's, narrowed to its
// owner (POSIX: mode 0600) and replaced whole; on POSIX systems another user's file or a FIFO
// gets nothing, at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/recording/replay_fixture.h"

namespace {

struct OutputCase {
    const char* name;
    // Makes what lies at the copy's place; false when this user cannot.
    bool (*make)(const fs::path& place);
    int exitCode;
    // Why it is refused, after "cannot write PLACE: ".
    const char* why;
};

void PrintTo(const OutputCase& row, std::ostream* out) {
    *out << row.name;
}

constexpr int kOutputFailed = 10;

const OutputCase kOutputs[] = {
#if !defined(_WIN32)
    // Its owner could read the copy or widen its mode again.
    {"AnotherUsersFile",
     [](const fs::path& place) {
         std::ofstream(place, std::ios::binary) << "theirs\n";
         return geteuid() == 0 && chown(place.c_str(), 65534, 65534) == 0;
     },
     kOutputFailed, "it is no regular file of this user's"},
    // Opening it for writing would wait for a reader.
    {"Fifo", [](const fs::path& place) { return mkfifo(place.c_str(), 0600) == 0; }, kOutputFailed,
     "it is no regular file"},
#endif
    {"LongerFileOfThisUsers",
     [](const fs::path& place) {
         std::ofstream(place, std::ios::binary) << std::string(100000, 'x');
#if !defined(_WIN32)
         fs::permissions(place, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
#endif
         return true;
     },
     0, ""},
};

class AnonymisedCopy : public Replaying, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(AnonymisedCopy, GoesOnlyIntoAFileOfThisUsers) {
    const fs::path in = fs::path(REPLAY_SESSION_DIR) / "sample_full_read.jsonl";
    const fs::path fresh = root_ / "fresh.jsonl";
    ASSERT_EQ(execute("", {"anonymise", in.string(), fresh.string()}, {}).result.exitCode, 0);
    const fs::path place = root_ / "copy.jsonl";
    if (!GetParam().make(place)) {
        GTEST_SKIP() << "giving a file to another user takes root";
    }
    const std::string before = fs::is_regular_file(place) ? readFile(place) : std::string();
    const Outcome copied = execute("", {"anonymise", in.string(), place.string()}, {});
    EXPECT_EQ(copied.result.exitCode, GetParam().exitCode) << copied.result.err;
    if (GetParam().exitCode != 0) {
        EXPECT_EQ(copied.result.err,
                  "idr210: cannot write " + place.string() + ": " + GetParam().why + "\n");
        if (fs::is_regular_file(place)) {
            EXPECT_EQ(readFile(place), before);
        }
        return;
    }
    EXPECT_EQ(readFile(place), readFile(fresh));
#if !defined(_WIN32)
    EXPECT_EQ(fs::status(place).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, AnonymisedCopy, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The service's log file: its bound, the one older file, a line cut to the bound, a file that was
// there, and the file for its owner alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/support/scratch_directory.h"
#include "tools/serve/service_log.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class ServiceLog : public ::testing::Test {
protected:
    void SetUp() override { root_ = makeTestScratchDirectory("idr210-log-"); }
    void TearDown() override { removeScratchDirectory(root_); }

    fs::path file() const { return root_ / "serve.log"; }
    fs::path older() const { return root_ / "serve.log.1"; }

    fs::path root_;
};

struct RotationCase {
    const char* name;
    std::uintmax_t bound;
    // What the file held before it was opened; none when nullptr.
    const char* before;
    std::vector<std::string> lines;
    std::string file;
    // What FILE.1 holds; none when nullptr.
    const char* older;
};

void PrintTo(const RotationCase& row, std::ostream* out) {
    *out << row.name;
}

const RotationCase kRotations[] = {
    {"BelowTheBound", 16, nullptr, {"aaaa", "bbbb"}, "aaaa\nbbbb\n", nullptr},
    // The bound itself is still within it.
    {"ReachingTheBound", 10, nullptr, {"aaaa", "bbbb"}, "aaaa\nbbbb\n", nullptr},
    {"OneBytePastTheBound", 9, nullptr, {"aaaa", "bbbb"}, "bbbb\n", "aaaa\n"},
    // One older file only, the newer older lines in place of the oldest.
    {"SecondRotation", 6, nullptr, {"aaaa", "bbbb", "cccc"}, "cccc\n", "bbbb\n"},
    {"LineLongerThanTheBound", 8, nullptr, {"abcdefghijk"}, "abcdefg\n", nullptr},
    {"LinesOfTheFileBeforeKept", 16, "old\n", {"new"}, "old\nnew\n", nullptr},
    {"FileBeforeOverTheBound", 8, "0123456789\n", {"new"}, "new\n", "0123456789\n"},
};

class LogRotation : public ServiceLog, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(LogRotation, KeepsTheBoundAndOneOlderFile) {
    const RotationCase& row = GetParam();
    if (row.before != nullptr) {
        std::ofstream(file(), std::ios::binary) << row.before;
    }
    RotatingLog log(file(), row.bound);
    ASSERT_EQ(log.open(), "");
    for (const std::string& line : row.lines) {
        log.write(line);
    }
    EXPECT_EQ(contents(file()), row.file);
    if (row.older != nullptr) {
        EXPECT_EQ(contents(older()), row.older);
    } else {
        EXPECT_FALSE(fs::exists(older()));
    }
    EXPECT_FALSE(fs::exists(root_ / "serve.log.2"));
}

INSTANTIATE_TEST_SUITE_P(Serve, LogRotation, ::testing::ValuesIn(kRotations),
                         [](const auto& info) { return std::string(info.param.name); });

// Many lines: neither file ever holds more than the bound, and the newest line is always in the
// file itself.
TEST_F(ServiceLog, NeverHoldsMoreThanTwoBounds) {
    RotatingLog log(file(), 100);
    ASSERT_EQ(log.open(), "");
    for (int i = 0; i < 500; ++i) {
        const std::string line = "line " + std::to_string(i) + std::string(i % 37, '.');
        log.write(line);
        ASSERT_LE(fs::file_size(file()), 100U) << i;
        ASSERT_THAT(contents(file()), ::testing::EndsWith(line + "\n")) << i;
        if (fs::exists(older())) {
            ASSERT_LE(fs::file_size(older()), 100U) << i;
        }
    }
    EXPECT_TRUE(fs::exists(older()));
}

#if !defined(_WIN32)
// Made for its owner alone, and one that was there is narrowed; a link is never followed.
TEST_F(ServiceLog, IsItsOwnersAlone) {
    RotatingLog made(file(), 100);
    ASSERT_EQ(made.open(), "");
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    const fs::path wide = root_ / "wide.log";
    std::ofstream(wide) << "x\n";
    fs::permissions(wide, fs::perms::all);
    RotatingLog narrowed(wide, 100);
    ASSERT_EQ(narrowed.open(), "");
    EXPECT_EQ(fs::status(wide).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    const fs::path link = root_ / "link.log";
    fs::create_symlink(root_ / "elsewhere", link);
    RotatingLog linked(link, 100);
    EXPECT_NE(linked.open(), "");
    EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

// Folders made for their owner alone, those that were there left as they were.
TEST_F(ServiceLog, FoldersAreMadeForTheOwnerAlone) {
    const fs::path kept = root_ / "kept";
    fs::create_directory(kept);
    fs::permissions(kept, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const fs::path deep = kept / "a" / "b";
    ASSERT_EQ(userfiles::makeOwnerOnlyFolders(deep), "");
    for (const fs::path& folder : {kept / "a", deep}) {
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    }
    EXPECT_EQ(fs::status(kept).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    std::ofstream(root_ / "file") << "x";
    EXPECT_EQ(userfiles::makeOwnerOnlyFolders(root_ / "file"),
              (root_ / "file").string() + " is no folder");
}

#if defined(__linux__)
// Closed, it leaves the process's descriptors as they were, and what was said meanwhile is in it.
TEST_F(ServiceLog, ClosedLeavesNoDescriptorOpen) {
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openDescriptors();
    {
        StandardErrorLog log(file(), 1000, "idr210: first");
        std::fputs("idr210: said\n", stderr);
        log.close("idr210: last");
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_THAT(contents(file()),
                ::testing::MatchesRegex("([^ ]+ idr210: (first|said|last)\n){3}"));
}
#endif
#endif

}  // namespace

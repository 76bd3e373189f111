// The file mover: Windows paths on POSIX, replacing or keeping the target, and its failures.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "host/host_utils.h"
#include "tests/host/host_fixture.h"
#include "tests/support/full_disk.h"

using ::testing::ElementsAre;

namespace {

namespace fs = std::filesystem;

// What stands at the target path before the move.
enum class Target { kAbsent, kFile, kFolder };

struct MoveCase {
    const char* what;
    // When false, nothing is written at the source path, and the move has to fail.
    bool sourceExists;
    // Relative to the scratch folder; backslashes stay as the host writes them.
    const char* from;
    const char* to;
    Target existing;
    bool replace;
    // 0 means success. For any other value the test asks only for a negative result, so the -1 in
    // the rows is not compared exactly.
    int expected;
    // Where the file lands when the move succeeds.
    const char* landsAt;
};

void PrintTo(const MoveCase& c, std::ostream* out) {
    *out << c.what;
}

// The scratch folder holds the folders "img" and "cam".
class FileMover : public HostTest {
protected:
    // The base's SetUp comes first: it resets the host and starts an empty journal, which the
    // journal test below relies on.
    void SetUp() override {
        HostTest::SetUp();
        fs::create_directories(folder_.root() / "img");
        fs::create_directories(folder_.root() / "cam");
    }
    // Joined as text, not as fs::path, so that the mover receives the backslashes exactly as the
    // row has them.
    std::string hostPath(const char* relative) const {
        return folder_.root().string() + "/" + relative;
    }
    // Gives the place on disk that a host path should mean: "img\P1.bmp" becomes root/img/P1.bmp.
    // The text is taken by value because it is changed in place.
    static fs::path posix(const fs::path& root, std::string relative) {
        for (char& c : relative) {
            if (c == '\\') {
                c = '/';
            }
        }
        return root / relative;
    }

    // Google Test builds a new fixture object for each test, so every row gets its own folder,
    // removed when the fixture is destroyed.
    ScratchFolder folder_;
};

// FileMover is already a fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class MoveCases : public FileMover, public ::testing::WithParamInterface<MoveCase> {};

// Sets up the row's files through real paths, moves through host paths, then checks the disk as
// well as the result. A failed move has to leave everything as it was.
TEST_P(MoveCases, MovesOrFailsLeavingBothFilesAlone) {
    const MoveCase& c = GetParam();
    const fs::path source = posix(folder_.root(), c.from);
    const fs::path target = posix(folder_.root(), c.to);
    if (c.sourceExists) {
        ScratchFolder::write(source, "new portrait");
    }
    if (c.existing == Target::kFile) {
        // The old target's text differs from the source's, so reading the target afterwards tells
        // a replaced file from a kept one.
        ScratchFolder::write(target, "old portrait");
    } else if (c.existing == Target::kFolder) {
        fs::create_directories(target);
    }

    const int result = zelMoveFile(hostPath(c.from), hostPath(c.to), c.replace);

    if (c.expected == 0) {
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(fs::exists(source));
        // landsAt uses forward slashes, so this would catch a mover that made one file literally
        // named "img\P1.bmp" in the scratch folder.
        EXPECT_EQ(ScratchFolder::read(posix(folder_.root(), c.landsAt)), "new portrait");
        return;
    }
    EXPECT_LT(result, 0);
    // Covers both kinds of failure: an existing source must still be there, and a missing one must
    // not have appeared.
    EXPECT_EQ(fs::exists(source), c.sourceExists);
    if (c.sourceExists) {
        EXPECT_EQ(ScratchFolder::read(source), "new portrait");
    }
    // The target must still be what the row put there: nothing, the old text, or a folder.
    switch (c.existing) {
        case Target::kAbsent:
            EXPECT_FALSE(fs::exists(target));
            break;
        case Target::kFile:
            EXPECT_EQ(ScratchFolder::read(target), "old portrait");
            break;
        case Target::kFolder:
            EXPECT_TRUE(fs::is_directory(target));
            break;
    }
}

// Only replace = false with an existing file makes the flag itself the cause of failure; with a
// free name the same flag succeeds. The names become test names, so they stay unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveCases,
    ::testing::Values(MoveCase{"into_a_folder", true, "photo.bmp", "img/P1.bmp", Target::kAbsent,
                               true, 0, "img/P1.bmp"},
                      MoveCase{"backslash_target_lands_in_the_subfolder", true, "photo.bmp",
                               "img\\P1.bmp", Target::kAbsent, true, 0, "img/P1.bmp"},
                      MoveCase{"backslash_source_comes_from_the_subfolder", true, "cam\\photo.bmp",
                               "img\\P1.bmp", Target::kAbsent, true, 0, "img/P1.bmp"},
                      MoveCase{"replace_takes_the_place_of_the_target", true, "photo.bmp",
                               "img\\P1.bmp", Target::kFile, true, 0, "img/P1.bmp"},
                      MoveCase{"no_replace_to_a_free_name", true, "photo.bmp", "img\\P1.bmp",
                               Target::kAbsent, false, 0, "img/P1.bmp"},
                      MoveCase{"no_replace_keeps_an_existing_target", true, "photo.bmp",
                               "img\\P1.bmp", Target::kFile, false, -1, ""},
                      MoveCase{"missing_source", false, "photo.bmp", "img\\P1.bmp", Target::kFile,
                               true, -1, ""},
                      MoveCase{"missing_source_folder", false, "gone\\photo.bmp", "img\\P1.bmp",
                               Target::kAbsent, true, -1, ""},
                      MoveCase{"missing_target_folder", true, "photo.bmp", "nowhere\\P1.bmp",
                               Target::kAbsent, true, -1, ""},
                      MoveCase{"a_folder_is_not_replaced_by_a_file", true, "photo.bmp",
                               "img\\P1.bmp", Target::kFolder, true, -1, ""}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.what; });

TEST_F(FileMover, MissingTargetFolderIsNotCreated) {
    ScratchFolder::write(folder_.root() / "photo.bmp", "new portrait");
    EXPECT_LT(zelMoveFile(hostPath("photo.bmp"), hostPath("nowhere\\P1.bmp"), true), 0);
    EXPECT_FALSE(fs::exists(folder_.root() / "nowhere"));
}

// Here "photo.bmp" is a folder. Renaming it would work on most file systems, so the mover has to
// refuse it by its type.
TEST_F(FileMover, AFolderIsNoSourceFile) {
    fs::create_directories(folder_.root() / "photo.bmp");
    EXPECT_LT(zelMoveFile(hostPath("photo.bmp"), hostPath("img\\P1.bmp"), true), 0);
    EXPECT_TRUE(fs::is_directory(folder_.root() / "photo.bmp"));
    EXPECT_FALSE(fs::exists(folder_.root() / "img" / "P1.bmp"));
}

// No photo.bmp is written, so these moves have nothing to move: a call is journaled whatever its
// outcome. The paths appear with their backslashes unchanged and the flag as 1 or 0.
TEST_F(FileMover, IsJournaledWithThePathsAsGiven) {
    const std::string from = hostPath("photo.bmp");
    const std::string to = hostPath("img\\P1.bmp");
    zelMoveFile(from, to, true);
    zelMoveFile(to, from, false);
    EXPECT_THAT(calljournal::entries(), ElementsAre("zelMoveFile(" + from + ", " + to + ", 1)",
                                                    "zelMoveFile(" + to + ", " + from + ", 0)"));
}

// A folder on memory-backed /dev/shm, another file system than `beside` on most machines;
// nothing where /dev/shm is missing or on the same file system.
std::optional<fs::path> folderOnAnotherFileSystem(const fs::path& beside) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path folder = fs::path("/dev/shm") / ("host-move-" + std::to_string(::getpid()));
    std::error_code error;
    // The error_code form reports a missing /dev/shm through `error` instead of throwing, so the
    // caller can skip the test.
    fs::create_directories(folder, error);
    struct stat here {};
    struct stat there {};
    // The order matters: st_dev is compared only once both stat calls have filled their
    // structures. Equal device numbers mean one file system, where a plain rename would do and no
    // copy would be tested.
    if (error || ::stat(beside.string().c_str(), &here) != 0 ||
        ::stat(folder.string().c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        // The folder may have been created before the check failed, so it is removed here; the
        // caller gets no path to clean up.
        fs::remove_all(folder, error);
        return std::nullopt;
    }
    return folder;
}

// The files of a folder, by name.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    // A directory iterator gives no fixed order, so the names are sorted to make comparisons
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FileMover, CrossesFileSystemsByCopying) {
#if defined(_WIN32)
    // GTEST_SKIP returns from the test, so the code after it is compiled on Windows but does not
    // run.
    GTEST_SKIP() << "the second file system is POSIX's memory-backed /dev/shm, which Windows lacks";
#endif
    const std::optional<fs::path> otherRoot = folderOnAnotherFileSystem(folder_.root());
    if (!otherRoot) {
        GTEST_SKIP() << "no second file system beside " << folder_.root();
    }
    const fs::path source = *otherRoot / "photo.bmp";
    ScratchFolder::write(source, "new portrait");
    ScratchFolder::write(folder_.root() / "img" / "P1.bmp", "old portrait");

    const int result = zelMoveFile(source.string(), hostPath("img\\P1.bmp"), true);

    EXPECT_EQ(result, 0);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(ScratchFolder::read(folder_.root() / "img" / "P1.bmp"), "new portrait");
    // The target must be alone in its folder, so a temporary file left over from the copy would
    // fail the test.
    EXPECT_THAT(filesIn(folder_.root() / "img"), ElementsAre("P1.bmp"));
    std::error_code error;
    // This folder lies outside the scratch folder, so the fixture does not remove it. The
    // error_code form keeps a failed cleanup from throwing.
    fs::remove_all(*otherRoot, error);
}

// A full disk that cuts the copy short must leave the old target whole and the source in place.
TEST_F(FileMover, ACopyAcrossFileSystemsThatFailsLeavesTheOldTargetWhole) {
    const fs::path small = folder_.root() / "small";
    fs::create_directories(small);
    FullDisk disk(small);
    if (!disk.unavailable().empty()) {
        GTEST_SKIP() << disk.unavailable();
    }
    // The scratch folder can serve as the source when `small` is a file system of its own, because
    // a move between them must copy already.
    std::optional<fs::path> sourceFolder = folder_.root();
    if (!disk.ownFileSystem()) {
        // The size limit meets the copy only when the move has to copy.
        sourceFolder = folderOnAnotherFileSystem(small);
        if (!sourceFolder) {
            GTEST_SKIP() << "no tmpfs to mount, and no second file system beside " << small;
        }
    }
    // The two texts differ in length and in letter, so a truncated, partly overwritten or mixed
    // file equals neither.
    const std::string old(20000, 'o');
    const std::string fresh(40000, 'n');
    const fs::path source = *sourceFolder / "photo.bmp";
    ScratchFolder::write(small / "P1.bmp", old);
    ScratchFolder::write(source, fresh);
    // Limited only after both files are written, so that the shortage meets the move and not the
    // preparation.
    disk.fill(8192);

    const int result = zelMoveFile(source.string(), small.string() + "\\P1.bmp", true);

    EXPECT_LT(result, 0);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print tens of thousands of bytes on
    // failure.
    EXPECT_TRUE(ScratchFolder::read(small / "P1.bmp") == old) << "the old target was damaged";
    EXPECT_TRUE(ScratchFolder::read(source) == fresh) << "the source was damaged";
    std::vector<fs::path> left = filesIn(small);
    // The file "filler" is no leftover of the move, so it is taken out before checking that no
    // partial copy stayed behind.
    left.erase(std::remove(left.begin(), left.end(), "filler"), left.end());
    EXPECT_THAT(left, ElementsAre("P1.bmp"));
    // Only a folder made on the other file system needs removal here; the scratch folder goes with
    // the fixture.
    if (*sourceFolder != folder_.root()) {
        std::error_code error;
        fs::remove_all(*sourceFolder, error);
    }
}

}  // namespace

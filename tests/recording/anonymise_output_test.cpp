// `idr210 anonymise IN OUT` writes its copy only where nothing is lost or reached through: never
// over the recording itself, by any name, nor through a link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <functional>

#include "tests/recording/replay_fixture.h"

namespace {

// A recording of one read of a card whose name is 张伟.
const std::string kRecording =
    R"({"recording":"idr210 SDK session","version":1,"command":["idr210","read"]})"
    "\n"
    R"({"call":1,"function":"ReadBaseMsg","arguments":{"index":0},"result":1,)"
    R"("buffers":{"text":{"offset":0,"hex":"d5c5ceb0"}}})"
    "\n";
const std::string kOtherFile = "another user's file\n";

struct RefusedRow {
    const char* name;
    // Makes what the row is about under `root`, where `in` is the recording, and answers OUT.
    std::function<fs::path(const fs::path& root, const fs::path& in)> prepare;
    // Why OUT is refused, after "cannot write OUT: "; "<in>" stands for IN as given.
    std::string why;
};

void PrintTo(const RefusedRow& row, std::ostream* out) {
    *out << row.name;
}

// A file that is no recording, readable by others, which nothing may change.
fs::path otherFile(const fs::path& root) {
    const fs::path other = root / "other.txt";
    std::ofstream(other) << kOtherFile;
    fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    return other;
}

#if defined(_WIN32)
constexpr const char* kLinkRefused =
    "it is a symbolic link or another reparse point, which is not followed";
#else
constexpr const char* kLinkRefused = "it is a symbolic link, which is not followed";
#endif

const RefusedRow kRefused[] = {
    {"OutIsIn", [](const fs::path&, const fs::path& in) { return in; }, "it is <in> itself"},
    {"OutIsAHardLinkOfIn",
     [](const fs::path& root, const fs::path& in) {
         fs::create_hard_link(in, root / "copy.jsonl");
         return root / "copy.jsonl";
     },
     "it is <in> itself"},
    {"OutIsTheFileALinkAsInLeadsTo",
     [](const fs::path& root, const fs::path& in) {
         fs::rename(in, root / "real.jsonl");
         fs::create_symlink(root / "real.jsonl", in);
         return root / "real.jsonl";
     },
     "it is <in> itself"},
    {"OutIsALinkToAnotherFile",
     [](const fs::path& root, const fs::path&) {
         fs::create_symlink(otherFile(root), root / "link.jsonl");
         return root / "link.jsonl";
     },
     kLinkRefused},
    {"OutIsALinkToNothingYet",
     [](const fs::path& root, const fs::path&) {
         fs::create_symlink(root / "made-through-the-link.jsonl", root / "link.jsonl");
         return root / "link.jsonl";
     },
     kLinkRefused},
#if !defined(_WIN32)
    {"OutIsAFifo",
     [](const fs::path& root, const fs::path&) {
         mkfifo((root / "fifo").c_str(), 0644);
         return root / "fifo";
     },
     "it is no regular file"},
    // The system's null device, made anew here: written to, it would take the copy and keep none.
    {"OutIsADevice",
     [](const fs::path& root, const fs::path&) {
         if (mknod((root / "null").c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) {
             throw fs::filesystem_error("mknod", root / "null",
                                        std::error_code(errno, std::generic_category()));
         }
         return root / "null";
     },
     "it is no regular file"},
    {"OutInAMissingFolder",
     [](const fs::path& root, const fs::path&) { return root / "missing" / "out.jsonl"; },
     "No such file or directory"},
#endif
};

// Every file under `root`: its bytes (a link's target's name) and, on POSIX systems, its mode.
std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const fs::path path = entry.path();
        std::string state;
        if (fs::is_symlink(fs::symlink_status(path))) {
            state = "link to " + fs::read_symlink(path).string();
        } else if (fs::is_regular_file(fs::symlink_status(path))) {
            state = readFile(path);
        }
#if !defined(_WIN32)
        struct stat status {};
        lstat(path.c_str(), &status);
        state += " mode " + std::to_string(status.st_mode);
#endif
        files[path.string()] = state;
    }
    return files;
}

class AnonymiseRefusesOut : public Replaying, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(AnonymiseRefusesOut, ChangingNothing) {
    const fs::path in = root_ / "in.jsonl";
    std::ofstream(in, std::ios::binary) << kRecording;
    fs::path out;
    try {
        out = GetParam().prepare(root_, in);
    } catch (const fs::filesystem_error& error) {
        GTEST_SKIP() << "this system makes no such file: " << error.what();
    }
    const std::map<std::string, std::string> before = filesUnder(root_);
    const ProgramResult result = runProgram(root_, {"anonymise", in.string(), out.string()});
    EXPECT_EQ(result.exitCode, 10) << result.err;
    std::string why = GetParam().why;
    const std::string::size_type at = why.find("<in>");
    if (at != std::string::npos) {
        why.replace(at, 4, in.string());
    }
    EXPECT_EQ(result.err, "idr210: cannot write " + out.string() + ": " + why + "\n");
    EXPECT_EQ(filesUnder(root_), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, AnonymiseRefusesOut, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// A regular file that was there is the copy alone afterwards, however long it was, and its
// owner's alone.
TEST_F(Replaying, AnonymiseReplacesAFileThatWasThereWhole) {
    const fs::path in = root_ / "in.jsonl";
    std::ofstream(in, std::ios::binary) << kRecording;
    ASSERT_EQ(
        runProgram(root_, {"anonymise", in.string(), (root_ / "fresh.jsonl").string()}).exitCode,
        0);
    const fs::path out = otherFile(root_);
    std::ofstream(out, std::ios::app) << std::string(4096, 'x');
    const ProgramResult result = runProgram(root_, {"anonymise", in.string(), out.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(out), readFile(root_ / "fresh.jsonl"));
    EXPECT_EQ(readFile(in), kRecording);
#if !defined(_WIN32)
    struct stat status {};
    ASSERT_EQ(stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
}

}  // namespace

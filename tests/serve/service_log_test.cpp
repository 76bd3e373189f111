// The service's log file: its bound, the one older file, a line cut to the bound, a file that was
// there, the file for its owner alone, and standard error led into it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_directory.h"
#include "tools/exit_codes.h"
#include "tools/serve/service_log.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <csignal>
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

// Where the older file cannot be replaced (a folder holds its name), the older lines are lost
// rather than the bound.
TEST_F(ServiceLog, KeepsTheBoundWhereTheOlderFileCannotBeReplaced) {
    fs::create_directories(older() / "inside");
    RotatingLog log(file(), 9);
    ASSERT_EQ(log.open(), "");
    for (const char* line : {"aaaa", "bbbb", "cccc"}) {
        log.write(line);
    }
    EXPECT_EQ(contents(file()), "cccc\n");
    EXPECT_TRUE(fs::is_directory(older() / "inside"));
}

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

struct ClosedCase {
    const char* name;
    // The standard descriptors closed before the log starts.
    std::vector<int> closed;
};

class ClosedDescriptors : public ServiceLog, public ::testing::WithParamInterface<ClosedCase> {};

const ClosedCase kClosedCases[] = {
    {"AllThree", {0, 1, 2}},
#if !defined(_WIN32)
    // The log's file moves past 2, and the pipe then gets 2 for its reading end.
    {"OnlyStandardError", {2}},
#endif
};

// Started without standard error, and maybe without input and output too, as a windowless program
// or a daemon is: what is written on standard error still reaches the log, closing the log ends its
// reader, and descriptor 2 is closed again after it. Past 20 s the close is taken to wait forever,
// and the test program ends with that said, rather than hang.
TEST_P(ClosedDescriptors, WithoutStandardErrorClosesAndKeepsWhatWasSaid) {
    int saved[3];
    for (int fd = 0; fd < 3; ++fd) {
        saved[fd] = dup(fd);
        ASSERT_GE(saved[fd], 0) << fd;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    for (const int fd : GetParam().closed) {
        close(fd);
    }
    std::string failed;
    bool closedAfter = false;
    try {
        StandardErrorLog log(file(), 100000, "idr210: first");
        std::fputs("idr210: said\n", stderr);
        std::fflush(stderr);
        // The line reaches the file before the log is closed, however late the reader starts: a
        // reader that took the wrong end of the pipe would otherwise still find the line there
        // once the close gives descriptor 2 back.
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (contents(file()).find("idr210: said") == std::string::npos &&
               std::chrono::steady_clock::now() < patience) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::future<void> closed =
            std::async(std::launch::async, [&log] { log.close("idr210: last"); });
        if (closed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            const std::string why =
                "WithoutStandardErrorClosesAndKeepsWhatWasSaid: the log's close "
                "still waits for its reader after 20 s\n";
            userfiles::writeDescriptor(saved[2], why.data(), why.size());
            std::_Exit(EXIT_FAILURE);
        }
        const int again = dup(2);
        closedAfter = again < 0;
        if (again >= 0) {
            close(again);
        }
    } catch (const Failure& failure) {
        failed = failure.what();
    }
    for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    ASSERT_EQ(failed, "");
    EXPECT_TRUE(closedAfter) << "descriptor 2 is open after the log's close";
    std::vector<std::string> lines;
    std::istringstream logged(contents(file()));
    for (std::string line; std::getline(logged, line);) {
        lines.push_back(line);
    }
    EXPECT_THAT(lines, ::testing::ElementsAre(::testing::EndsWith("Z idr210: first"),
                                              ::testing::EndsWith("Z idr210: said"),
                                              ::testing::EndsWith("Z idr210: last")));
}

INSTANTIATE_TEST_SUITE_P(Serve, ClosedDescriptors, ::testing::ValuesIn(kClosedCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
std::ptrdiff_t openDescriptors() {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

// Closed, it leaves the process's descriptors as they were, and what was said meanwhile is in it
// and on standard error as it was before, where a line after a cut one comes whole.
TEST_F(ServiceLog, ClosedLeavesNoDescriptorOpen) {
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    const fs::path echoed = root_ / "stderr";
    const int echo = ::open(echoed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(echo, 0);
    dup2(echo, STDERR_FILENO);
    ::close(echo);
    const auto before = openDescriptors();
    const std::string said = "idr210: said\n" + std::string(5000, 'x') + "\nidr210: next\n";
    {
        StandardErrorLog log(file(), 100000, "idr210: first");
        std::fputs(said.c_str(), stderr);
        log.close("idr210: last");
    }
    const auto after = openDescriptors();
    dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(after, before);
    EXPECT_EQ(contents(echoed), said);
    EXPECT_THAT(contents(file()),
                ::testing::MatchesRegex("[^ ]+ idr210: first\n[^ ]+ idr210: said\n[^ ]+ x{4096}\n"
                                        "[^ ]+ idr210: next\n[^ ]+ idr210: last\n"));
}

#if defined(__linux__)
std::set<std::string> threadsOfThisProcess() {
    std::set<std::string> threads;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        threads.insert(entry.path().filename().string());
    }
    return threads;
}

// The signals a thread of this process blocks, from its status line "SigBlk:".
unsigned long long blockedBy(const std::string& thread) {
    std::ifstream status("/proc/self/task/" + thread + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return 0;
}

// The thread that copies standard error into the log takes no stop request, whatever the thread
// that opened it blocks: a SIGTERM delivered to it would end the service by default, with no end
// in the log.
TEST_F(ServiceLog, ItsReaderTakesNoStopRequest) {
    const std::set<std::string> before = threadsOfThisProcess();
    StandardErrorLog log(file(), 100000, "idr210: first");
    std::vector<std::string> started;
    for (const std::string& thread : threadsOfThisProcess()) {
        if (before.count(thread) == 0) {
            started.push_back(thread);
        }
    }
    ASSERT_EQ(started.size(), 1U);
    // Asked once it copies, past its start, where a new thread blocks every signal a moment.
    std::fputs("idr210: said\n", stderr);
    std::fflush(stderr);
    for (int tries = 0; contents(file()).find("idr210: said") == std::string::npos && tries < 200;
         ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const unsigned long long blocked = blockedBy(started.front());
    for (const int signal : {SIGTERM, SIGINT, SIGPIPE}) {
        EXPECT_NE(blocked & (1ULL << (signal - 1)), 0U) << "signal " << signal;
    }
    log.close("idr210: last");
}
#endif

// Started with descriptor 0 closed, as a daemon may be, the log is kept, past the standard
// descriptors: descriptor 0 stays free while the log is open and after it closed.
TEST_F(ServiceLog, KeptOnDescriptorZero) {
    const int input = dup(STDIN_FILENO);
    ASSERT_GE(input, 0);
    ::close(STDIN_FILENO);
    std::string opened;
    bool freeWhileOpen = false;
    {
        userfiles::AppendedFile log;
        opened = log.open(file());
        log.write("x\n");
        freeWhileOpen = fcntl(STDIN_FILENO, F_GETFD) == -1 && errno == EBADF;
    }
    const bool freeAfter = fcntl(STDIN_FILENO, F_GETFD) == -1 && errno == EBADF;
    dup2(input, STDIN_FILENO);
    ::close(input);
    EXPECT_TRUE(freeWhileOpen) << "the open log holds descriptor 0";
    EXPECT_TRUE(freeAfter) << "descriptor 0 is held after the log closed";
    EXPECT_EQ(opened, "");
    EXPECT_EQ(contents(file()), "x\n");
}

// The file's append-only flag set or cleared: a file that not even its owner may narrow.
bool setAppendOnly(const fs::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
        flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
        set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return set;
}

struct RefusedCase {
    const char* name;
    // Makes the path the log is asked to open; answers why the test cannot, empty when made.
    std::string (*make)(const fs::path& path);
    std::string why;
    // Makes the path removable again; none when nullptr.
    void (*undo)(const fs::path& path);
};

void PrintTo(const RefusedCase& row, std::ostream* out) {
    *out << row.name;
}

const RefusedCase kRefused[] = {
    {"DeviceNode",
     [](const fs::path& path) -> std::string {
         // A node of the null device of the test's own, whose mode the test may lose.
         return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
                    ? ""
                    : std::string("no device node: ") + std::strerror(errno);
     },
     "it is no regular file of this user's", nullptr},
    {"AnotherUsersFile",
     [](const fs::path& path) -> std::string {
         std::ofstream(path) << "x\n";
         fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::others_read | fs::perms::others_write);
         return ::chown(path.c_str(), geteuid() + 1, getegid()) == 0
                    ? ""
                    : std::string("no file of another user's: ") + std::strerror(errno);
     },
     "it is no regular file of this user's", nullptr},
    {"FileThatCannotBeNarrowed",
     [](const fs::path& path) -> std::string {
         std::ofstream(path) << "x\n";
         return setAppendOnly(path, true) ? "" : "no append-only file here";
     },
     std::strerror(EPERM), [](const fs::path& path) { setAppendOnly(path, false); }},
};

class RefusedLog : public ServiceLog, public ::testing::WithParamInterface<RefusedCase> {};

// What is no regular file of this user's, or cannot be narrowed to them, is refused, left as it
// was, and no descriptor stays open; a file opened and closed leaves none either.
TEST_P(RefusedLog, IsLeftAsItWas) {
    const RefusedCase& row = GetParam();
    const fs::path path = root_ / "serve.log";
    if (const std::string why = row.make(path); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Undo {
        ~Undo() {
            if (row.undo != nullptr) {
                row.undo(path);
            }
        }
        const RefusedCase& row;
        const fs::path& path;
    } undo{row, path};
    struct stat made {};
    ASSERT_EQ(::lstat(path.c_str(), &made), 0);
    const auto before = openDescriptors();
    {
        userfiles::AppendedFile log;
        EXPECT_EQ(log.open(path), row.why);
        EXPECT_EQ(openDescriptors(), before);
        log.write("y\n");
        ASSERT_EQ(log.open(root_ / "other.log"), "");
        log.close();
        EXPECT_EQ(openDescriptors(), before);
    }
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, made.st_mode);
    EXPECT_EQ(after.st_uid, made.st_uid);
}

INSTANTIATE_TEST_SUITE_P(Serve, RefusedLog, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });
#endif
#endif

}  // namespace

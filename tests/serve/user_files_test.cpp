// The system's side of the service's files on POSIX: why a folder cannot be made, and the reads and
// writes of the log's pipe carried on through the signals that interrupt them.
#include "tools/serve/user_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// The reason names the part that could not be made, and the system's word for why.
TEST(UserFolders, AFolderUnderAFileIsRefusedWithThePartAndWhy) {
    const fs::path root = makeTestScratchDirectory("idr210-folders-");
    std::ofstream(root / "file") << "x";
    const fs::path wanted = root / "file" / "log";
    EXPECT_EQ(userfiles::makeOwnerOnlyFolders(wanted),
              wanted.string() + ": " + std::strerror(ENOTDIR));
    removeScratchDirectory(root);
}

void takeSignal(int) {}

// SIGUSR1 handled without SA_RESTART, so that the blocking read or write it meets fails with EINTR
// rather than being restarted by the system.
class Interrupted : public ::testing::Test {
protected:
    void SetUp() override {
        struct sigaction action {};
        action.sa_handler = takeSignal;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &action, &before_), 0);
        ASSERT_EQ(pipe(ends_), 0);
    }
    void TearDown() override {
        for (int& end : ends_) {
            userfiles::closeDescriptor(end);
            end = -1;
        }
        sigaction(SIGUSR1, &before_, nullptr);
    }

    // Signals `thread` every 5 ms for 100 ms: the one that comes while it waits in the system
    // interrupts the wait.
    static void interrupt(std::thread& thread) {
        for (int i = 0; i < 20; ++i) {
            pthread_kill(thread.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Joins `thread` once `finished`; past 10 s the thread is taken to loop forever, and the test
    // program ends with that said rather than hang.
    static void joinWithin(std::thread& thread, const std::atomic<bool>& finished) {
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!finished && std::chrono::steady_clock::now() < patience) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!finished) {
            std::fputs("Interrupted: the read or write still runs after 10 s\n", stderr);
            std::_Exit(EXIT_FAILURE);
        }
        thread.join();
    }

    struct sigaction before_ {};
    int ends_[2] = {-1, -1};
};

// Interrupted while it waits, the read waits on, takes the bytes that come, then the end.
TEST_F(Interrupted, AReadTakesTheBytesThatComeAfterASignal) {
    std::string got;
    long last = 1;
    std::atomic<bool> finished{false};
    std::thread reader([&] {
        char bytes[16];
        while ((last = userfiles::readDescriptor(ends_[0], bytes, sizeof bytes)) > 0) {
            got.append(bytes, static_cast<std::size_t>(last));
        }
        finished = true;
    });
    interrupt(reader);
    userfiles::writeDescriptor(ends_[1], "said", 4);
    userfiles::closeDescriptor(ends_[1]);
    ends_[1] = -1;
    joinWithin(reader, finished);
    EXPECT_EQ(got, "said");
    EXPECT_EQ(last, 0);
}

// Interrupted while the pipe is full, the write waits on and puts every byte in, the one byte it
// may have put in before the signal came included: the pipe's last page is left one byte short of
// full, and the text is a page and a byte, whose byte past the page the system puts there before
// it waits for room.
TEST_F(Interrupted, AWriteGoesOnUntilEveryByteIsIn) {
    ASSERT_EQ(fcntl(ends_[1], F_SETFL, O_NONBLOCK), 0);
    const char byte = 'f';
    const auto fill = [this, &byte](std::size_t most) {
        std::size_t put = 0;
        while (put < most && ::write(ends_[1], &byte, 1) == 1) {
            ++put;
        }
        return put;
    };
    std::size_t filled = fill(SIZE_MAX);
    char page[4096];
    ASSERT_EQ(userfiles::readDescriptor(ends_[0], page, sizeof page), 4096);
    filled = filled - sizeof page + fill(sizeof page - 1);
    ASSERT_EQ(fcntl(ends_[1], F_SETFL, 0), 0);
    const std::string text(sizeof page + 1, 'w');
    std::atomic<bool> finished{false};
    std::thread writer([&] {
        userfiles::writeDescriptor(ends_[1], text.data(), text.size());
        finished = true;
    });
    interrupt(writer);
    std::size_t drained = 0;
    std::size_t written = 0;
    char bytes[4096];
    pollfd readable{ends_[0], POLLIN, 0};
    while (poll(&readable, 1, 2000) == 1) {
        const long got = userfiles::readDescriptor(ends_[0], bytes, sizeof bytes);
        if (got <= 0) {
            ADD_FAILURE() << "the pipe's read failed: " << got;
            break;
        }
        for (long i = 0; i < got; ++i) {
            ++(bytes[i] == 'w' ? written : drained);
        }
        if (drained + written == filled + text.size()) {
            break;
        }
    }
    joinWithin(writer, finished);
    EXPECT_EQ(drained, filled);
    EXPECT_EQ(written, text.size());
}

// A write the system refuses for good ends, rather than tries again forever.
TEST_F(Interrupted, AWriteTheSystemRefusesEnds) {
    std::atomic<bool> finished{false};
    std::thread writer([&finished] {
        userfiles::writeDescriptor(-1, "said", 4);
        finished = true;
    });
    joinWithin(writer, finished);
}

}  // namespace

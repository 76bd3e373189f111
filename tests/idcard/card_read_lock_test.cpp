// The card read holds the device's lock for its whole run, and releases it on every way out.
#include <ace/Guard_T.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "host/framework/standin.h"
#include "tests/idcard/card_reader_test.h"

using ::testing::AnyOf;
using ::testing::Eq;

namespace {

using CardReadLock = CardReaderTest;

TEST_F(CardReadLock, IsHeldWhileTheFailureMessageIsOpen) {
    forceAnswer("Authenticate", 0);
    ASSERT_TRUE(start());
    std::vector<bool> freeDuringMessage;
    hoststandin::setMessageBoxHandler([&](const std::string&, bool) {
        freeDuringMessage.push_back(lockIsFree());
        return 1;
    });
    std::vector<std::string> record;

    EXPECT_FALSE(readIdentity(record));

    EXPECT_EQ(freeDuringMessage, std::vector<bool>{false});
    EXPECT_TRUE(lockIsFree());
}

TEST_F(CardReadLock, IsHeldWhileTheEventIsDelivered) {
    ASSERT_TRUE(start());
    std::vector<bool> freeDuringEvent;
    const int listener = CEventManager::Instance()->addListener(
        [&](int, std::intptr_t, void*) { freeDuringEvent.push_back(lockIsFree()); });
    std::vector<std::string> record;
    EXPECT_TRUE(readIdentity(record));
    CEventManager::Instance()->removeListener(listener);
    EXPECT_EQ(freeDuringEvent, std::vector<bool>{false});
}

TEST_F(CardReadLock, IsReleasedWhenAnExceptionLeavesTheRead) {
    forceAnswer("ReadBaseMsgPhoto", 0);
    ASSERT_TRUE(start());
    hoststandin::setMessageBoxHandler(
        [](const std::string&, bool) -> int { throw std::runtime_error("host gave up"); });
    std::vector<std::string> record;

    EXPECT_THROW(readIdentity(record), std::runtime_error);

    EXPECT_TRUE(lockIsFree());
    hoststandin::setMessageBoxHandler({});
    hardware().terminate();
    useScenario(sdtsim::builtInScenario());
    ASSERT_TRUE(start());
    EXPECT_TRUE(readIdentity(record));
}

// A lock whose acquire can fail, to hold the rule the card read's guard follows.
struct ScriptedLock {
    int acquireAnswer = 0;
    int released = 0;
    int acquire() { return acquireAnswer; }
    int release() {
        ++released;
        return 0;
    }
};

TEST(CardReadGuard, ReleasesOnlyALockItAcquired) {
    ScriptedLock failing{-1};
    { ACE_Guard<ScriptedLock> guard(failing); }
    EXPECT_EQ(failing.released, 0);

    ScriptedLock working{0};
    { ACE_Guard<ScriptedLock> guard(working); }
    EXPECT_EQ(working.released, 1);
}

// Card reads on several threads through a slow reader, while other threads beep, ask for UIDs and
// copy the portrait path: the reader never sees two card reads at once, and the path is always
// whole.
TEST_F(CardReadLock, SerialisesCardReadsFromManyThreads) {
    writeConfig("[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\n");
    sdtsim::Scenario slow = scenario_;
    slow.delayMs = 1;
    useScenario(slow);
    ASSERT_TRUE(start());

    constexpr int kReaders = 4;
    constexpr int kReads = 8;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> tornPaths{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kReads; ++i) {
                std::vector<std::string> record;
                if (!readIdentity(record, false) || record.size() != 13) {
                    ++failures;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kReads; ++i) {
            std::vector<std::string> record;
            if (idCard().readUID(record, nullptr) != kIdNumber) {
                ++failures;
            }
        }
    });
    std::vector<std::thread> others;
    others.emplace_back([&] {
        while (!stop) {
            hardware().beep(1);
        }
    });
    others.emplace_back([&] {
        while (!stop) {
            const std::string path = idCard().getHeadFileName();
            if (!path.empty() && path != kPortraitPath) {
                ++tornPaths;
            }
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    stop = true;
    for (std::thread& thread : others) {
        thread.join();
    }

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(tornPaths.load(), 0);
    EXPECT_EQ(sdtsim::maxConcurrentCardCalls(), 1);
    EXPECT_EQ(events_.size(), static_cast<std::size_t>((kReaders + 1) * kReads));
}

}  // namespace

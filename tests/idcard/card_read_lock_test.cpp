// The card read holds the device's lock for its whole run, and releases it on every way out.
#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "host/framework/standin.h"
#include "host/host_utils.h"
#include "idcard/card_record.h"
#include "journal/call_journal.h"
#include "tests/idcard/card_reader_test.h"

using ::testing::Contains;
using ::testing::IsEmpty;

namespace {

using CardReadLock = CardReaderTest;

TEST_F(CardReadLock, IsHeldWhileTheFailureMessageIsOpen) {
    // Authentication answering 0 makes the read fail, and readCard opens the message box from
    // inside the read; the handler then probes the lock at that moment.
    forceAnswer("Authenticate", 0);
    ASSERT_TRUE(start());
    std::vector<bool> freeDuringMessage;
    hoststandin::setMessageBoxHandler([&](const std::string&, bool) {
        freeDuringMessage.push_back(lockIsFree());
        return kMessageBoxOk;
    });
    std::vector<std::string> record;

    EXPECT_FALSE(readIdentity(record));

    // Comparing with one single false checks two things: the box opened exactly once, and the lock
    // was taken then.
    EXPECT_EQ(freeDuringMessage, std::vector<bool>{false});
    EXPECT_TRUE(lockIsFree());
}

TEST_F(CardReadLock, IsHeldWhileTheEventIsDelivered) {
    ASSERT_TRUE(start());
    std::vector<bool> freeDuringEvent;
    const int listener = CEventManager::Instance()->addListener(
        [&](int, std::intptr_t, void*) { freeDuringEvent.push_back(lockIsFree()); });
    std::vector<std::string> record;
    // EXPECT, not ASSERT: an early return would leave a listener registered that refers to locals
    // of this test.
    EXPECT_TRUE(readIdentity(record));
    CEventManager::Instance()->removeListener(listener);
    EXPECT_EQ(freeDuringEvent, std::vector<bool>{false});
}

TEST_F(CardReadLock, IsReleasedWhenAnExceptionLeavesTheRead) {
    forceAnswer("ReadBaseMsgPhoto", 0);
    ASSERT_TRUE(start());
    // The handler throws from the message box, so the exception passes through readCard and only
    // unwinding can release the lock.
    hoststandin::setMessageBoxHandler(
        [](const std::string&, bool) -> int { throw std::runtime_error("host gave up"); });
    std::vector<std::string> record;

    EXPECT_THROW(readIdentity(record), std::runtime_error);

    EXPECT_TRUE(lockIsFree());
    // The throwing handler is removed and the device restarted on the unforced scenario, so the
    // last read shows that the reader works on after the exception.
    hoststandin::setMessageBoxHandler({});
    hardware().terminate();
    useScenario(sdtsim::builtInScenario());
    ASSERT_TRUE(start());
    EXPECT_TRUE(readIdentity(record));
}

// One way through the read: the configuration, a change to the scenario, the card type asked for
// and the calls to watch.
struct HeldCase {
    const char* what;
    const char* config;
    std::function<void(sdtsim::Scenario&)> change;
    HW_CARD_TYPE type;
    // The calls of the read that must each come while the read holds the lock.
    std::vector<std::string> calls;
};

void PrintTo(const HeldCase& c, std::ostream* out) {
    *out << c.what;
}

class CardReadLockHeld : public CardReaderTest, public ::testing::WithParamInterface<HeldCase> {};

// At the moment each call is made, another thread finds the lock taken.
TEST_P(CardReadLockHeld, ForEveryCallOfTheRead) {
    const HeldCase& c = GetParam();
    writeConfig(c.config);
    sdtsim::Scenario changed = scenario_;
    c.change(changed);
    useScenario(changed);
    ASSERT_TRUE(start());
    std::vector<std::string> seen;
    std::vector<std::string> madeWithoutTheLock;
    // Set only after start(), so that calls made while the device is initialized are not taken for
    // calls of the read.
    calljournal::setObserver([&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('('));
        if (std::find(c.calls.begin(), c.calls.end(), name) == c.calls.end()) {
            return;
        }
        seen.push_back(name);
        if (lockIsFree()) {
            madeWithoutTheLock.push_back(entry);
        }
    });
    std::vector<std::string> record;

    // The answer is not checked, because some rows are refusals or failures.
    idCard().readCard(record, c.type, true, 0);

    calljournal::setObserver({});
    EXPECT_THAT(madeWithoutTheLock, IsEmpty());
    // An empty madeWithoutTheLock would also result if a call was never made, so each listed call
    // must have been seen at least once.
    for (const std::string& call : c.calls) {
        EXPECT_THAT(seen, Contains(call));
    }
    EXPECT_TRUE(lockIsFree());
}

// Rows without a change still need a callable, since calling an empty std::function throws
// std::bad_function_call.
void noChange(sdtsim::Scenario&) {}

// std::get throws when the scenario holds another kind of card, so this change fits identity card
// scenarios only.
void portraitInTheDeviceDirectory(sdtsim::Scenario& scenario) {
    std::get<sdtsim::IdentityCard>(scenario.card).portrait =
        sdtsim::IdentityCard::Portrait::DeviceDirectory;
}

// clang-format off
const HeldCase kHeldCases[] = {
    {"refusal_message", "", noChange, HW_CARD_PASSPORT, {"AllMessageBox"}},
    {"failure_message", "",
     [](sdtsim::Scenario& scenario) { scenario.answers["Authenticate"] = 0; }, HW_CARD_2NDID,
     {"zelGetPrivateProfileInt", "Authenticate", "AllMessageBox"}},
    // Both portrait moves: the first finds no "photo.bmp" in the current directory.
    {"full_read", "[common]\nread-2nd-id-with-2nd=1\n", portraitInTheDeviceDirectory,
     HW_CARD_2NDID,
     {"zelGetPrivateProfileInt", "Authenticate", "ReadBaseMsgPhoto", "ReadNewAppMsg",
      "QdString::Trim", "zelMoveFile", "IHardware::UpdateLastSuccessTime", "SDT_ReadMngInfo",
      "CEventManager::notify", "Routon_BeepLED"}},
    {"simple_read", "[common]\nsimple-read-enabled=1\nread-2nd-id-with-2nd=1\n", noChange,
     HW_CARD_2NDID,
     {"Authenticate", "ReadBaseMsg", "SDT_ReadMngInfo", "CEventManager::notify",
      "Routon_BeepLED"}},
    {"ic_card", "",
     [](sdtsim::Scenario& scenario) { scenario.card = sdtsim::IcCard{"1A2B3C4D"}; }, HW_CARD_IC,
     {"zelGetPrivateProfileInt", "Routon_IC_HL_ReadCardSN"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Paths, CardReadLockHeld, ::testing::ValuesIn(kHeldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& info) {
                             return info.param.what;
                         });

// Under an error-checking mutex a second acquire on the thread that holds it answers -1: the read
// then runs without the lock, and must not release the hold it never got.
TEST_F(CardReadLock, LeavesAHoldAloneWhenAcquiringFailed) {
#if defined(_WIN32)
    GTEST_SKIP() << "ACE's thread mutex is a critical section on Windows, which its owner always "
                    "acquires again";
#else
    pthread_mutex_t& mutex = hardware().accessMutex.lock();
    // The mutex is rebuilt in place with another type, so nobody may hold it here; destroying a
    // locked mutex is undefined.
    ASSERT_EQ(pthread_mutex_destroy(&mutex), 0);
    pthread_mutexattr_t errorChecking;
    pthread_mutexattr_init(&errorChecking);
    pthread_mutexattr_settype(&errorChecking, PTHREAD_MUTEX_ERRORCHECK);
    ASSERT_EQ(pthread_mutex_init(&mutex, &errorChecking), 0);
    pthread_mutexattr_destroy(&errorChecking);
    ASSERT_TRUE(start());
    ASSERT_EQ(hardware().accessMutex.acquire(), 0);
    // Proves that the error-checking type took effect; with a recursive mutex this would be 0 and
    // the reads below would get a hold of their own.
    ASSERT_EQ(hardware().accessMutex.acquire(), -1);

    std::vector<std::string> record;
    // The three reads cover a success, an IC read and a refusal; an unpaired release in any of
    // them would free this thread's hold.
    EXPECT_TRUE(readIdentity(record));
    EXPECT_TRUE(idCard().readCard(record, HW_CARD_IC, false, 0));
    EXPECT_FALSE(idCard().readCard(record, HW_CARD_PASSPORT, false, 0));

    EXPECT_FALSE(lockIsFree());
    // Answer 0 shows that this thread still owned the mutex, and one release frees it, so there
    // was exactly one hold.
    EXPECT_EQ(hardware().accessMutex.release(), 0);
    EXPECT_TRUE(lockIsFree());
#endif
}

// Card reads on several threads through a slow reader, while other threads beep, ask for UIDs and
// copy the portrait path: the reader never sees two card reads at once, and the path is always
// whole.
TEST_F(CardReadLock, SerialisesCardReadsFromManyThreads) {
    // With both serial sources off, readUID goes on to the full identity read and competes for the
    // reader too.
    writeConfig("[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\n");
    sdtsim::Scenario slow = scenario_;
    // The delay stretches the SDK calls, so that unserialised reads would overlap and show in
    // maxConcurrentCardCalls.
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
                if (!readIdentity(record, false) || record.size() != cardrecord::kRecordLength) {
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
            // Empty is allowed until the first read has stored a path.
            if (!path.empty() && path != kPortraitPath) {
                ++tornPaths;
            }
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Set only after the readers have been joined, so beeps and path copies go on until the last
    // read has ended.
    stop = true;
    for (std::thread& thread : others) {
        thread.join();
    }

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(tornPaths.load(), 0);
    EXPECT_EQ(sdtsim::maxConcurrentCardCalls(), 1);
    // (4 + 1) * 8 = 40: the reads made for UIDs announce the card as well.
    EXPECT_EQ(events_.size(), static_cast<std::size_t>((kReaders + 1) * kReads));
}

}  // namespace

// The concurrency probe and the per-call delay: what a test of the module's locking relies on.
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/sdt_protocol.h"
#include "tests/sdk/reader_fixture.h"

namespace sdktest {
namespace {

// Checks the simulator's record of how many card calls were inside it at once, and the scenario
// delay that keeps a call open long enough to overlap another. The fixture loads the built-in
// scenario with this delay, runTogether releases a set of calls on separate threads and joins
// them, and the tests then read maxConcurrentCardCalls. Without the delay, one call could be over
// before the next began.
constexpr unsigned kDelayMs = 150;

struct CardCall {
    const char* what;
    std::function<void()> invoke;
};

const CardCall kCardCalls[] = {
    {"Authenticate", [] { Authenticate(); }},
    {"ReadBaseMsg",
     [] {
         unsigned char text[sdt::kTextBufferSize] = {};
         ReadBaseMsg(text, 0);
     }},
    {"ReadBaseMsgPhoto",
     [] {
         unsigned char text[sdt::kTextBufferSize] = {};
         ReadBaseMsgPhoto(text, 0, 0);
     }},
    {"ReadNewAppMsg",
     [] {
         unsigned char message[sdt::kTextBufferSize] = {};
         int length = 0;
         ReadNewAppMsg(message, &length);
     }},
    {"SDT_ReadMngInfo",
     [] {
         unsigned char info[sdt::kManagementInfoSize] = {};
         SDT_ReadMngInfo(1001, info, 0);
     }},
};

// Stands for the calls that leave the probe alone, yet take the scenario's delay like the others.
void beep() {
    Routon_BeepLED(1, 1, 100);
}

// Runs each call on its own thread, all released at the same moment.
void runTogether(const std::vector<std::function<void()>>& calls) {
    std::promise<void> start;
    std::shared_future<void> started = start.get_future().share();
    std::vector<std::thread> threads;
    for (const auto& call : calls) {
        // The future and the call are captured by value, so a thread holds no reference to the
        // loop's variables.
        threads.emplace_back([started, call] {
            started.wait();
            call();
        });
    }
    start.set_value();
    // Joining first means that the probe and the clock are read only after the calls have
    // returned.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

class ConcurrencyTest : public ReaderTest {
protected:
    void SetUp() override {
        // Must come first: it resets the simulator, which would undo a scenario loaded before it.
        ReaderTest::SetUp();
        sdtsim::Scenario scenario = sdtsim::builtInScenario();
        scenario.delayMs = kDelayMs;
        loadAndOpen(scenario);
    }
};

class CardCallOverlapTest : public ConcurrencyTest,
                            public ::testing::WithParamInterface<CardCall> {};

TEST_P(CardCallOverlapTest, TwoThreadsInsideAtOnceAreSeen) {
    runTogether({GetParam().invoke, GetParam().invoke});
    EXPECT_EQ(sdtsim::maxConcurrentCardCalls(), 2);
}

TEST_P(CardCallOverlapTest, SerialisedCallsStayAtOne) {
    std::mutex lock;
    const auto serialised = [&lock] {
        std::lock_guard<std::mutex> guard(lock);
        GetParam().invoke();
    };
    // The lock is held through the whole delay, so the second call enters only after the first has
    // left.
    runTogether({serialised, serialised});
    EXPECT_EQ(sdtsim::maxConcurrentCardCalls(), 1);
}

INSTANTIATE_TEST_SUITE_P(CardCalls, CardCallOverlapTest, ::testing::ValuesIn(kCardCalls),
                         RowName());

TEST_F(ConcurrencyTest, OtherCallsAreNotCounted) {
    // Three calls overlap here, but only Authenticate counts, hence a peak of 1.
    runTogether({beep, kCardCalls[0].invoke, beep});
    EXPECT_EQ(sdtsim::maxConcurrentCardCalls(), 1);
}

TEST_F(ConcurrencyTest, LoadClearsTheProbe) {
    runTogether({kCardCalls[0].invoke, kCardCalls[1].invoke});
    ASSERT_EQ(sdtsim::maxConcurrentCardCalls(), 2);
    sdtsim::load(sdtsim::builtInScenario());
    EXPECT_EQ(sdtsim::maxConcurrentCardCalls(), 0);
}

TEST_F(ConcurrencyTest, DelaysOfSeveralThreadsOverlap) {
    const auto start = std::chrono::steady_clock::now();
    runTogether({beep, beep, beep});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Overlapping delays of 150 ms finish together after about 150 ms; one after another they
    // would need 450 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(kDelayMs));
    // Sleeping under the reader's lock would take three delays one after another.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2 * kDelayMs));
}

}  // namespace
}  // namespace sdktest

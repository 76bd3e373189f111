// The pool's threads without a socket: as many jobs run at once as it has workers.
#include "tools/serve/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

TEST(WorkerPool, RunsAsManyJobsAtOnceAsItHasWorkers) {
    constexpr int kWorkers = 2;
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    int metTheOthers = 0;
    int finished = 0;
    WorkerPool pool(kWorkers, 4);
    for (int i = 0; i < kWorkers; ++i) {
        ASSERT_TRUE(pool.post([&] {
            std::unique_lock<std::mutex> hold(lock);
            ++running;
            changed.notify_all();
            // Each job waits for the others: with a worker fewer, the first waits in vain.
            if (changed.wait_for(hold, std::chrono::seconds(10),
                                 [&] { return running == kWorkers; })) {
                ++metTheOthers;
            }
            ++finished;
            changed.notify_all();
        }));
    }
    {
        // Jobs still waiting when the pool stops are never run.
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(30), [&] { return finished == kWorkers; });
    }
    pool.stop();
    EXPECT_EQ(metTheOthers, kWorkers);
}

}  // namespace

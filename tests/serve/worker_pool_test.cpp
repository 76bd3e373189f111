// The pool's threads without a socket: as many jobs run at once as it has workers, those beyond
// wait within the bound, each goes to the worker idle last, and idle workers sleep.
#include "tools/serve/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace {

// The processor time the whole process has taken, in seconds.
double processorSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& time) {
        return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7;
#else
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
#endif
}

TEST(WorkerPool, RunsAsManyJobsAtOnceAsItHasWorkers) {
    constexpr int kWorkers = 2;
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    int metTheOthers = 0;
    int finished = 0;
    WorkerPool pool(kWorkers, 4);
    // Both idle before the jobs come, so that each job wakes one of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

// A gate the jobs wait at until the test opens it, and a count of the jobs that came to it.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::seconds(30), [this] { return open_; });
    }
    void open() {
        const std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        changed_.notify_all();
    }
    void ran() {
        const std::lock_guard<std::mutex> hold(lock_);
        ++ran_;
        changed_.notify_all();
    }
    int count() {
        const std::lock_guard<std::mutex> hold(lock_);
        return ran_;
    }
    // Whether `count` jobs came within the time.
    bool awaitRan(int count) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return ran_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int ran_ = 0;
};

TEST(WorkerPool, JobsBeyondTheWorkersWaitWithinTheBoundAndRun) {
    Gate gate;
    WorkerPool pool(1, 2);
    const auto job = [&] {
        gate.ran();
        gate.wait();
    };
    ASSERT_TRUE(pool.post(job));
    ASSERT_TRUE(gate.awaitRan(1));
    // The worker holds the first; two wait, the bound, and a fourth is refused.
    EXPECT_TRUE(pool.post(job));
    EXPECT_TRUE(pool.post(job));
    EXPECT_FALSE(pool.post(job));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gate.count(), 1);
    gate.open();
    EXPECT_TRUE(gate.awaitRan(3));
    pool.stop();
    EXPECT_FALSE(pool.post(job));
}

TEST(WorkerPool, EveryJobPostedRunsOnce) {
    constexpr int kJobs = 20000;
    std::atomic<int> ran{0};
    WorkerPool pool(4, 8);
    for (int posted = 0; posted < kJobs;) {
        if (pool.post([&] { ran.fetch_add(1); })) {
            ++posted;
        } else {
            std::this_thread::yield();
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran.load() < kJobs && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pool.stop();
    EXPECT_EQ(ran.load(), kJobs);
}

TEST(WorkerPool, AJobGoesToTheWorkerThatBecameIdleLast) {
    WorkerPool pool(4, 4);
    Gate gate;
    gate.open();
    std::mutex lock;
    std::set<std::thread::id> workers;
    // All four idle before the first job, and each worker back among them before the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pool.post([&] {
            {
                const std::lock_guard<std::mutex> hold(lock);
                workers.insert(std::this_thread::get_id());
            }
            gate.ran();
        }));
        ASSERT_TRUE(gate.awaitRan(i + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(workers.size(), 1U);
}

TEST(WorkerPool, IdleWorkersTakeNoProcessorTime) {
    WorkerPool pool(4, 4);
    Gate gate;
    gate.open();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pool.post([&] { gate.ran(); }));
    }
    ASSERT_TRUE(gate.awaitRan(4));
    const double before = processorSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(processorSeconds() - before, 0.1);
}

}  // namespace

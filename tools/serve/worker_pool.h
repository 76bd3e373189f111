// The threads that run the device's operations for admitted requests, with a bounded queue of
// those waiting for one: the server's own thread never waits for the reader.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    WorkerPool(std::size_t workers, std::size_t waiting);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False when `waiting` jobs wait already, or the pool stopped. The job goes to the worker
    // that became idle last, whose caches still hold the last operation's code and data.
    bool post(std::function<void()> job);
    // The jobs running finish, those waiting are never run; the threads are joined.
    void stop();

private:
    // Where one worker waits for a job, woken alone.
    struct Slot {
        std::condition_variable ready;
        bool woken = false;
    };

    void work(Slot& self);

    const std::size_t waiting_;
    std::mutex lock_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::unique_ptr<Slot>> slots_;
    // The idle workers' slots, the last one to become idle at the back.
    std::vector<Slot*> idle_;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
};

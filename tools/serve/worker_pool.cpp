// The pool's threads, its queue and its idle workers under one lock.
#include "tools/serve/worker_pool.h"

WorkerPool::WorkerPool(std::size_t workers, std::size_t waiting) : waiting_(waiting) {
    for (std::size_t i = 0; i < workers; ++i) {
        slots_.push_back(std::make_unique<Slot>());
    }
    // Started only once slots_ is full: each thread refers to its element there, which a growing
    // vector would move.
    for (const std::unique_ptr<Slot>& slot : slots_) {
        threads_.emplace_back([this, &slot] { work(*slot); });
    }
}

WorkerPool::~WorkerPool() {
    stop();
}

bool WorkerPool::post(std::function<void()> job) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Jobs a woken worker has not yet taken count too, so with waiting_ 0 even idle workers get
    // none.
    if (stopped_ || jobs_.size() >= waiting_) {
        return false;
    }
    jobs_.push_back(std::move(job));
    if (!idle_.empty()) {
        Slot* worker = idle_.back();
        idle_.pop_back();
        worker->woken = true;
        worker->ready.notify_one();
    }
    return true;
}

void WorkerPool::stop() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopped_ = true;
        for (const std::unique_ptr<Slot>& slot : slots_) {
            slot->ready.notify_one();
        }
    }
    for (std::thread& thread : threads_) {
        // A second call, as from the destructor after an explicit stop, finds nothing left to
        // join.
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void WorkerPool::work(Slot& self) {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopped_) {
        if (jobs_.empty()) {
            idle_.push_back(&self);
            self.ready.wait(hold, [this, &self] { return self.woken || stopped_; });
            self.woken = false;
            // A busy worker may have taken the job first, so the queue is checked again; post
            // removed this slot from idle_, so it is not listed twice.
            continue;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Other workers and post need the lock while the job runs.
        hold.unlock();
        job();
        hold.lock();
    }
}

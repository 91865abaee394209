// Worker threads for the search: a pool, a parallel-for over independent units and an ordered
// pipeline (jobs handed out in sequence, their results taken back in the same sequence by the
// thread that handed them out).
//
// Nothing here is used per hit: a unit is a whole scan, a pipeline job the closed chains of one
// hand-over. Results never depend on which thread ran what: every unit and job writes only to
// its own place, and the caller consumes those places in the sequential order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/fatal.h"

// The number of processors this process may run on (its affinity mask), at least 1.
int32_t AvailableProcessors();

class worker_pool {
public:
    // A pool of `threads` threads counts the creating thread as one of them: it starts
    // threads - 1 workers (none for 1).
    explicit worker_pool(int32_t threads);
    ~worker_pool();
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    int32_t size() const { return size_; }
    // The workers waiting for a task at this moment (a hint: it may change at once).
    int32_t idle_workers();

    // Queues a task. A unit is a large piece of the search (a whole scan); a step is short (one
    // pipeline job) and may also be run by a thread that waits (see wait_helping). Workers take
    // units first, so that every scan starts as early as possible.
    void post(std::function<void()> task, bool step);

    // Queues an urgent step: one that a thread is about to wait for (a lookahead job). Workers
    // take these before any other step.
    void post_urgent(std::function<void()> task);

    // Runs queued steps on the calling thread until done() holds, sleeping while there is none.
    // done() is evaluated under the pool's lock; whatever makes it true must call notify().
    // With urgent_only, only urgent steps are run: a thread on the critical path must not take
    // up a long step while what it waits for is ready.
    void wait_helping(const std::function<bool()>& done, bool urgent_only = false);

    // Wakes the threads in wait_helping to evaluate their condition again.
    void notify();

private:
    void work();
    void queue_task(std::deque<std::function<void()>>& queue, std::function<void()> task, bool helpers);
    int32_t size_;
    std::mutex mutex_;
    std::condition_variable work_;  // workers waiting for a task
    std::condition_variable wake_;  // threads in wait_helping
    int32_t idle_ = 0;              // workers waiting on work_
    int32_t helping_ = 0;           // threads waiting on wake_
    std::deque<std::function<void()>> units_;
    std::deque<std::function<void()>> steps_;
    std::deque<std::function<void()>> urgent_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Runs body(unit, runner) for every unit in [0, n), each exactly once, on up to pool->size()
// threads (the calling thread is one of them). runner, in [0, min(n, size)), is the same for all
// the units one thread runs, so that the caller can give each thread its own workspace. Returns
// once every unit has run; if units threw, the exception of the first of them in unit order is
// rethrown then, and the units after it that had not started yet are not run. A null pool runs
// every unit on the calling thread, in order.
void parallel_for(worker_pool* pool, int64_t n, const std::function<void(int64_t unit, int32_t runner)>& body);

// The number of runners parallel_for uses for n units.
int32_t parallel_runners(const worker_pool* pool, int64_t n);

// Jobs handed out in sequence by one thread and taken back by it in the same sequence. work(job)
// runs on any pool thread (or on the handing thread while it waits); an exception it throws is
// kept with the job and rethrown by take().
template <class Job>
class ordered_pipeline {
public:
    ordered_pipeline(worker_pool& pool, std::size_t max_pending, std::function<void(Job&)> work)
        : pool_(pool), max_pending_(max_pending < 1 ? 1 : max_pending), work_(std::move(work)) {}
    ~ordered_pipeline() { wait_all(); }
    ordered_pipeline(const ordered_pipeline&) = delete;
    ordered_pipeline& operator=(const ordered_pipeline&) = delete;

    // Queues a job; while max_pending jobs are not taken back yet, the calling thread first
    // helps until the oldest is done, then takes it back through consume (a full pipeline is
    // its back pressure: the memory held by pending jobs stays bounded). If the job cannot be
    // queued (no memory), it is left in job and the allocation error ends the run.
    template <class Consume>
    void push(Job&& job, Consume&& consume) {
        while (pending_.size() >= max_pending_) take_oldest(consume);
        node* raw = nullptr;
        try {
            auto n = std::make_unique<node>();
            raw = n.get();
            pending_.push_back(std::move(n));
        } catch (const std::bad_alloc&) {
            allocation_error("job", "ordered_pipeline::push");
        }
        raw->job = std::move(job);
        worker_pool* pool = &pool_;
        try {
            pool_.post(
                [this, raw, pool] {
                    try {
                        work_(raw->job);
                    } catch (...) {
                        raw->error = std::current_exception();
                    }
                    // Once done is seen, the pipeline may be gone: only the pool is touched after it.
                    raw->done.store(true, std::memory_order_release);
                    pool->notify();
                },
                true);
        } catch (const std::bad_alloc&) {
            // Not queued: the job goes back to the caller, who frees what it holds.
            job = std::move(raw->job);
            pending_.pop_back();
            allocation_error("job", "ordered_pipeline::push");
        }
    }

    // Takes back, in order, every job already done at the head of the sequence.
    template <class Consume>
    void take_ready(Consume&& consume) {
        while (!pending_.empty() && pending_.front()->done.load(std::memory_order_acquire)) take_front(consume);
    }

    // Takes back every job, waiting (and helping) as needed.
    template <class Consume>
    void take_all(Consume&& consume) {
        while (!pending_.empty()) take_oldest(consume);
    }

    // Waits for every job without taking it back (the jobs stay for discard()).
    void wait_all() {
        for (auto& n : pending_) {
            node* raw = n.get();
            pool_.wait_helping([raw] { return raw->done.load(std::memory_order_acquire); });
        }
    }

    // Waits for every job and hands each to drop (in order), errors ignored.
    template <class Drop>
    void discard(Drop&& drop) {
        wait_all();
        for (auto& n : pending_) drop(n->job);
        pending_.clear();
    }

    std::size_t pending() const { return pending_.size(); }

private:
    struct node {
        Job job;
        std::atomic<bool> done{false};
        std::exception_ptr error;
    };

    template <class Consume>
    void take_oldest(Consume& consume) {
        node* raw = pending_.front().get();
        pool_.wait_helping([raw] { return raw->done.load(std::memory_order_acquire); });
        take_front(consume);
    }

    template <class Consume>
    void take_front(Consume& consume) {
        std::unique_ptr<node> n = std::move(pending_.front());
        pending_.pop_front();
        consume(n->job, n->error);
    }

    worker_pool& pool_;
    std::size_t max_pending_;
    std::function<void(Job&)> work_;
    std::deque<std::unique_ptr<node>> pending_;
};

// Jobs computed ahead of the one thread that uses them, in the order they were queued: each is
// an urgent step for the pool, and the taker computes it itself when no thread has started it
// yet, so that it never waits for a job queued behind others. An exception thrown by work(job)
// is rethrown by take().
template <class Job>
class lookahead_queue {
public:
    lookahead_queue(worker_pool& pool, std::function<void(Job&)> work) : pool_(pool), work_(std::move(work)) {}
    ~lookahead_queue() { cancel(); }
    lookahead_queue(const lookahead_queue&) = delete;
    lookahead_queue& operator=(const lookahead_queue&) = delete;

    // Queues a job. If it cannot be queued (no memory), the allocation error ends the run.
    void push(Job&& job) {
        std::shared_ptr<node> n;
        try {
            n = std::make_shared<node>();
            n->job = std::move(job);
            pending_.push_back(n);
        } catch (const std::bad_alloc&) {
            allocation_error("job", "lookahead_queue::push");
        }
        lookahead_queue* self = this;
        worker_pool* pool = &pool_;
        try {
            pool_.post_urgent([self, n, pool] {
                // Claimed here or by the taker, exactly once; a job dropped by cancel is left.
                int queued = kQueued;
                if (!n->state.compare_exchange_strong(queued, kRunning)) return;
                self->run(*n);
                // Once done is seen, the queue may be gone: only the pool is touched after it.
                n->state.store(kDone, std::memory_order_release);
                pool->notify();
            });
        } catch (const std::bad_alloc&) {
            // Never posted: the taker computes it.
        }
    }

    // The oldest job, done: computed on the calling thread if nobody has started it (after
    // own(job), which may fit the job to that thread), else waited for (running only urgent
    // steps meanwhile).
    Job take() {
        return take([](Job&) {});
    }
    template <class Own>
    Job take(Own&& own) {
        std::shared_ptr<node> n = std::move(pending_.front());
        pending_.pop_front();
        int queued = kQueued;
        if (n->state.compare_exchange_strong(queued, kRunning)) {
            own(n->job);
            run(*n);
            n->state.store(kDone, std::memory_order_release);
        } else {
            node* raw = n.get();
            pool_.wait_helping([raw] { return raw->state.load(std::memory_order_acquire) == kDone; }, true);
        }
        if (n->error) {
            // The node may outlive this call on a pool thread (its posted step still holds it):
            // the error leaves the node, so that the exception is released on this thread only.
            std::exception_ptr error = std::move(n->error);
            n->error = nullptr;
            std::rethrow_exception(error);
        }
        return std::move(n->job);
    }

    // Drops every job not taken yet, after waiting for those that have started.
    void cancel() {
        for (std::shared_ptr<node>& n : pending_) {
            int queued = kQueued;
            if (n->state.compare_exchange_strong(queued, kCancelled)) continue;
            node* raw = n.get();
            pool_.wait_helping([raw] { return raw->state.load(std::memory_order_acquire) == kDone; }, true);
        }
        pending_.clear();
    }

    std::size_t pending() const { return pending_.size(); }

private:
    static constexpr int kQueued = 0;
    static constexpr int kRunning = 1;
    static constexpr int kDone = 2;
    static constexpr int kCancelled = 3;
    struct node {
        Job job;
        std::atomic<int> state{kQueued};
        std::exception_ptr error;
    };
    void run(node& n) {
        try {
            work_(n.job);
        } catch (...) {
            n.error = std::current_exception();
        }
    }

    worker_pool& pool_;
    std::function<void(Job&)> work_;
    std::deque<std::shared_ptr<node>> pending_;
};

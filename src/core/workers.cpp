// The worker pool and the parallel-for.
#include "core/workers.h"

#include <sched.h>

#include <algorithm>

int32_t AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned h = std::thread::hardware_concurrency();
    return h > 0 ? static_cast<int32_t>(h) : 1;
}

worker_pool::worker_pool(int32_t threads) : size_(std::max<int32_t>(threads, 1)) {
    threads_.reserve(static_cast<std::size_t>(size_ - 1));
    try {
        for (int32_t t = 1; t < size_; ++t) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the search is the same, only slower.
        size_ = static_cast<int32_t>(threads_.size()) + 1;
    }
}

worker_pool::~worker_pool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// One task wakes one sleeping worker, and the threads in wait_helping only when they could take
// it: waking every thread for every task (a lookahead block is a few microseconds of work) made
// the threads spend their time being scheduled.
void worker_pool::queue_task(std::deque<std::function<void()>>& queue, std::function<void()> task, bool helpers) {
    bool worker = false, helping = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue.push_back(std::move(task));
        worker = idle_ > 0;
        helping = helpers && helping_ > 0;
    }
    if (worker) work_.notify_one();
    if (helping) wake_.notify_all();
}

void worker_pool::post(std::function<void()> task, bool step) {
    queue_task(step ? steps_ : units_, std::move(task), step);
}

void worker_pool::post_urgent(std::function<void()> task) { queue_task(urgent_, std::move(task), true); }

int32_t worker_pool::idle_workers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_;
}

void worker_pool::notify() {
    // Taking the lock orders the change that the caller made before this call with the
    // evaluation of every waiter's condition: no waiter can miss it.
    bool helping = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        helping = helping_ > 0;
    }
    if (helping) wake_.notify_all();
}

void worker_pool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!stopping_ && units_.empty() && urgent_.empty() && steps_.empty()) {
            ++idle_;
            work_.wait(lock);
            --idle_;
        }
        if (units_.empty() && urgent_.empty() && steps_.empty()) return;  // stopping, nothing left
        std::deque<std::function<void()>>& queue = !units_.empty() ? units_ : !urgent_.empty() ? urgent_ : steps_;
        std::function<void()> task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

void worker_pool::wait_helping(const std::function<bool()>& done, bool urgent_only) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (done()) return;
        std::deque<std::function<void()>>* queue = !urgent_.empty() ? &urgent_ : nullptr;
        if (!queue && !urgent_only && !steps_.empty()) queue = &steps_;
        if (queue) {
            std::function<void()> task = std::move(queue->front());
            queue->pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        ++helping_;
        wake_.wait(lock);
        --helping_;
    }
}

int32_t parallel_runners(const worker_pool* pool, int64_t n) {
    if (!pool || n <= 1) return 1;
    return static_cast<int32_t>(std::min<int64_t>(n, pool->size()));
}

namespace {

// What the runners of one parallel_for share; owned jointly, since a runner queued on a busy
// pool may start only after the call has returned (it then finds no unit left).
struct loop_state {
    int64_t n = 0;
    const std::function<void(int64_t, int32_t)>* body = nullptr;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> finished{0};
    // The first unit that threw so far (n: none); the units after it are skipped.
    std::atomic<int64_t> first_failed{0};
    std::vector<std::exception_ptr> errors;
};

void run_units(loop_state& s, int32_t runner, worker_pool* pool) {
    for (;;) {
        const int64_t u = s.next.fetch_add(1);
        if (u >= s.n) return;
        if (u < s.first_failed.load()) {
            try {
                (*s.body)(u, runner);
            } catch (...) {
                s.errors[static_cast<std::size_t>(u)] = std::current_exception();
                int64_t seen = s.first_failed.load();
                while (u < seen && !s.first_failed.compare_exchange_weak(seen, u)) {
                }
            }
        }
        s.finished.fetch_add(1);
        if (pool) pool->notify();
    }
}

}  // namespace

void parallel_for(worker_pool* pool, int64_t n, const std::function<void(int64_t, int32_t)>& body) {
    if (n <= 0) return;
    auto s = std::make_shared<loop_state>();
    s->n = n;
    s->body = &body;
    s->first_failed = n;
    s->errors.resize(static_cast<std::size_t>(n));
    const int32_t runners = parallel_runners(pool, n);
    for (int32_t r = 1; r < runners; ++r) {
        try {
            pool->post(
                [s, r, pool] {
                    // body lives on the caller's stack: only touched while a unit is left, and the
                    // caller waits for every unit.
                    run_units(*s, r, pool);
                },
                false);
        } catch (const std::bad_alloc&) {
            break;  // fewer runners: the same units, more slowly
        }
    }
    run_units(*s, 0, pool);
    if (pool) pool->wait_helping([&s] { return s->finished.load() == s->n; });
    // Taken out of the shared state, which a late runner may release on its own thread: the
    // exceptions end their lives on this one.
    std::vector<std::exception_ptr> errors = std::move(s->errors);
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

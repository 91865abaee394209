// The worker layer: the parallel-for, the ordered pipeline and the ordered write-out of the
// error stream text.
#include "core/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"

namespace {

// Runs worker_pool through parallel_for, ordered_pipeline and lookahead_queue, and ordered_log
// from one thread and from several, to check that finishing out of order does not show in what the
// caller gets. Jobs record what happened in per-unit slots, atomics or lists filled while taking
// results, and the totals are compared once the work has been waited for. The log tests let
// run_log capture stderr around one log's life and compare the whole text.
TEST(Workers, AvailableProcessorsIsPositive) { EXPECT_GE(AvailableProcessors(), 1); }

TEST(Workers, ParallelForRunsEveryUnitOnceWithBoundedRunners) {
    for (int32_t threads : {1, 2, 3, 8}) {
        worker_pool pool(threads);
        for (int64_t n : {0, 1, 2, 7, 100}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(n) + " units");
            // The counts are atomic because a unit run twice could be counted by two threads at
            // once, and the vector gets its final size here because atomics can be neither copied
            // nor moved. runner_of can hold plain integers, as each unit writes its own slot.
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(n));
            std::vector<int32_t> runner_of(static_cast<std::size_t>(n), -1);
            parallel_for(&pool, n, [&](int64_t u, int32_t runner) {
                runs[static_cast<std::size_t>(u)] += 1;
                runner_of[static_cast<std::size_t>(u)] = runner;
            });
            const int32_t runners = parallel_runners(&pool, n);
            // With 3 threads, 2 units give 2 runners and 100 units give 3, while 0 units or 1 unit
            // still count as 1 runner. The runner number passed to a unit lies in 0 to runners -
            // 1, so it can index storage of that size.
            EXPECT_EQ(runners, n <= 1 ? 1 : std::min<int64_t>(n, threads));
            for (int64_t u = 0; u < n; ++u) {
                EXPECT_EQ(runs[static_cast<std::size_t>(u)].load(), 1);
                EXPECT_GE(runner_of[static_cast<std::size_t>(u)], 0);
                EXPECT_LT(runner_of[static_cast<std::size_t>(u)], runners);
            }
        }
    }
}

TEST(Workers, ParallelForWithoutPoolRunsInOrderOnTheCaller) {
    std::vector<int64_t> order;
    const auto me = std::this_thread::get_id();
    parallel_for(nullptr, 5, [&](int64_t u, int32_t runner) {
        EXPECT_EQ(runner, 0);
        EXPECT_EQ(std::this_thread::get_id(), me);
        order.push_back(u);
    });
    EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

TEST(Workers, ParallelForRethrowsTheFirstFailureInUnitOrder) {
    for (int32_t threads : {1, 4}) {
        worker_pool pool(threads);
        for (int rep = 0; rep < 20; ++rep) {
            std::atomic<int> after{0};
            try {
                parallel_for(&pool, 64, [&](int64_t u, int32_t) {
                    // Unit 40 fails early, unit 10 late: unit 10's error is the one kept.
                    if (u == 10) {
                        // The delay lets unit 40 fail first when there are several threads, so
                        // keeping the first error in time would give the wrong message. On one
                        // thread unit 10 simply comes first and unit 40 is not reached.
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        throw std::runtime_error("unit 10");
                    }
                    if (u == 40) throw std::runtime_error("unit 40");
                    if (u > 40) after += 1;
                });
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "unit 10");
            }
            // Units after a failure that had not started are skipped; on one thread all are.
            if (threads == 1) {
                EXPECT_EQ(after.load(), 0);
            }
        }
    }
}

TEST(Workers, PipelineGivesResultsBackInOrderUnderBackPressure) {
    for (int32_t threads : {1, 2, 5}) {
        worker_pool pool(threads);
        struct job {
            int in = 0;
            int out = 0;
        };
        ordered_pipeline<job> pipe(pool, 3, [](job& j) {
            // Later jobs finish first, now and then.
            if (j.in % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            j.out = j.in * j.in;
        });
        std::vector<int> taken;
        auto take = [&](job& j, const std::exception_ptr& e) {
            EXPECT_FALSE(e);
            EXPECT_EQ(j.out, j.in * j.in);
            taken.push_back(j.in);
        };
        for (int k = 0; k < 200; ++k) {
            // The callback goes to push as well, so a result may come back from push, take_ready
            // or take_all; taken gathers them in one list, and the order must hold across the
            // three calls.
            pipe.push(job{k, 0}, take);
            EXPECT_LE(pipe.pending(), 3u);
            pipe.take_ready(take);
        }
        pipe.take_all(take);
        ASSERT_EQ(taken.size(), 200u);
        for (int k = 0; k < 200; ++k) EXPECT_EQ(taken[static_cast<std::size_t>(k)], k);
    }
}

TEST(Workers, PipelineKeepsAJobsErrorWithIt) {
    worker_pool pool(3);
    struct job {
        int in = 0;
    };
    ordered_pipeline<job> pipe(pool, 8, [](job& j) {
        // The error travels as the exception_ptr of job 5 alone: jobs 6 to 9 still run and are
        // delivered after it.
        if (j.in == 5) throw std::runtime_error("job 5");
    });
    std::vector<int> ok;
    std::string failed;
    auto take = [&](job& j, const std::exception_ptr& e) {
        if (!e) {
            ok.push_back(j.in);
            return;
        }
        try {
            std::rethrow_exception(e);
        } catch (const std::runtime_error& x) {
            failed = x.what();
        }
    };
    for (int k = 0; k < 10; ++k) pipe.push(job{k}, take);
    pipe.take_all(take);
    EXPECT_EQ(failed, "job 5");
    EXPECT_EQ(ok, (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9}));
}

// Every job is computed once, by a pool thread or by the taker, and taken back in order with its
// own error; the jobs left at cancel are never computed afterwards.
TEST(Workers, LookaheadTakesJobsInOrderComputedOnceByWhoeverStarts) {
    for (int32_t threads : {1, 2, 5}) {
        worker_pool pool(threads);
        struct job {
            int in = 0;
            int out = 0;
            std::atomic<int>* runs = nullptr;
        };
        // The counters live outside the queue's block so that they can still be read after its
        // destruction. Of the 300, 204 are used: 4 jobs pushed ahead and one more after each of
        // the 200 takes.
        std::vector<std::atomic<int>> runs(300);
        {
            lookahead_queue<job> q(pool, [](job& j) {
                j.runs->fetch_add(1);
                if (j.in % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (j.in == 150) throw std::runtime_error("job 150");
                j.out = j.in + 1;
            });
            int next = 0;
            for (int k = 0; k < 4; ++k, ++next) q.push(job{next, 0, &runs[static_cast<std::size_t>(next)]});
            for (int k = 0; k < 200; ++k) {
                try {
                    // Unlike the pipeline, take throws the job's own error where its result was
                    // due, so the round with k = 150 must end in the catch block. The push below
                    // runs in that round as well and keeps 4 jobs ahead.
                    const job j = q.take();
                    EXPECT_NE(k, 150);
                    EXPECT_EQ(j.in, k);
                    EXPECT_EQ(j.out, k + 1);
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(k, 150);
                    EXPECT_STREQ(e.what(), "job 150");
                }
                q.push(job{next, 0, &runs[static_cast<std::size_t>(next)]});
                ++next;
            }
            q.cancel();
            EXPECT_EQ(q.pending(), 0u);
        }
        for (int k = 0; k < 200; ++k) EXPECT_EQ(runs[static_cast<std::size_t>(k)].load(), 1) << k;
        // Cancelled jobs ran at most once, and none runs after the queue is gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int k = 200; k < 204; ++k) EXPECT_LE(runs[static_cast<std::size_t>(k)].load(), 1) << k;
    }
}

// Captures what the ordered log writes straight through to stderr.
std::string run_log(const std::function<void(ordered_log&)>& body, std::size_t places) {
    testing::internal::CaptureStderr();
    {
        ordered_log log(places);
        body(log);
    }
    return testing::internal::GetCapturedStderr();
}

TEST(OrderedLog, PlacesComeOutInOrderWhateverTheWritingOrder) {
    const std::string out = run_log(
        [](ordered_log& log) {
            // Place 2 writes first but has to wait. Place 0 has its turn, so a and A pass at once;
            // closing it lets out the b stored for place 1, B follows directly, and closing place
            // 1 releases c.
            log.write(2, "c", 1);
            log.write(0, "a", 1);
            log.close(2);
            log.write(1, "b", 1);
            log.write(0, "A", 1);
            log.close(0);
            log.write(1, "B", 1);
            log.close(1);
        },
        3);
    EXPECT_EQ(out, "aAbBc");
}

TEST(OrderedLog, NothingAfterTheFirstFailedPlace) {
    const std::string out = run_log(
        [](ordered_log& log) {
            // A failure takes effect when its place gets its turn, not when it is closed. Places 3
            // and 2 have failed already, yet stopped() is false while place 1 is open; closing
            // place 1 lets out the text of place 2 and ends the log there, which drops "late" and
            // "never".
            log.write(3, "late", 4);
            log.close(3, true);
            log.write(2, "error", 5);
            log.close(2, true);
            log.write(0, "x", 1);
            log.close(0);
            EXPECT_FALSE(log.stopped());
            log.write(1, "y", 1);
            log.close(1);
            EXPECT_TRUE(log.stopped());
            log.write(4, "never", 5);
            log.close(4);
        },
        5);
    EXPECT_EQ(out, "xyerror");
}

TEST(OrderedLog, ThreadsWritingTheirPlacesGiveTheSequentialText) {
    worker_pool pool(6);
    for (int rep = 0; rep < 10; ++rep) {
        std::string want;
        for (int p = 0; p < 40; ++p)
            for (int k = 0; k < 5; ++k) want += std::to_string(p) + "." + std::to_string(k) + ";";
        const std::string out = run_log(
            [&](ordered_log& log) {
                parallel_for(&pool, 40, [&](int64_t p, int32_t) {
                    ordered_log::place_sink sink(log, static_cast<std::size_t>(p));
                    // The scope sends this thread's log_printf text to place p, so threads working
                    // at the same time do not mix their pieces. close comes after the last piece,
                    // since it passes the turn on.
                    log_scope scope(&sink);
                    for (int k = 0; k < 5; ++k) log_printf("%d.%d;", static_cast<int>(p), k);
                    log.close(static_cast<std::size_t>(p));
                });
            },
            40);
        EXPECT_EQ(out, want);
    }
}

TEST(OrderedLog, ScopesNestAndBuffersHoldText) {
    log_buffer outer;
    log_buffer inner;
    {
        log_scope a(&outer);
        log_text("1");
        {
            log_scope b(&inner);
            log_char('2');
            EXPECT_EQ(log_current_sink(), &inner);
        }
        // The inner scope has ended and put outer back as the current sink, so 3 joins 1 there.
        log_printf("%d", 3);
    }
    EXPECT_EQ(outer.text, "13");
    EXPECT_EQ(inner.text, "2");
    EXPECT_EQ(log_current_sink(), nullptr);
}

}  // namespace

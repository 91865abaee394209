// The alignment stage beside the scan (see align_stage.h).
#include "driver/align_stage.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/fatal.h"
#include "core/settings.h"

namespace {

// Chains per job: enough to make a job's overhead negligible (a chain takes about a
// microsecond), few enough to spread one hand-over over several threads.
constexpr int64_t kChainsPerJob = 2048;

}  // namespace

struct alignment_stage::job {
    chain_batch batch;
    // The pass as the chains were closed.
    int32_t threshold = 0;
    int32_t diag_offset = 0;
    int32_t reverse = 0;
    int32_t chunk1 = 0;
    // What aligning them gave.
    MA* head = nullptr;
    MA* tail = nullptr;
    int64_t detected = 0;
    int32_t counts[32] = {};
    bool diagnostic = false;
    int64_t cpu = 0;
    std::string text;
    // The chains' records, for the scan's thread to take again.
    recycle_bin bin;
};

namespace {

template <class Job>
void run_job(Job& j, alignment_stage& stage) {
    // The job's text (a fatal message) is held for the scan's thread, the workspace's included.
    log_buffer text;
    log_scope scope(&text);
    fatal_deferral defer;
    recycle_scope recycle(&j.bin);
    feature* w = nullptr;
    const int64_t start = cpu_clock();
    // What the job gave, also when it failed (the records made so far are freed by the taker).
    auto collect = [&] {
        j.text = std::move(text.text);
        j.cpu = cpu_clock() - start;
        if (!w) return;
        j.head = w->ma_head;
        j.tail = w->ma_tail;
        w->ma_head = w->ma_tail = nullptr;
        j.detected = w->align_detected;
        for (int c = 0; c < 32; ++c) j.counts[c] = w->MAcount[static_cast<std::size_t>(c)];
        j.diagnostic = w->diagnostic_held;
    };
    try {
        w = &stage.workspace();
        w->ma_head = w->ma_tail = nullptr;
        w->align_detected = 0;
        std::fill(w->MAcount.begin(), w->MAcount.end(), 0);
        w->count_only = true;
        w->diagnostic_held = false;
        w->score_threshold = j.threshold;
        w->diag_offset = j.diag_offset;
        w->reverse = j.reverse;
        w->chunk1 = j.chunk1;
        AlignChains(j.batch, w);
    } catch (...) {
        FreeChains(j.batch);
        collect();
        throw;
    }
    collect();
}

}  // namespace

alignment_stage::alignment_stage(worker_pool& pool, log_sink* out)
    : pipe_(std::make_unique<ordered_pipeline<job>>(pool, 2 * static_cast<std::size_t>(pool.size()) + 2,
                                                    [this](job& j) { run_job(j, *this); })),
      out_(out) {}

alignment_stage::~alignment_stage() { discard(); }

feature& alignment_stage::workspace() {
    const std::thread::id me = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(workspaces_mutex_);
        for (auto& [id, w] : workspaces_)
            if (id == me) return *w;
    }
    feature* f = nullptr;
    InitFeature(&f);
    std::unique_ptr<feature> owned(f);
    std::lock_guard<std::mutex> lock(workspaces_mutex_);
    try {
        workspaces_.emplace_back(me, std::move(owned));
    } catch (const std::bad_alloc&) {
        allocation_error("feature", "InitFeature");
    }
    return *workspaces_.back().second;
}

void alignment_stage::write(const char* text, std::size_t n) { log_write_to(out_, text, n); }

void alignment_stage::receive(chain_batch& batch, feature* f) {
    // The hand-over in jobs of at most kChainsPerJob chains, in order; the marks go first.
    std::vector<job> jobs;
    try {
        jobs.reserve(static_cast<std::size_t>(batch.count / kChainsPerJob + 1));
    } catch (const std::bad_alloc&) {
        FreeChains(batch);
        allocation_error("jobs", "alignment_stage::receive");
    }
    do {
        job j;
        j.batch.seq1 = batch.seq1;
        j.batch.len1 = batch.len1;
        j.batch.seq2 = batch.seq2;
        j.batch.len2 = batch.len2;
        j.batch.chunk2 = batch.chunk2;
        j.batch.marks = jobs.empty() ? batch.marks : 0;
        j.threshold = f->score_threshold;
        j.diag_offset = f->diag_offset;
        j.reverse = f->reverse;
        j.chunk1 = f->chunk1;
        tuple_list* last = nullptr;
        for (tuple_list* tl = batch.head; tl && j.batch.count < kChainsPerJob; tl = tl->succ) {
            last = tl;
            j.batch.count += 1;
        }
        if (last) {
            j.batch.head = batch.head;
            j.batch.tail = last;
            batch.head = last->succ;
            last->succ = nullptr;
            batch.count -= j.batch.count;
        }
        jobs.push_back(std::move(j));
    } while (batch.head);
    batch.tail = nullptr;
    auto consume = [this, f](job& j, const std::exception_ptr& error) { take_back(j, error, f); };
    std::size_t k = 0;
    try {
        for (; k < jobs.size(); ++k) pipe_->push(std::move(jobs[k]), consume);
        pipe_->take_ready(consume);
    } catch (...) {
        for (; k < jobs.size(); ++k) FreeChains(jobs[k].batch);
        throw;
    }
}

void alignment_stage::write_text(const job& j) {
    for (int32_t m = 0; m < j.batch.marks; ++m) write(".", 1);
    marks_written_ += j.batch.marks;
    if (!j.text.empty()) write(j.text.data(), j.text.size());
}

void alignment_stage::discard(job& j, const std::exception_ptr& error) {
    FreeRecycled(j.bin);
    free_MA_list(j.head);
    j.head = j.tail = nullptr;
    if (error) {
        failed_ = true;
        std::rethrow_exception(error);
    }
}

void alignment_stage::take_back(job& j, const std::exception_ptr& error, feature* f) {
    write_text(j);
    bool rerun = j.diagnostic;
    for (int c = 0; c < 32 && !rerun; ++c)
        if (j.counts[c] > 0 && int64_t{f->MAcount[static_cast<std::size_t>(c)]} + j.counts[c] > gv_max_output &&
            j.threshold < (int64_t{1} << c) - 1)
            rerun = true;
    if (error || rerun) {
        discard(j, error);
        throw stage_rerun{};
    }
    if (j.head) {
        if (f->ma_tail)
            f->ma_tail->succ = j.head;
        else
            f->ma_head = j.head;
        f->ma_tail = j.tail;
    }
    j.head = j.tail = nullptr;
    StockRecycled(j.bin, f->records);
    f->align_detected += j.detected;
    for (int c = 0; c < 32; ++c) f->MAcount[static_cast<std::size_t>(c)] += j.counts[c];
    f->cpu_align += j.cpu;
}

void alignment_stage::finish(feature* f) {
    pipe_->take_all([this, f](job& j, const std::exception_ptr& error) { take_back(j, error, f); });
}

void alignment_stage::flush_before_failure() {
    pipe_->take_all([this](job& j, const std::exception_ptr& error) {
        write_text(j);
        discard(j, error);
    });
}

void alignment_stage::discard() {
    pipe_->discard([](job& j) {
        FreeChains(j.batch);
        FreeRecycled(j.bin);
        free_MA_list(j.head);
        j.head = j.tail = nullptr;
    });
}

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

// One slice of a hand-over. receive() fills the input, run_job() adds the results on whichever
// thread runs it, and take_back() or a discard moves or frees them on the way out.
struct alignment_stage::job {
    chain_batch batch;
    // The pass as the chains were closed.
    int32_t threshold = 0;
    int32_t diag_offset = 0;
    int32_t reverse = 0;
    int32_t chunk1 = 0;
    // What aligning them gave: the records, or with several records those of each part.
    MA* head = nullptr;
    MA* tail = nullptr;
    // Indexed like batch.parts: entry k holds the records of part k.
    std::vector<record_results> part_records;
    int64_t detected = 0;
    int32_t counts[32] = {};
    bool diagnostic = false;
    int64_t cpu = 0;
    std::string text;
    // The chains' records, for the scan's thread to take again.
    recycle_bin bin;
};

namespace {

// Aligns one job in the running thread's workspace. A failure is rethrown after the partial
// results are collected, so the pipeline hands both to the taker.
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
        // Without a workspace there are only the text and the time to report.
        if (!w) return;
        j.head = w->ma_head;
        j.tail = w->ma_tail;
        // The records now belong to the job; the workspace must not keep pointing at them, since
        // the thread's next job uses it again.
        w->ma_head = w->ma_tail = nullptr;
        j.detected = w->align_detected;
        for (int c = 0; c < 32; ++c) j.counts[c] = w->MAcount[static_cast<std::size_t>(c)];
        j.diagnostic = w->diagnostic_held;
    };
    try {
        w = &stage.workspace();
        // The workspace still holds the values of the thread's previous job, so the lists, counts
        // and pass settings are all set anew.
        w->ma_head = w->ma_tail = nullptr;
        w->align_detected = 0;
        std::fill(w->MAcount.begin(), w->MAcount.end(), 0);
        w->count_only = true;
        w->diagnostic_held = false;
        w->score_threshold = j.threshold;
        w->diag_offset = j.diag_offset;
        w->reverse = j.reverse;
        w->chunk1 = j.chunk1;
        if (j.batch.parts.empty()) {
            AlignChains(j.batch, w);
        } else {
            // Each run as the chains of its record's own scan, its records kept apart.
            try {
                j.part_records.resize(j.batch.parts.size());
            } catch (const std::bad_alloc&) {
                allocation_error("jobs", "alignment_stage");
            }
            chain_batch run;
            run.seq2 = j.batch.seq2;
            run.len2 = j.batch.len2;
            run.chunk2 = j.batch.chunk2;
            // Cuts the chain list at the part boundaries: parts of 3 and 5 chains take the first 3
            // nodes, then the next 5. A part needs at least one chain, which receive() ensures by
            // adding a part only when it has a chain for it.
            for (std::size_t k = 0; k < j.batch.parts.size(); ++k) {
                const chain_batch::part& p = j.batch.parts[k];
                run.seq1 = j.batch.seq1 + p.start;
                run.len1 = p.len;
                run.head = j.batch.head;
                run.count = p.count;
                tuple_list* last = run.head;
                for (int64_t n = 1; n < p.count; ++n) last = last->succ;
                // The job's batch gives up the run before it is aligned, so the handler below
                // frees only chains not yet given to a run.
                j.batch.head = last->succ;
                last->succ = nullptr;
                run.tail = last;
                j.batch.count -= p.count;
                if (!j.batch.head) j.batch.tail = nullptr;
                // Replaces the pass values set above with those of the part's own record.
                w->chunk1 = j.batch.first_chunk1 + p.record;
                w->diag_offset = p.len;
                w->ma_head = w->ma_tail = nullptr;
                AlignChains(run, w);
                j.part_records[k] = {w->ma_head, w->ma_tail};
                // Emptied so that collect() does not report the last part's records a second time
                // through head and tail.
                w->ma_head = w->ma_tail = nullptr;
            }
        }
    } catch (...) {
        FreeChains(j.batch);
        collect();
        throw;
    }
    collect();
}

}  // namespace

// With 4 threads up to 10 jobs may be pending before a push has to take one back. A records value
// of 0 selects the single-list mode of take_back().
alignment_stage::alignment_stage(worker_pool& pool, log_sink* out, int32_t records)
    : pipe_(std::make_unique<ordered_pipeline<job>>(pool, 2 * static_cast<std::size_t>(pool.size()) + 2,
                                                    [this](job& j) { run_job(j, *this); })),
      out_(out) {
    try {
        records_.resize(static_cast<std::size_t>(records));
    } catch (const std::bad_alloc&) {
        allocation_error("jobs", "alignment_stage");
    }
}

alignment_stage::~alignment_stage() {
    // Comes first because it waits for running jobs, which still use this object and its
    // workspaces.
    discard();
    for (record_results& r : records_) free_MA_list(r.head);
}

// One workspace per thread, made on its first job. The lock covers the list alone; the feature
// itself is used by its own thread without it.
feature& alignment_stage::workspace() {
    const std::thread::id me = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(workspaces_mutex_);
        for (auto& [id, w] : workspaces_)
            if (id == me) return *w;
    }
    feature* f = nullptr;
    // Made outside the lock so other threads are not held up. No duplicate can appear, since a
    // thread adds only its own id.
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

// Cuts the batch into jobs, then pushes them: 5000 chains become jobs of 2048, 2048 and 904. All
// chains leave the batch, and results of earlier jobs may be taken into f on the way.
void alignment_stage::receive(chain_batch& batch, feature* f) {
    // The hand-over in jobs of at most kChainsPerJob chains, in order; the marks go first.
    std::vector<job> jobs;
    try {
        // Enough room for every job, so that adding one below does not allocate while chains are
        // being moved.
        jobs.reserve(static_cast<std::size_t>(batch.count / kChainsPerJob + 1));
    } catch (const std::bad_alloc&) {
        FreeChains(batch);
        allocation_error("jobs", "alignment_stage::receive");
    }
    std::size_t part = 0;
    int64_t part_left = batch.parts.empty() ? 0 : batch.parts[0].count;
    // Runs once even for an empty batch, so that its marks still pass through the pipeline in
    // their place.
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
        j.batch.first_chunk1 = batch.first_chunk1;
        tuple_list* last = nullptr;
        for (tuple_list* tl = batch.head; tl && j.batch.count < kChainsPerJob; tl = tl->succ) {
            last = tl;
            j.batch.count += 1;
            if (batch.parts.empty()) continue;
            // The runs follow their chains (a run may be split between jobs).
            while (part_left == 0) part_left = batch.parts[++part].count;
            // A run of 3000 chains starting a job gives that job a part of 2048 and the next one a
            // part of 952, both with the record's start and length.
            if (j.batch.parts.empty() || j.batch.parts.back().record != batch.parts[part].record) {
                try {
                    j.batch.parts.push_back(batch.parts[part]);
                } catch (const std::bad_alloc&) {
                    // The current job's chains are still linked in batch, being cut off only after
                    // this loop, so batch and the finished jobs together cover each chain once.
                    FreeChains(batch);
                    for (job& k : jobs) FreeChains(k.batch);
                    allocation_error("jobs", "alignment_stage::receive");
                }
                // The copied count is that of the whole run; here it counts this job's share.
                j.batch.parts.back().count = 0;
            }
            j.batch.parts.back().count += 1;
            part_left -= 1;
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
        // k advances only after a push returns. If taking back an older job throws, jobs[k] has
        // not been moved yet and is freed below with those after it.
        for (; k < jobs.size(); ++k) pipe_->push(std::move(jobs[k]), consume);
        pipe_->take_ready(consume);
    } catch (...) {
        for (; k < jobs.size(); ++k) FreeChains(jobs[k].batch);
        throw;
    }
}

// Called as jobs are taken back, in sequence, so marks and messages come out in the order of the
// scan whichever thread finished first.
void alignment_stage::write_text(const job& j) {
    for (int32_t m = 0; m < j.batch.marks; ++m) write(".", 1);
    marks_written_ += j.batch.marks;
    if (!j.text.empty()) write(j.text.data(), j.text.size());
}

// Frees the job's results before rethrowing its error; without an error it simply returns.
void alignment_stage::discard(job& j, const std::exception_ptr& error) {
    FreeRecycled(j.bin);
    free_MA_list(j.head);
    j.head = j.tail = nullptr;
    for (record_results& r : j.part_records) free_MA_list(r.head);
    j.part_records.clear();
    if (error) {
        failed_ = true;
        std::rethrow_exception(error);
    }
}

// Merges one job on the taking thread. With several records each part goes to its record's list;
// otherwise the job joins f, unless it failed or has to be done again.
void alignment_stage::take_back(job& j, const std::exception_ptr& error, feature* f) {
    write_text(j);
    if (!records_.empty()) {
        // The caller checks the totals; nothing moves a threshold here.
        if (error) discard(j, error);
        if (j.diagnostic) f->diagnostic_held = true;
        for (std::size_t k = 0; k < j.part_records.size(); ++k) {
            record_results& r = j.part_records[k];
            if (!r.head) continue;
            record_results& to = records_[static_cast<std::size_t>(j.batch.parts[k].record)];
            if (to.tail)
                to.tail->succ = r.head;
            else
                to.head = r.head;
            to.tail = r.tail;
            // Ownership has moved to records_, so the job must not free the list too.
            r = record_results{};
        }
    } else {
        // A count that would pass gv_max_output asks for a rerun if the job's threshold is below
        // that entry's top value. With a limit of 500, 400 held and 150 new at c = 6, threshold 50
        // reruns (50 < 63) but 63 does not.
        bool rerun = j.diagnostic;
        for (int c = 0; c < 32 && !rerun; ++c)
            if (j.counts[c] > 0 && int64_t{f->MAcount[static_cast<std::size_t>(c)]} + j.counts[c] > gv_max_output &&
                j.threshold < (int64_t{1} << c) - 1)
                rerun = true;
        if (error || rerun) {
            // Throws the job's own error if it has one; stage_rerun is reached only without an
            // error.
            discard(j, error);
            throw stage_rerun{};
        }
    }
    // Jobs arrive in hand-over order, so linking at the tail keeps the records in that order.
    if (j.head) {
        if (f->ma_tail)
            f->ma_tail->succ = j.head;
        else
            f->ma_head = j.head;
        f->ma_tail = j.tail;
    }
    j.head = j.tail = nullptr;
    StockRecycled(j.bin, f->records);
    // Added only once the job is accepted, so the totals in f leave out a rejected one.
    f->align_detected += j.detected;
    for (int c = 0; c < 32; ++c) f->MAcount[static_cast<std::size_t>(c)] += j.counts[c];
    f->cpu_align += j.cpu;
}

// Waits for all pending jobs. If take_back() throws, the later jobs stay in the pipeline until
// discard() or the destructor.
void alignment_stage::finish(feature* f) {
    pipe_->take_all([this, f](job& j, const std::exception_ptr& error) { take_back(j, error, f); });
}

// Writes the pending text in order and drops the results, up to the first job with an error, whose
// exception ends the loop.
void alignment_stage::flush_before_failure() {
    pipe_->take_all([this](job& j, const std::exception_ptr& error) {
        write_text(j);
        discard(j, error);
    });
}

// Drops all pending jobs once they have ended: their text is not written and their errors are
// ignored.
void alignment_stage::discard() {
    pipe_->discard([](job& j) {
        FreeChains(j.batch);
        FreeRecycled(j.bin);
        free_MA_list(j.head);
        j.head = j.tail = nullptr;
        for (record_results& r : j.part_records) free_MA_list(r.head);
        j.part_records.clear();
    });
}

// Appends each record's list to out, which needs an entry for every record. Jobs still pending are
// not included, so finish() has to come first for complete lists.
void alignment_stage::take_records(record_results* out) {
    for (std::size_t r = 0; r < records_.size(); ++r) {
        record_results& from = records_[r];
        if (!from.head) continue;
        if (out[r].tail)
            out[r].tail->succ = from.head;
        else
            out[r].head = from.head;
        out[r].tail = from.tail;
        // Left empty so that the destructor does not free records the caller now owns.
        from = record_results{};
    }
}

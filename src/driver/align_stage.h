// The alignment stage of one strand pass run beside its scan: the scan hands over its closed
// chains (chain_batch), pool threads align them, and the scan's thread takes the records back
// in hand-over order, so that the strand's list, counters and progress marks are those of the
// scan that aligns at each hand-over itself.
//
// That holds while the -O bookkeeping raises no threshold and no chaining diagnostic is met:
// the chains are aligned with the bookkeeping only counting (feature::count_only), and when the
// records taken back show that the sequential pass would have raised a threshold or written a
// diagnostic at some hand-over, the stage throws stage_rerun from there: the caller drops the
// attempt and runs the pass on its own thread instead, which writes the same text from the
// progress marks already written on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/records.h"
#include "core/workers.h"
#include "hits/hits.h"

// Thrown by the stage: the pass must be run again on one thread.
struct stage_rerun {};

class alignment_stage final : public chain_receiver {
public:
    // out: where the progress marks and any text of the alignments go (the pass's log place,
    // or null for stderr). records: for a scan of several records indexed together, their
    // number (else 0). Such a scan's bookkeeping only counts anyway and its caller checks the
    // totals: the stage then never throws stage_rerun, a diagnostic met is only noted on the
    // scan's feature, and the records of each record are kept for take_records.
    alignment_stage(worker_pool& pool, log_sink* out, int32_t records = 0);
    ~alignment_stage();

    // At each hand-over (on the scan's thread): queues the chains, then takes back the records
    // of every earlier hand-over that is done, in order.
    void receive(chain_batch& batch, feature* f) override;

    // After the scan: takes back every hand-over, in order.
    void finish(feature* f);

    // After the scan failed: takes back what the pass would have written before the failure
    // (progress marks), and rethrows instead the error of a job that failed before it.
    void flush_before_failure();

    // True once a job's failure was taken back (its error rethrown, with its message).
    bool failed() const { return failed_; }

    // Drops every hand-over not taken back yet.
    void discard();

    // After finish, with several records: appends record r's alignment records, in hand-over
    // order, to out[r].
    void take_records(record_results* out);

    // Progress marks written so far.
    int32_t marks_written() const { return marks_written_; }

    // The calling thread's alignment workspace (buffers and the counters of one job), made on the
    // thread's first job and kept by the stage. Owned here rather than by the thread, so that no
    // thread-exit destructor has to be registered (a registration that fails without memory
    // aborts the process instead of ending it with the allocation message).
    feature& workspace();

private:
    struct job;
    void take_back(job& j, const std::exception_ptr& error, feature* f);
    // A job's progress marks and text, in their place of the sequential order.
    void write_text(const job& j);
    // Frees what a job gave back; rethrows its error, if any.
    void discard(job& j, const std::exception_ptr& error);
    void write(const char* text, std::size_t n);

    // Before pipe_, so that the jobs are gone when the workspaces are released.
    std::mutex workspaces_mutex_;
    std::vector<std::pair<std::thread::id, std::unique_ptr<feature>>> workspaces_;
    std::unique_ptr<ordered_pipeline<job>> pipe_;
    log_sink* out_;
    std::vector<record_results> records_;
    int32_t marks_written_ = 0;
    bool failed_ = false;
};

// The run driver. The stages, in the order the run calls them:
//   read         CreateData (input), composition, score table, lambda and K (stats)
//   index        the seed index of a query chunk on one strand (seeds, from the scans)
//   scan         ScanTwoSequences / ScanSelfForward / ScanSelfReverse / ScanRecords (hits): hits,
//                chains, and at each hand-over the chains that can no longer grow
//   chains to alignments   AlignTupleList, with the extensions (hits, align): at each hand-over
//                in the scan's thread, or beside the scan in an alignment_stage, whose pool
//                threads align the chains handed over and give the records back in order
//   threads      strands, groups of query records and the alignment stage (see search_chunks,
//                search_joint; core/workers.h), every byte as in the search on one thread
//   group        group_alignments (post)
//   filter       filter_alignments, with the re-alignment statistics (post, align)
//   sort         sort_strand, then merge_strands and key_sort per query chunk (post)
//   merge        MergeSort_MALists into the run's result list (post)
//   print        print_results (output), then the parameter and statistics reports
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "align/align.h"
#include "core/log.h"
#include "core/workers.h"
#include "driver/align_stage.h"
#include "driver/driver.h"
#include "driver/hit_feed.h"
#include "driver/shard.h"
#include "hits/hits.h"
#include "input/input.h"
#include "output/output.h"
#include "post/post.h"
#include "seeds/seeds.h"
#include "stats/stats.h"

namespace {

// Strand-pass progress texts, written only by the second strand pass of the run (-S k only);
// ordinal numbers the strand passes in the order of the sequential search, from 1.
void progress_point(int32_t ordinal, const char* text) {
    if (gv_selected_chunk == 0 || ordinal != 2) return;
    log_text(text);
}

// Grouping, filtering and sorting of the records of one strand pass (f's list). The -O limit may
// have raised f's threshold during the search to refuse later candidates; the records accepted
// before the raise are filtered against pass_threshold, the threshold the pass started with.
void post_strand(run_state& run, feature* f, int32_t pass_threshold, int32_t ordinal) {
    const data& s = *run.subject;
    const bool raised = f->score_threshold != pass_threshold;
    progress_point(ordinal, "\n\n grouping   ....  ");
    if (f->ma_head) group_alignments(f);
    progress_point(ordinal, "finished\n");
    progress_point(ordinal, " filtering   ...  ");
    f->score_threshold = pass_threshold;
    if (f->ma_head) filter_alignments(f, f->seq, s.data.data(), s.chunkstart.data());
    progress_point(ordinal, "finished\n");
    // A shard keeps the list unsorted: the merge sorts it with its own -s.
    if (run.shard) run.shard->keep_strand(f, raised);
    progress_point(ordinal, " sorting   .....  ");
    if (f->ma_head) sort_strand(f);
    progress_point(ordinal, "finished\n");
    const int64_t now = cpu_clock();
    f->cpu_postproc += now - f->last_clock;
    f->last_clock = now;
}

// The scan of one strand pass. Its closed chains are aligned at each hand-over, or go to
// f->chains_out when it names an alignment stage.
void scan_strand(run_state& run, feature* f) {
    const data& q = *run.query;
    const data& s = *run.subject;
    if (gv_nb_files == 2 || q.count > 1) {
        ScanTwoSequences(f->seq, f->seq_len, s.data.data(), s.size, s.count, s.chunksize.data(),
                         s.chunkstart.data(), f);
    } else if (f->reverse) {
        ScanSelfReverse(f->seq, q.data.data() + q.chunkstart[f->chunk1], f->seq_len, f);
    } else {
        ScanSelfForward(f->seq, f->seq_len, f);
    }
}

// The counters that a strand pass adds to (its feature's), kept to undo an abandoned attempt.
struct pass_counters {
    int64_t values[10] = {};
    std::vector<int32_t> classes;
};

int64_t* counter_fields(feature& f, int k) {
    int64_t* fields[10] = {&f.keys_removed, &f.single_hit,    &f.single_hit_tests, &f.single_hit_ext,
                           &f.align_tested, &f.chains_built,  &f.align_detected,   &f.grouping_tests,
                           &f.align_postpros, &f.align_linked};
    return fields[k];
}

pass_counters counters_of(feature& f) {
    pass_counters c;
    for (int k = 0; k < 10; ++k) c.values[k] = *counter_fields(f, k);
    c.classes = f.MAcount;
    return c;
}

void restore_counters(feature& f, const pass_counters& c) {
    for (int k = 0; k < 10; ++k) *counter_fields(f, k) = c.values[k];
    f.MAcount = c.classes;
}

// The counters, -O classes, processor times and held diagnostic of a part of a search added to
// the strand's totals.
void add_counters(feature& to, feature& from) {
    for (int k = 0; k < 10; ++k) *counter_fields(to, k) += *counter_fields(from, k);
    for (std::size_t c = 0; c < to.MAcount.size(); ++c) to.MAcount[c] += from.MAcount[c];
    to.cpu_preproc += from.cpu_preproc;
    to.cpu_chain += from.cpu_chain;
    to.cpu_align += from.cpu_align;
    to.cpu_postproc += from.cpu_postproc;
    to.diagnostic_held = to.diagnostic_held || from.diagnostic_held;
}

// The scan of one strand pass with its alignment stage on the pool's threads. False when the
// stage found that the pass on one thread would have moved the threshold or written a chaining
// diagnostic: then nothing of the attempt is kept but the progress marks it wrote, and f is as
// before, ready for the pass on one thread.
bool scan_beside_alignment(run_state& run, feature* f, worker_pool& pool) {
    const pass_counters before = counters_of(*f);
    const int32_t dots = f->progress_dots;
    const int32_t chunk2 = f->chunk2;
    const int32_t scan_pos = f->scan_pos;
    const int32_t diag_offset = f->diag_offset;
    log_sink* const out = log_current_sink();
    alignment_stage stage(pool, out);
    try {
        f->chains_out = &stage;
        scan_strand(run, f);
        f->chains_out = nullptr;
        stage.finish(f);
        f->last_clock = cpu_clock();  // the jobs' times are charged already
        return true;
    } catch (const stage_rerun&) {
        f->chains_out = nullptr;
        stage.discard();
        free_MA_list(f->ma_head);
        f->ma_head = f->ma_tail = nullptr;
        restore_counters(*f, before);
        f->quiet_marks = dots + stage.marks_written();
        f->progress_dots = dots;
        f->chunk2 = chunk2;
        f->scan_pos = scan_pos;
        f->diag_offset = diag_offset;
        return false;
    } catch (...) {
        f->chains_out = nullptr;
        free_MA_list(f->ma_head);
        f->ma_head = f->ma_tail = nullptr;
        // A failure of the scan comes after the marks of the hand-overs before it (its message
        // travels in the exception); a failed job's own came first.
        if (!stage.failed()) stage.flush_before_failure();
        throw;
    }
}

// One strand pass of one query record: the scan (with its alignment stage beside it on the
// pool's threads when it is given and has not had to be undone before on this strand), then
// the post-processing of its records.
void strand_pass(run_state& run, feature* f, int32_t ordinal, worker_pool* beside, bool* beside_ok) {
    const int32_t pass_threshold = f->score_threshold;
    // The seed lookups run ahead of the scan on the threads that align.
    std::unique_ptr<hit_feed> feed;
    if (beside) feed = std::make_unique<hit_feed>(*beside);
    struct feed_scope {
        feature* f;
        ~feed_scope() { f->hits_in = nullptr; }
    } scope{f};
    f->hits_in = feed.get();
    // Its threads that are idle when the indexes are built help build them.
    f->index_pool = run.pool.get();
    bool scanned = false;
    if (beside && *beside_ok) {
        scanned = scan_beside_alignment(run, f, *beside);
        // The -O classes only fill up: once a threshold moved, later records of this strand are
        // likely to move it again, and are searched on one thread from the start.
        if (!scanned) *beside_ok = false;
    }
    if (!scanned) scan_strand(run, f);
    f->quiet_marks = 0;
    post_strand(run, f, pass_threshold, ordinal);
}

// The one place where what the inputs tell the later stages is set (see core/settings.h): the
// sort keys, the grouping sweep and the progress marks read it.
void SetInputValues(run_state& run) {
    const data& q = *run.query;
    gv_nb_chunks2 = run.subject->count;
    gv_length2 = run.subject->size;
    gp_query_chunksize = q.chunksize.data();
    run.dots = ComputeDotsTable(q.count, q.chunksize.data());
    gp_dots = run.dots.data();
}

void prepare_strand(feature* f, const uint8_t* seq, int32_t n, int32_t reverse, int32_t chunk, int32_t threshold) {
    f->ma_head = f->ma_tail = nullptr;
    f->scan_pos = 0;
    f->chunk2 = 0;
    f->diag_offset = 0;
    f->progress_dots = 0;
    f->quiet_marks = 0;
    f->score_threshold = threshold;
    f->seq = seq;
    f->seq_len = n;
    f->reverse = reverse;
    f->chunk1 = chunk;
}

// The two strands' sorted lists of one query chunk, merged into the run's result list.
void merge_chunk(run_state& run, feature* fwd, feature* rev) {
    MA* chunk_head = nullptr;
    MA* chunk_tail = nullptr;
    merge_strands(fwd, rev, &chunk_head, &chunk_tail);
    if (gv_sort_chunks > 4) key_sort(&chunk_head, &chunk_tail, 1073741824, 1);
    MergeSort_MALists(&run.result_head, &run.result_tail, chunk_head, chunk_tail);
    if (run.shard) run.shard->end_record();
}

// The strands the run searches (0 forward, 1 reverse), in search order.
int32_t searched_strands(int32_t strands[2]) {
    int32_t n = 0;
    if (gv_reverse != 1) strands[n++] = 0;
    if (gv_reverse != 0) strands[n++] = 1;
    return n;
}

// Runs body as the piece of the search whose text is place `place` of log. A fatal message of
// the piece comes last in its place (and ends the text of the run there).
template <class Body>
void in_place(ordered_log& log, std::size_t place, Body&& body) {
    ordered_log::place_sink sink(log, place);
    log_scope scope(&sink);
    fatal_deferral defer;
    try {
        body();
    } catch (const KofaExit& e) {
        log.close(place, true, e.message);
        throw;
    } catch (...) {
        log.close(place, true);
        throw;
    }
    log.close(place);
}

void free_lists(std::vector<record_results>* lists) {
    for (int strand = 0; strand < 2; ++strand)
        for (record_results& r : lists[strand]) {
            free_MA_list(r.head);
            r.head = r.tail = nullptr;
        }
}

// The query records first_chunk .. end_chunk - 1 one after the other, each indexed on its own.
// The two strands are independent (each has its own feature, -O classes included), so with a
// pool each strand runs its records on a thread of its own, its text going to the places of the
// sequential order (record by record, forward strand first); the other pool threads align the
// chains that the scans hand over. The records' lists are merged in record order at the end.
void search_chunks(run_state& run, int pair, int32_t first_chunk, int32_t end_chunk) {
    const data& q = *run.query;
    const data& s = *run.subject;
    // A record too small to be indexed ends the run when the search reaches it.
    int32_t stop = first_chunk;
    while (stop < end_chunk && q.chunksize[stop] >= gv_min_span) ++stop;
    int32_t strands[2];
    const int32_t ns = searched_strands(strands);
    const int32_t nrec = stop - first_chunk;
    const uint8_t* image[2] = {q.data.data(), run.data_rev.data()};
    std::vector<record_results> lists[2];
    for (int strand = 0; strand < 2; ++strand) lists[strand].assign(static_cast<std::size_t>(nrec), record_results{});
    worker_pool* pool = run.pool.get();
    worker_pool* beside = pool && pool->size() > ns ? pool : nullptr;
    auto pass = [&](int32_t k, int32_t u, bool* beside_ok) {
        const int32_t c = first_chunk + k;
        const int32_t strand = strands[u];
        feature* f = run.pairs[pair][strand].get();
        const int32_t n = q.chunksize[c];
        const int32_t query_len = gv_selected_chunk != 0 ? n : q.size;
        const int32_t threshold = computeScoreThreshold(gv_K, gv_lambda, query_len, s.size, gv_evalue);
        prepare_strand(f, image[strand] + q.chunkstart[c], n, strand, c, threshold);
        strand_pass(run, f, k * ns + u + 1, beside, beside_ok);
        lists[strand][static_cast<std::size_t>(k)] = {f->ma_head, f->ma_tail};
        f->ma_head = f->ma_tail = nullptr;
    };
    try {
        if (!pool) {
            bool beside_ok = false;
            for (int32_t k = 0; k < nrec; ++k)
                for (int32_t u = 0; u < ns; ++u) pass(k, u, &beside_ok);
        } else {
            ordered_log log(static_cast<std::size_t>(nrec) * static_cast<std::size_t>(ns));
            parallel_for(pool, ns, [&](int64_t unit, int32_t) {
                const int32_t u = static_cast<int32_t>(unit);
                bool beside_ok = true;
                for (int32_t k = 0; k < nrec && !log.stopped(); ++k)
                    in_place(log, static_cast<std::size_t>(k) * static_cast<std::size_t>(ns) + static_cast<std::size_t>(u),
                             [&] { pass(k, u, &beside_ok); });
            });
        }
    } catch (...) {
        free_lists(lists);
        throw;
    }
    feature* fwd = run.pairs[pair][0].get();
    feature* rev = run.pairs[pair][1].get();
    for (int32_t k = 0; k < nrec; ++k) {
        fwd->ma_head = lists[0][static_cast<std::size_t>(k)].head;
        fwd->ma_tail = lists[0][static_cast<std::size_t>(k)].tail;
        rev->ma_head = lists[1][static_cast<std::size_t>(k)].head;
        rev->ma_tail = lists[1][static_cast<std::size_t>(k)].tail;
        lists[0][static_cast<std::size_t>(k)] = lists[1][static_cast<std::size_t>(k)] = record_results{};
        merge_chunk(run, fwd, rev);
    }
    if (stop < end_chunk)
        ErrorExit("selected query chunk \"", gp_file[0].c_str(),
                  "\" is too small to be indexed, please change the seed with the -p ##-# parameter");
}

// The groups of records per strand that the joint search scans, one thread each: as many as
// the pool's threads can run at once (each group rescans the second sequence, so a group more
// than that costs a whole scan more). With threads left over, the chains of the scans are
// aligned beside them on those threads.
int64_t joint_groups(const worker_pool* pool, int32_t ns) {
    return pool ? std::max<int64_t>(1, pool->size() / ns) : 1;
}

// The groups of consecutive records that the joint search indexes separately, as even in length
// as record boundaries allow (joint_groups of them, at most one per record). first[g] ..
// first[g + 1] - 1 are group g's records (0: the first).
std::vector<int32_t> record_groups(const int32_t* size, int32_t nrec, const worker_pool* pool, int32_t ns) {
    int64_t groups = joint_groups(pool, ns);
    groups = std::clamp<int64_t>(groups, 1, nrec);
    int64_t total = 0;
    for (int32_t r = 0; r < nrec; ++r) total += size[r];
    std::vector<int32_t> first{0};
    int64_t sum = 0;
    int32_t r = 0;
    for (int64_t g = 1; g < groups; ++g) {
        // At least one record per group, and one left for each group after it.
        const int64_t target = total * g / groups;
        while (r < nrec - (groups - g) && (r < first.back() + 1 || sum + size[r] <= target)) sum += size[r++];
        first.push_back(r);
    }
    first.push_back(nrec);
    return first;
}

// The post-processing of the records of a joint search (grouping, filtering, sorting), each
// record's independent of the others': consecutive records in batches on the pool's threads,
// each thread with a feature of its own per strand whose counters and times are added to the
// strand's afterwards (sums, whatever the order), and each batch's text (progress marks) in its
// place of the sequential order.
template <class PostRecord>
void post_records(run_state& run, worker_pool* pool, int32_t nrec, std::vector<record_results>* lists,
                  PostRecord& post_record) {
    const int64_t batches = std::min<int64_t>(nrec, 8 * int64_t{pool->size()});
    const int32_t runners = parallel_runners(pool, batches);
    std::vector<std::unique_ptr<feature>> work(static_cast<std::size_t>(2 * runners));
    ordered_log log(static_cast<std::size_t>(batches));
    try {
        parallel_for(pool, batches, [&](int64_t b, int32_t runner) {
            in_place(log, static_cast<std::size_t>(b), [&] {
                const int32_t k0 = static_cast<int32_t>(nrec * b / batches);
                const int32_t k1 = static_cast<int32_t>(nrec * (b + 1) / batches);
                for (int32_t k = k0; k < k1 && !log.stopped(); ++k)
                    for (int strand = 0; strand < 2; ++strand) {
                        if (lists[strand].empty()) continue;
                        std::unique_ptr<feature>& w = work[static_cast<std::size_t>(2 * runner + strand)];
                        if (!w) {
                            feature* f = nullptr;
                            InitFeature(&f);
                            w.reset(f);
                        }
                        post_record(k, strand, w.get());
                    }
            });
        });
    } catch (...) {
        free_lists(lists);
        for (std::unique_ptr<feature>& w : work)
            if (w) free_MA_list(w->ma_head);
        throw;
    }
    for (int strand = 0; strand < 2; ++strand)
        for (int32_t r = 0; r < runners; ++r)
            if (feature* w = work[static_cast<std::size_t>(2 * r + strand)].get()) add_counters(*run.pairs[0][strand], *w);
}

// The run's query records searched together: one index over all of them per strand and one scan
// of the second sequence, instead of a scan per record and strand. The results, the counters and
// every byte on stderr are those of search_chunks over the same records: each record's lists are
// grouped, filtered, sorted and merged in record order, after its progress marks. That holds as
// long as no record's threshold would move with -O, which depends on the records before it, and
// no chaining diagnostic was printed; otherwise (told by the counts of the joint pass) the answer
// is false and nothing is kept, for the caller to search record by record instead.
//
// With a pool, the records are split into groups (record_groups), each group and strand scanned
// on its own with a feature of its own: every record's lists are the same as in one scan of all
// of them, and the groups' counters add up to that scan's.
bool search_joint(run_state& run, int32_t first_chunk, int32_t end_chunk) {
    const data& q = *run.query;
    const data& s = *run.subject;
    const int32_t nrec = end_chunk - first_chunk;
    const int32_t threshold = computeScoreThreshold(gv_K, gv_lambda, q.size, s.size, gv_evalue);
    std::vector<record_results> lists[2];
    const uint8_t* image[2] = {q.data.data(), run.data_rev.data()};
    int32_t strands[2];
    const int32_t ns = searched_strands(strands);
    worker_pool* pool = run.pool.get();
    const std::vector<int32_t> first = record_groups(q.chunksize.data() + first_chunk, nrec, pool, ns);
    const int32_t groups = static_cast<int32_t>(first.size()) - 1;
    const bool beside = pool && pool->size() > groups * ns;
    for (int32_t u = 0; u < ns; ++u) lists[strands[u]].assign(static_cast<std::size_t>(nrec), record_results{});
    std::vector<std::unique_ptr<feature>> parts(static_cast<std::size_t>(ns * groups));
    // Nothing is written during the scans but a fatal message; the places keep the first one.
    ordered_log log(parts.size());
    try {
        parallel_for(pool, static_cast<int64_t>(parts.size()), [&](int64_t u, int32_t) {
            in_place(log, static_cast<std::size_t>(u), [&] {
                const int32_t strand = strands[u / groups];
                const int32_t g = static_cast<int32_t>(u % groups);
                const int32_t r0 = first[static_cast<std::size_t>(g)];
                const int32_t r1 = first[static_cast<std::size_t>(g) + 1];
                feature* f = nullptr;
                InitFeature(&f);
                parts[static_cast<std::size_t>(u)].reset(f);
                prepare_strand(f, image[strand] + q.chunkstart[first_chunk + r0], 0, strand, first_chunk + r0,
                               threshold);
                f->count_only = true;
                f->index_pool = pool;
                record_results* out = lists[strand].data() + r0;
                if (r1 - r0 == 1) {
                    // A group of one record: the scan of that record alone, which is what the
                    // joint scan gives each record; its progress marks are the driver's.
                    f->seq_len = q.chunksize[first_chunk + r0];
                    f->quiet_marks = INT32_MAX;
                    scan_strand(run, f);
                    out[0] = {f->ma_head, f->ma_tail};
                    f->ma_head = f->ma_tail = nullptr;
                } else {
                    // With threads to spare, the chains are aligned beside the scan.
                    std::unique_ptr<alignment_stage> stage;
                    if (beside) stage = std::make_unique<alignment_stage>(*pool, log_current_sink(), r1 - r0);
                    f->chains_out = stage.get();
                    try {
                        ScanRecords(image[strand], r1 - r0, q.chunkstart.data() + first_chunk + r0,
                                    q.chunksize.data() + first_chunk + r0, s.data.data(), s.size, s.count,
                                    s.chunksize.data(), s.chunkstart.data(), f, out);
                        f->chains_out = nullptr;
                        if (stage) {
                            stage->finish(f);
                            stage->take_records(out);
                        }
                    } catch (...) {
                        f->chains_out = nullptr;
                        // A job that failed before the scan did comes first.
                        if (stage && !stage->failed()) stage->flush_before_failure();
                        throw;
                    }
                }
                // Only the counters are needed from here on.
                f->buffer01.reset();
                f->wide_rows = {};
            });
        });
    } catch (...) {
        free_lists(lists);
        throw;
    }
    bool exact = true;
    for (int32_t u = 0; u < ns; ++u) {
        feature* f = run.pairs[0][strands[u]].get();
        for (int32_t g = 0; g < groups; ++g) add_counters(*f, *parts[static_cast<std::size_t>(u * groups + g)]);
        // A record's threshold moves only once a class holds more than -O candidates, counting
        // the records before it; below that in every class, none moved.
        for (int32_t c = 0; c < 32; ++c)
            if (f->MAcount[c] > gv_max_output && threshold < (int64_t{1} << c) - 1) exact = false;
        if (f->diagnostic_held) exact = false;
        f->diagnostic_held = false;
    }
    parts.clear();
    if (!exact) {
        free_lists(lists);
        for (int strand = 0; strand < 2; ++strand) {
            feature* f = nullptr;
            InitFeature(&f);
            run.pairs[0][strand].reset(f);
        }
        return false;
    }
    feature* fwd = run.pairs[0][0].get();
    feature* rev = run.pairs[0][1].get();
    // Record k's progress marks and post-processing on strand's feature f; its sorted list goes
    // back to lists (the merge takes it from there).
    auto post_record = [&](int32_t k, int strand, feature* f) {
        const int32_t c = first_chunk + k;
        for (int32_t dot = 0; dot < gp_dots[c]; ++dot) log_char('.');
        prepare_strand(f, image[strand] + q.chunkstart[c], q.chunksize[c], strand, c, threshold);
        record_results& r = lists[strand][static_cast<std::size_t>(k)];
        f->ma_head = r.head;
        f->ma_tail = r.tail;
        r = record_results{};
        f->progress_dots = gp_dots[c];
        f->last_clock = cpu_clock();  // the scans are charged already
        post_strand(run, f, threshold, 0);
        r = {f->ma_head, f->ma_tail};
        f->ma_head = f->ma_tail = nullptr;
    };
    if (pool && !run.shard && nrec > 1) {
        post_records(run, pool, nrec, lists, post_record);
    } else {
        for (int32_t k = 0; k < nrec; ++k)
            for (int strand = 0; strand < 2; ++strand)
                if (!lists[strand].empty()) post_record(k, strand, run.pairs[0][strand].get());
    }
    for (int32_t k = 0; k < nrec; ++k) {
        const int32_t c = first_chunk + k;
        for (int strand = 0; strand < 2; ++strand) {
            if (lists[strand].empty()) continue;
            feature* f = run.pairs[0][strand].get();
            prepare_strand(f, image[strand] + q.chunkstart[c], q.chunksize[c], strand, c, threshold);
            f->ma_head = lists[strand][static_cast<std::size_t>(k)].head;
            f->ma_tail = lists[strand][static_cast<std::size_t>(k)].tail;
            lists[strand][static_cast<std::size_t>(k)] = record_results{};
        }
        merge_chunk(run, fwd, rev);
    }
    return true;
}

// The program name and the arguments as typed, for the SAM @PG line; an argument holding a blank
// (or none at all) is quoted.
void set_command_line(int argc, char** argv) {
    std::string cl = "kofa";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool quote = a.empty() || a.find_first_of(" \t'") != std::string::npos;
        cl += ' ';
        if (!quote) {
            cl += a;
            continue;
        }
        cl += '\'';
        for (char c : a) cl += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cl += '\'';
    }
    gp_command_line = cl;
}

// --records: the range of the run's records that this run searches.
void select_records(const data& q, int32_t* first_chunk, int32_t* end_chunk) {
    if (gv_records_last > q.count)
        ErrorExit("selected records do not exist in \"", gp_file[0].c_str(),
                  "\" file , please check your --records parameter");
    *first_chunk = gv_records_first - 1;
    *end_chunk = gv_records_last;
}

}  // namespace

void MergeRecordLists(run_state& run, feature* fwd, feature* rev) { merge_chunk(run, fwd, rev); }

int kofa_main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "merge") == 0) return kofa_merge(argc, argv);
    return kofa_run(argc, argv, nullptr);
}

int kofa_run(int argc, char** argv, shard_merge* merge) {
    ResetSettings();
    if (merge)
        set_command_line(merge->search_argc, merge->search_argv);
    else
        set_command_line(argc, argv);
    ParseCommandLine(argc, argv);
    CheckSeedWeights();

    if (gv_lowercase) MaskLowercaseCodes();
    const double mutation = gv_mutation_rate / 100.0;
    const double indel = gv_indel_rate / 100.0;
    const double alpha = gv_alpha_rate / 100.0;
    gv_rho = waiting_time_distrib_2(1.0 - mutation, gv_motif_weight[0] / 2, alpha);
    gv_delta = randomwalk_quantile(indel, gv_rho, alpha);
    gv_rho_delta = gv_rho + gv_delta + 1;
    initialise_deltashift();

    std::unique_ptr<shard_writer> shard;
    run_state run;
    if (!gp_shard_out.empty()) {
        shard = std::make_unique<shard_writer>(argc, argv);
        run.shard = shard.get();
    }
    if (gv_threads > 1) run.pool = std::make_unique<worker_pool>(gv_threads);
    if (gv_nb_files == 2) {
        CreateData(gp_file[0].c_str(), run.query_store, run.nuc_count[0], run.tri_count[0]);
        CreateData(gp_file[1].c_str(), run.subject_store, run.nuc_count[1], run.tri_count[1]);
        run.query = &run.query_store;
    } else {
        CreateData(gp_file[0].c_str(), run.subject_store, run.nuc_count[0], run.tri_count[0]);
        run.query = &run.subject_store;
        for (int i = 0; i < 4; ++i) run.nuc_count[1][i] = run.nuc_count[0][i];
        for (int i = 0; i < 64; ++i) run.tri_count[1][i] = run.tri_count[0][i];
    }
    run.subject = &run.subject_store;
    const data& q = *run.query;
    if (merge) CheckMergeInputs(run, *merge);

    SetInputValues(run);
    computeWordMutationProbabilities(run.tri_count);
    run.freq = computeFrequencies(run.nuc_count);
    run.pair_prob = computePairProbabilities(run.freq);
    if (!gv_full_matrix && AdjustScoreTableToComposition(run.pair_prob))
        print_warning("substitution matrix was modified due to sequences composition bias");
    if (gv_lambda < 0 && gv_K < 0) {
        gv_lambda = computeLambda(run.pair_prob);
        gv_K = computeK(run.pair_prob, gv_lambda);
    }
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b)
            gv_score_bound = std::max<int64_t>(gv_score_bound, std::abs(static_cast<int64_t>(gp_score_table[a][b])));
    if (gv_reverse != 0)
        run.data_rev = CreateDataReverseComplement(q.data.data(), q.size, q.count, q.chunksize.data(),
                                                   q.chunkstart.data());
    run.start_time = static_cast<int64_t>(std::time(nullptr));

    int32_t first_chunk = 0;
    int32_t end_chunk = q.count;
    if (gv_selected_chunk != 0) {
        if (gv_selected_chunk > q.count)
            ErrorExit("selected fastachunk does not exist in\"", gp_file[0].c_str(),
                      "\" file , please check your -S parameter");
        first_chunk = gv_selected_chunk - 1;
        end_chunk = gv_selected_chunk;
    } else {
        if (gv_records_first != 0) select_records(q, &first_chunk, &end_chunk);
        print_warning("the -S 0 parameter enumerates all the first file chunks, indexing one at a time : it can be slow !!");
    }

    // Pair 0 does the work; pair 1 is never searched, so it only carries zeroed counters for the
    // statistics block and costs no extension buffer.
    for (int strand = 0; strand < 2; ++strand) {
        feature* f = nullptr;
        InitFeature(&f);
        run.pairs[0][strand].reset(f);
    }
    for (int strand = 0; strand < 2; ++strand) run.pairs[1][strand].reset(checked_new<feature>("feature", "InitFeature"));

    // Several records of the first file: searched together, unless a record is too small to be
    // indexed (the record-by-record search stops there with its error) or the -O bookkeeping
    // of the joint pass shows that a threshold would have moved.
    bool done = false;
    if (run.shard) run.shard->begin_search(first_chunk, end_chunk - first_chunk);
    const bool joint = !merge && gv_selected_chunk == 0 && end_chunk - first_chunk > 1 &&
                       std::all_of(q.chunksize.begin() + first_chunk, q.chunksize.begin() + end_chunk,
                                   [](int32_t n) { return n >= gv_min_span; });
    if (joint) done = search_joint(run, first_chunk, end_chunk);
    if (merge) LoadShards(run, *merge);
    else if (!done) search_chunks(run, 0, first_chunk, end_chunk);

    if (gv_sort_chunks == 4 || gv_sort_chunks == 6 || gv_sort_chunks == 8)
        key_sort(&run.result_head, &run.result_tail, 1073741824, 1);
    if (run.shard)
        run.shard->write(run, done);
    else
        print_results(run.result_head, q, run.data_rev, *run.subject);
    run.elapsed = static_cast<int64_t>(std::time(nullptr)) - run.start_time;
    DisplayParameters(run);
    DisplayStatistics(run);
    return 0;
}

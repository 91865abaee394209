// The run driver. The stages, in the order the run calls them:
//   read         CreateData (input), composition, score table, lambda and K (stats)
//   index        the seed index of a query chunk on one strand (seeds, from the scans)
//   scan         ScanTwoSequences / ScanSelfForward / ScanSelfReverse (hits)
//   chains to alignments   ProcessTupleLists -> AlignTupleList, with the extensions (hits, align)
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
#include "driver/driver.h"
#include "driver/shard.h"
#include "hits/hits.h"
#include "input/input.h"
#include "output/output.h"
#include "post/post.h"
#include "seeds/seeds.h"
#include "stats/stats.h"

namespace {

// Strand-pass progress texts, written only during the second pass of the run (-S k only).
void progress_point(run_state& run, int point, const char* text) {
    if (gv_selected_chunk == 0) return;
    run.progress_counter[point] += 1;
    if (run.progress_counter[point] == 2) {
        std::fputs(text, stderr);
        std::fflush(nullptr);
    }
}

// Grouping, filtering and sorting of the records of one strand pass (f's list). The -O limit may
// have raised f's threshold during the search to refuse later candidates; the records accepted
// before the raise are filtered against pass_threshold, the threshold the pass started with.
void post_strand(run_state& run, feature* f, int32_t pass_threshold) {
    const data& s = *run.subject;
    const bool raised = f->score_threshold != pass_threshold;
    progress_point(run, 0, "\n\n grouping   ....  ");
    if (f->ma_head) group_alignments(f);
    progress_point(run, 1, "finished\n");
    progress_point(run, 2, " filtering   ...  ");
    f->score_threshold = pass_threshold;
    if (f->ma_head) filter_alignments(f, f->seq, s.data.data(), s.chunkstart.data());
    progress_point(run, 3, "finished\n");
    // A shard keeps the list unsorted: the merge sorts it with its own -s.
    if (run.shard) run.shard->keep_strand(f, raised);
    progress_point(run, 4, " sorting   .....  ");
    if (f->ma_head) sort_strand(f);
    progress_point(run, 5, "finished\n");
    const int64_t now = cpu_clock();
    f->cpu_postproc += now - f->last_clock;
    f->last_clock = now;
}

void strand_pass(run_state& run, feature* f) {
    const data& q = *run.query;
    const data& s = *run.subject;
    const int32_t pass_threshold = f->score_threshold;
    if (gv_nb_files == 2 || q.count > 1) {
        ScanTwoSequences(f->seq, f->seq_len, s.data.data(), s.size, s.count, s.chunksize.data(),
                         s.chunkstart.data(), f);
    } else if (f->reverse) {
        ScanSelfReverse(f->seq, q.data.data() + q.chunkstart[f->chunk1], f->seq_len, f);
    } else {
        ScanSelfForward(f->seq, f->seq_len, f);
    }
    post_strand(run, f, pass_threshold);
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
    if (run.shard) run.shard->end_record(*fwd, *rev);
}

void search_chunks(run_state& run, int pair, int32_t first_chunk, int32_t end_chunk) {
    const data& q = *run.query;
    const data& s = *run.subject;
    feature* fwd = run.pairs[pair][0].get();
    feature* rev = run.pairs[pair][1].get();
    for (int32_t c = first_chunk; c < end_chunk; ++c) {
        const int32_t n = q.chunksize[c];
        const int32_t start = q.chunkstart[c];
        if (n < gv_min_span)
            ErrorExit("selected query chunk \"", gp_file[0].c_str(),
                      "\" is too small to be indexed, please change the seed with the -p ##-# parameter");
        const int32_t query_len = gv_selected_chunk != 0 ? n : q.size;
        const int32_t threshold = computeScoreThreshold(gv_K, gv_lambda, query_len, s.size, gv_evalue);
        if (gv_reverse != 1) {
            prepare_strand(fwd, q.data.data() + start, n, 0, c, threshold);
            strand_pass(run, fwd);
        }
        if (gv_reverse != 0) {
            prepare_strand(rev, run.data_rev.data() + start, n, 1, c, threshold);
            strand_pass(run, rev);
        }
        merge_chunk(run, fwd, rev);
    }
}

// The run's query records searched together: one index over all of them per strand and one scan
// of the second sequence, instead of a scan per record and strand. The results, the counters and
// every byte on stderr are those of search_chunks over the same records: each record's lists are
// grouped, filtered, sorted and merged in record order, after its progress marks. That holds as
// long as no record's threshold would move with -O, which depends on the records before it, and
// no chaining diagnostic was printed; otherwise (told by the counts of the joint pass) the answer
// is false and nothing is kept, for the caller to search record by record instead.
bool search_joint(run_state& run, int32_t first_chunk, int32_t end_chunk) {
    const data& q = *run.query;
    const data& s = *run.subject;
    const int32_t nrec = end_chunk - first_chunk;
    const int32_t threshold = computeScoreThreshold(gv_K, gv_lambda, q.size, s.size, gv_evalue);
    std::vector<record_results> lists[2];
    const uint8_t* image[2] = {q.data.data(), run.data_rev.data()};
    bool exact = true;
    for (int strand = 0; strand < 2; ++strand) {
        if ((strand == 0 && gv_reverse == 1) || (strand == 1 && gv_reverse == 0)) continue;
        feature* f = run.pairs[0][strand].get();
        prepare_strand(f, image[strand] + q.chunkstart[first_chunk], 0, strand, first_chunk, threshold);
        f->count_only = true;
        lists[strand].assign(static_cast<std::size_t>(nrec), record_results{});
        ScanRecords(image[strand], nrec, q.chunkstart.data() + first_chunk, q.chunksize.data() + first_chunk,
                    s.data.data(), s.size, s.count, s.chunksize.data(), s.chunkstart.data(), f,
                    lists[strand].data());
        f->count_only = false;
        // A record's threshold moves only once a class holds more than -O candidates, counting
        // the records before it; below that in every class, none moved.
        for (int32_t c = 0; c < 32; ++c)
            if (f->MAcount[c] > gv_max_output && threshold < (int64_t{1} << c) - 1) exact = false;
        if (f->diagnostic_held) exact = false;
    }
    if (!exact) {
        for (auto& l : lists)
            for (record_results& r : l) free_MA_list(r.head);
        for (int strand = 0; strand < 2; ++strand) {
            feature* f = nullptr;
            InitFeature(&f);
            run.pairs[0][strand].reset(f);
        }
        return false;
    }
    feature* fwd = run.pairs[0][0].get();
    feature* rev = run.pairs[0][1].get();
    for (int32_t k = 0; k < nrec; ++k) {
        const int32_t c = first_chunk + k;
        for (int strand = 0; strand < 2; ++strand) {
            if (lists[strand].empty()) continue;
            feature* f = run.pairs[0][strand].get();
            for (int32_t dot = 0; dot < gp_dots[c]; ++dot) {
                std::fputc('.', stderr);
                std::fflush(nullptr);
            }
            prepare_strand(f, image[strand] + q.chunkstart[c], q.chunksize[c], strand, c, threshold);
            f->ma_head = lists[strand][static_cast<std::size_t>(k)].head;
            f->ma_tail = lists[strand][static_cast<std::size_t>(k)].tail;
            f->progress_dots = gp_dots[c];
            f->last_clock = cpu_clock();  // the scans are charged already
            post_strand(run, f, threshold);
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
    if (run.shard) run.shard->begin_search();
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

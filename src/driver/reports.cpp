// The closing reports: the parameter block and the statistics block, on stderr.
#include <ctime>

#include "driver/driver.h"

namespace {

// Row 0 is the first file and row 1 the second. The two middle columns are fractions, so 0.2 and
// 0.3 give 50.0; a table that was not built reads as 0.
double gc_percent(const run_state& run, int row) {
    if (run.freq.empty()) return 0.0;
    return (run.freq[row][1] + run.freq[row][2]) * 100.0;
}

// Callers pad the labels to one width so that the columns line up. The casts to long match the %ld
// conversions.
void counter_line(const char* label, int64_t f, int64_t r) {
    std::fprintf(stderr, "  # %s =   f:%9ld   r:%9ld   total:%9ld \n", label, static_cast<long>(f),
                 static_cast<long>(r), static_cast<long>(f) + static_cast<long>(r));
}

double seconds(int64_t ticks) { return static_cast<double>(ticks) / static_cast<double>(CLOCKS_PER_SEC); }

// f, r and pair_total are all in clock ticks, and pair_total covers both strands and all four
// stages. The small term avoids dividing zero by zero when no time was charged. The percentage is
// truncated: f = 300, r = 120 and a total of 800 give 52.5, printed as 52, so the four lines can
// add up to less than 100.
void cpu_line(const char* label, int64_t f, int64_t r, double pair_total) {
    const double share = 100.0 * (static_cast<double>(f) + static_cast<double>(r)) / (pair_total + 1e-6);
    std::fprintf(stderr, "  %s cpu-time =   f:%8.2fs   r:%8.2fs   total:%8.2fs [%ld%%]\n", label, seconds(f),
                 seconds(r), seconds(f + r), static_cast<long>(share));
}

// Prints one context pair, f being the forward strand and r the reverse. It only reads the
// features, so the counters of threads and groups must have been added to them before.
void statistics_group(const feature& f, const feature& r) {
    std::fputs("  ----\n", stderr);
    counter_line("keys removed    ", f.keys_removed, r.keys_removed);
    std::fputs("  -\n", stderr);
    counter_line("single hit      ", f.single_hit, r.single_hit);
    // These two counters are shown only under the single-hit criterion, which also changes the
    // label of the chaining time below.
    if (gv_hit_criterion == 1) {
        counter_line("single hit tests", f.single_hit_tests, r.single_hit_tests);
        counter_line("single hit ext.s", f.single_hit_ext, r.single_hit_ext);
    }
    counter_line("chains built    ", f.chains_built, r.chains_built);
    counter_line("align. tested   ", f.align_tested, r.align_tested);
    counter_line("align. detected ", f.align_detected, r.align_detected);
    std::fputs("  -\n", stderr);
    counter_line("grouping tests  ", f.grouping_tests, r.grouping_tests);
    counter_line("align. linked   ", f.align_linked, r.align_linked);
    counter_line("align. postpros ", f.align_postpros, r.align_postpros);
    std::fputs("  ----\n", stderr);
    // The common denominator of the four percentages below; it has to include each stage printed
    // there, on both strands.
    const double total = static_cast<double>(f.cpu_preproc + f.cpu_chain + f.cpu_align + f.cpu_postproc +
                                             r.cpu_preproc + r.cpu_chain + r.cpu_align + r.cpu_postproc);
    cpu_line("pre-proc.", f.cpu_preproc, r.cpu_preproc, total);
    cpu_line(gv_hit_criterion == 1 ? "ch./hit. " : "chain.   ", f.cpu_chain, r.cpu_chain, total);
    cpu_line("align.   ", f.cpu_align, r.cpu_align, total);
    cpu_line("post-pro.", f.cpu_postproc, r.cpu_postproc, total);
}

}  // namespace

// Needs run.query and run.subject to be set. It runs after the search, so it shows settings as the
// run left them, including values derived or adjusted on the way.
void DisplayParameters(const run_state& run) {
    const data& q = *run.query;
    const data& s = *run.subject;
    std::fputs("\n-------------------------------------------------------------------------------\n", stderr);
    std::fputs(gv_nb_files == 2 ? "  first DNA file : " : "  DNA file : ", stderr);
    // A selected chunk is numbered from 1, and 0 means that none was selected, hence the - 1 into
    // chunksize. kofa_run has already refused a number above the chunk count. Both branches print
    // the same GC figure, taken from row 0 of the frequencies.
    if (gv_selected_chunk != 0)
        std::fprintf(stderr, "\"%s\", %ld chunk(s), selected chunk: %ld (size : %ld bp, GC: %2.2f%%)\n",
                     gp_file[0].c_str(), static_cast<long>(q.count), static_cast<long>(gv_selected_chunk),
                     static_cast<long>(q.chunksize[gv_selected_chunk - 1]), gc_percent(run, 0));
    else
        std::fprintf(stderr, "\"%s\", %ld chunk(s), (overall size : %ld bp, GC: %2.2f%%)\n", gp_file[0].c_str(),
                     static_cast<long>(q.count), static_cast<long>(q.size), gc_percent(run, 0));
    // With a single file, query and subject point to the same store, so a second line would only
    // repeat the first.
    if (gv_nb_files == 2)
        std::fprintf(stderr, "  second DNA file : \"%s\"  %ld chunk(s), (overall size : %ld bp,  GC: %2.2f%%)\n\n",
                     gp_file[1].c_str(), static_cast<long>(s.count), static_cast<long>(s.size), gc_percent(run, 1));
    std::fputs("* Parameters\n", stderr);
    for (int i = 0; i < gv_nb_motifs; ++i)
        std::fprintf(stderr, "  seed[%ld]: pattern = \"%s\", weight = %ld bits, span = %ld bases\n",
                     static_cast<long>(i), gp_motif[i].c_str(), static_cast<long>(gv_motif_weight[i]),
                     static_cast<long>(gv_motif_span[i]));
    // These are the costs as set, while the matrix below is the table in use. The two can differ,
    // since kofa_run may adjust the table to the sequence composition.
    std::fprintf(stderr, " original substitution costs (match,mismatch,transition,other) = %ld,%ld,%ld,%ld\n",
                 static_cast<long>(gv_costs[0]), static_cast<long>(gv_costs[1]), static_cast<long>(gv_costs[2]),
                 static_cast<long>(gv_costs[3]));
    // Only the top left 4 x 4 corner is printed, one row per line; the score table itself is
    // larger, and kofa_run scans 32 x 32 entries of it for the score bound.
    for (int r = 0; r < 4; ++r) {
        std::fputc('\t', stderr);
        for (int c = 0; c < 4; ++c)
            std::fprintf(stderr, c ? ",%2ld" : "%2ld", static_cast<long>(gp_score_table[r][c]));
        std::fputc('\n', stderr);
    }
    std::fprintf(stderr, "  gap costs (open,extend) = %ld,%ld\n", static_cast<long>(gv_gap_open),
                 static_cast<long>(gv_gap_extend));
    std::fprintf(stderr, "  x-drop cost = %ld\n", static_cast<long>(gv_xdrop));
    std::fprintf(stderr, "  mutation rate = %ld%%\n", static_cast<long>(gv_mutation_rate));
    std::fprintf(stderr, "  indels rate = %ld%%\n", static_cast<long>(gv_indel_rate));
    std::fprintf(stderr, "  tolerance  = %ld%%\n", static_cast<long>(gv_alpha_rate));
}

// Lambda and K are the values computed from the pair probabilities when both were negative after
// parsing, otherwise those already set. Rho and delta were derived from the mutation, indel and
// tolerance rates before the input was read.
void DisplayStatistics(const run_state& run) {
    std::fputs("* Statistical parameters\n", stderr);
    std::fprintf(stderr, "  lambda = %g\n", gv_lambda);
    std::fprintf(stderr, "  K      = %g\n", gv_K);
    std::fprintf(stderr, "  rho    = %ld\n", static_cast<long>(gv_rho));
    std::fprintf(stderr, "  delta  = %ld\n", static_cast<long>(gv_delta));
    // Without a selected chunk two groups are printed, the second being pair 1, which is never
    // searched and shows zeros. With one selected, only pair 0 is printed. Both features of a
    // printed pair must exist, as they are dereferenced unchecked.
    const int groups = gv_selected_chunk == 0 ? 2 : 1;
    for (int g = 0; g < groups; ++g) statistics_group(*run.pairs[g][0], *run.pairs[g][1]);
    // Wall-clock time, as the difference of two readings in whole seconds, so a short run can
    // print 0 while the processor times above do not.
    std::fprintf(stderr, "     real-time spent = %ds\n", static_cast<int>(run.elapsed));
}

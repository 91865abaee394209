// The result formats: positions (0), positions with the alignment text (1), BLAST-like tabular
// (2), light tabular (3), BED (4) and PSL (5); formats 6 to 10 are in interchange.cpp.
#include <cmath>
#include <cstdio>

#include "align/align.h"
#include "output/output.h"
#include "stats/stats.h"

// Turns the linked list of alignment records into output text in the format chosen by gv_display.
// print_results writes the format's heading, then walks the list; for each record view_of gathers
// coordinates, scores, names and letters into a record_view, build_runs adds the alignment columns
// where the format reads them, and one printer writes the result. The view borrows pointers into
// the query and subject stores and the reverse image, so these must stay alive and unchanged while
// it is used. The record arithmetic (columns, identity, matches) works from the record's own
// totals and needs no letters.
record_view view_of(const MA* ma, const data& query, const std::vector<uint8_t>& query_rev,
                    const data& subject) {
    record_view v{};
    v.ma = ma;
    const int32_t c1 = ma->chunk1;
    const int32_t c2 = ma->chunk2;
    v.L = query.chunksize[c1];
    v.qsizes = query.chunksize.data();
    // Lengths are widened to long before the subtraction, and stay the same on either strand.
    v.len1 = static_cast<long>(ma->end1) - ma->begin1;
    v.len2 = static_cast<long>(ma->end2) - ma->begin2;
    // A reverse record's begin1 and end1 count along the reversed chunk, so they are mirrored with
    // the chunk size. With L = 100, begin1 = 10 and end1 = 30, the forward positions are 71 to 90
    // counted from 1 (q1), or 70 to 90 counted from 0 with the end excluded (q0).
    if (ma->reverse) {
        v.q1_start = v.L - ma->end1 + 1;
        v.q1_end = v.L - ma->begin1;
        v.q0_start = v.L - ma->end1;
        v.q0_end = v.L - ma->begin1;
    } else {
        v.q1_start = static_cast<long>(ma->begin1) + 1;
        v.q1_end = ma->end1;
        v.q0_start = ma->begin1;
        v.q0_end = ma->end1;
    }
    // The E-value's search space is the one the score threshold was derived from.
    const int32_t m = gv_selected_chunk != 0 ? query.chunksize[c1] : query.size;
    v.evalue = computeEvalue(gv_K, gv_lambda, m, subject.size, ma->score);
    v.bitscore = computeBitScore(gv_K, gv_lambda, ma->score);
    v.qname = query.chunkname[c1].c_str();
    v.sname = subject.chunkname[c2].c_str();
    v.ssize = subject.chunksize[c2];
    // One offset serves both strands because the reverse image is turned round inside each chunk.
    // A reverse record thus indexes its letters with begin1 and end1 unmirrored.
    const std::size_t start1 = static_cast<std::size_t>(query.chunkstart[c1]);
    if (!ma->reverse)
        v.qletters = query.data.data() + start1;
    else if (query_rev.size() >= start1 + static_cast<std::size_t>(v.L))
        v.qletters = query_rev.data() + start1;
    else
        v.qletters = nullptr;  // the reverse image is only built when the reverse strand is searched
    v.sletters = subject.data.data() + subject.chunkstart[c2];
    return v;
}

// Clears the runs when the columns cannot be rebuilt, so code that loops over them, such as
// count_columns, does nothing instead of reading through a null qletters.
void build_runs(record_view& v, const piece_family_texts& texts) {
    // The columns need the record's anchors and its query letters.
    if (v.ma->tuples != nullptr && v.qletters != nullptr)
        v.runs = record_column_runs(v.qletters, v.sletters, 0, v.ma, texts);
    else
        v.runs.clear();
}

// An empty id is replaced by a numbered one, counted from 1: chunk 0 becomes Query_1 on the query
// side and Subject_1 on the other.
std::string record_id(const data& store, int32_t chunk, bool query_side) {
    const auto c = static_cast<std::size_t>(chunk);
    // A store built without ids (only by hand) names its records by their full names.
    const std::string& id = c < store.chunkid.size() ? store.chunkid[c] : store.chunkname[c];
    if (!id.empty()) return id;
    return (query_side ? "Query_" : "Subject_") + std::to_string(chunk + 1);
}

// Sums the runs made by build_runs, which must come first: without runs each count keeps its
// initial value. Pair runs are read letter by letter, with pos1 and pos2 as offsets into the
// chunk's letters on the record's strand.
column_counts count_columns(const record_view& v) {
    column_counts n;
    for (const column_run& r : v.runs) {
        n.columns += r.length;
        if (r.kind != column_kind::pair) {
            // A gap run is one opening whatever its length: a run of 5 adds 1 to gap_opens and 5
            // to the gap total of its side.
            ++n.gap_opens;
            (r.kind == column_kind::seq1_gap ? n.seq1_gaps : n.seq2_gaps) += r.length;
            continue;
        }
        n.pairs += r.length;
        for (int32_t k = 0; k < r.length; ++k) {
            const uint8_t a = v.qletters[r.pos1 + k];
            const uint8_t b = v.sletters[r.pos2 + k];
            const bool same = fold_code(a) == fold_code(b);
            if (same) ++n.identical;
            // samtools compares the letters themselves and takes N, and U (which it reads as N),
            // as never matching.
            const uint8_t ua = a & 15u;
            // The mask drops the bit that separates a code from its other-case twin, so 2 and 18
            // match. Two 7s count as identical above but not as an edit match.
            if (ua == (b & 15u) && ua != 6 && ua != 7) ++n.edit_matches;
            // Each pair column lands in exactly one of the four PSL counts, so together they equal
            // n.pairs. The query letter is tested for N first, so N over N goes to psl_n and not
            // to the matches; a matching query code of 16 or more goes to psl_rep.
            if (ua == 6)
                ++n.psl_n;
            else if (same)
                ++(a >= 16 ? n.psl_rep : n.psl_matches);
            else
                ++n.psl_mismatches;
        }
    }
    return n;
}

namespace {

// Writes a track line when the query chunk differs from that of the record before. Only the last
// chunk is remembered, so a list that comes back to an earlier chunk gets its track line again.
void print_track(FILE* out, const record_view& v, int32_t* last_chunk1) {
    if (*last_chunk1 == v.ma->chunk1) return;
    *last_chunk1 = v.ma->chunk1;
    std::fprintf(out, "track name=\"%s\" description=\"%s\"\n", v.qname, "empty");
}

// Walks the records of one format, at most gv_max_output of them.
template <class Print>
void for_each_printed(const MA* head, Print print) {
    // A limit of zero or less prints nothing.
    if (head == nullptr || gv_max_output <= 0) return;
    long printed = 0;
    // SAM output walks the list twice through here, so the search for the best record and the
    // printing stop at the same record.
    for (const MA* ma = head; ma != nullptr && printed < gv_max_output; ma = ma->succ, ++printed) print(ma);
}

// Positions count from 1 with the end included. For L = 100, begin1 = 10 and end1 = 30, a reverse
// record prints (90-71) where a forward one prints (11-30); the subject range ascends in both
// cases.
void print_positions_line(FILE* out, const record_view& v) {
    const MA* ma = v.ma;
    // On a reverse record the higher forward-strand position comes first.
    if (ma->reverse)
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", v.L - ma->begin1, v.L - ma->end1 + 1,
                     static_cast<long>(ma->begin2) + 1, static_cast<long>(ma->end2));
    else
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", static_cast<long>(ma->begin1) + 1, static_cast<long>(ma->end1),
                     static_cast<long>(ma->begin2) + 1, static_cast<long>(ma->end2));
    std::fprintf(out, " Ev: %g s: %ld/%ld %c\n", v.evalue, v.len1, v.len2, ma->reverse ? 'r' : 'f');
}

void print_format1(FILE* out, const record_view& v) {
    const MA* ma = v.ma;
    print_positions_line(out, v);
    std::fprintf(out, "* \"%s\" (%ld bp) / \"%s\" (%ld bp)\n", v.qname, v.L, v.sname, v.ssize);
    // The bit score goes through float before it is printed, so its digits are those of the
    // single-precision value; dropping the cast could change the last one.
    std::fprintf(out, "* score = %ld : bitscore = %.2f\n", static_cast<long>(ma->score),
                 static_cast<double>(static_cast<float>(v.bitscore)));
    const double p = triplet_probability(ma->mutations1[0], ma->mutations1[1], ma->mutations1[2]);
    std::fprintf(out, "* mutations per triplet %ld, %ld, %ld (%.2e) | ts : %ld tv : %ld | entropy : %g\n\n",
                 static_cast<long>(ma->mutations1[0]), static_cast<long>(ma->mutations1[1]),
                 static_cast<long>(ma->mutations1[2]), static_cast<double>(static_cast<float>(p)),
                 static_cast<long>(ma->ts), static_cast<long>(ma->tv), static_cast<double>(ma->entropy));
    // The renderer needs the record's anchors and its query letters.
    if (ma->tuples != nullptr && v.qletters != nullptr) display_column_runs(v.qletters, v.sletters, ma, v.runs, v.qsizes);
}

// No field here carries the strand: the query range ascends for reverse records too. Mismatches
// are ts plus tv, and gap openings add the insert counts of both sequences.
void print_format2(FILE* out, const record_view& v) {
    const MA* ma = v.ma;
    std::fprintf(out, "%s\t%s\t", v.qname, v.sname);
    std::fprintf(out, "%3.2f\t", record_identity(ma));
    std::fprintf(out, "%ld\t", record_columns(ma));
    std::fprintf(out, "%ld\t%ld\t", static_cast<long>(ma->ts) + ma->tv,
                 static_cast<long>(ma->num_insert1) + ma->num_insert2);
    std::fprintf(out, "%ld\t%ld\t%ld\t%ld\t", v.q1_start, v.q1_end, static_cast<long>(ma->begin2) + 1,
                 static_cast<long>(ma->end2));
    std::fprintf(out, "%.2g\t%.3g\n", v.evalue, v.bitscore);
}

void print_format3(FILE* out, const record_view& v) {
    const MA* ma = v.ma;
    std::fprintf(out, "%ld\t%ld\t%ld\t%ld", v.q1_start, v.q1_end, static_cast<long>(ma->begin2) + 1,
                 static_cast<long>(ma->end2));
    // The 2 and 3 in these formats are minimum widths, not precisions, so both values print with
    // the default six significant digits.
    std::fprintf(out, "\t%ld\t%ld\t%c\t%2g\t%3g\n", v.len1, v.len2, ma->reverse ? 'r' : 'f', v.bitscore, v.evalue);
}

// Both ranges count from 0 with the end excluded, the query's on the forward strand whatever the
// record's strand.
void print_format4(FILE* out, const record_view& v) {
    const MA* ma = v.ma;
    std::fprintf(out, "%s\t", v.qname);
    std::fprintf(out, "%ld\t%ld\t%c\t%ld\t%ld\t", v.q0_start, v.q0_end, ma->reverse ? '-' : '+',
                 static_cast<long>(ma->begin2), static_cast<long>(ma->end2));
    std::fprintf(out, "%.3g\t%.2g\t", v.bitscore, v.evalue);
    std::fprintf(out, "%3.2f\n", record_identity(ma));
}

void print_format5(FILE* out, const record_view& v) {
    const MA* ma = v.ma;
    // Must stay the same test as in build_runs: when it holds the runs have been built, otherwise
    // the counts below come from the record's totals.
    const bool render = ma->tuples != nullptr && v.qletters != nullptr;
    // The four counts split the aligned columns (so that they add up to the block sizes); without
    // columns to read they fall back on the record's statistics.
    long matches = record_matches(ma);
    long mismatches = static_cast<long>(ma->ts) + ma->tv;
    long rep = 0;
    long n_count = 0;
    if (render) {
        const column_counts n = count_columns(v);
        matches = n.psl_matches;
        mismatches = n.psl_mismatches;
        rep = n.psl_rep;
        n_count = n.psl_n;
    }
    std::fprintf(out, "%ld\t", matches);
    std::fprintf(out, "%ld\t", mismatches);
    std::fprintf(out, "%ld\t%ld\t", rep, n_count);
    // The insert counts come from the record itself, with or without columns.
    std::fprintf(out, "%ld\t%ld\t", static_cast<long>(ma->num_insert1), static_cast<long>(ma->base_insert1));
    std::fprintf(out, "%ld\t%ld\t", static_cast<long>(ma->num_insert2), static_cast<long>(ma->base_insert2));
    std::fprintf(out, "%c\t", ma->reverse ? '-' : '+');
    // qSize is the chunk's own size: qStart and qEnd are chunk coordinates, and PSL readers
    // mirror minus-strand qStarts with qSize.
    std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", v.qname, v.L, v.q0_start, v.q0_end);
    std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", v.sname, v.ssize, static_cast<long>(ma->begin2),
                 static_cast<long>(ma->end2));
    // The order of the selectors is the order of the last four fields. Their tabs are written even
    // when nothing is rendered, which keeps the number of fields constant.
    static const int32_t kSelectors[4] = {4, 3, 1, 2};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) std::fputc('\t', out);
        if (render) print_psl_list(v.runs, kSelectors[i]);
    }
    std::fputc('\n', out);
}

}  // namespace

// A pair column uses a letter of each sequence and a gap column only one, so the two lengths sum
// to twice the pairs plus the gaps; adding the gaps again and halving gives the columns. Lengths
// 10 and 12 with 2 gaps make (22 + 2) / 2 = 12.
long record_columns(const MA* ma) {
    const long sum = (static_cast<long>(ma->end1) - ma->begin1) + (static_cast<long>(ma->end2) - ma->begin2);
    return (sum + ma->gaps) / 2;
}

// The denominator is twice the number of columns, hence the factor 2 above it. Lengths 10 and 12
// with 2 gaps and 1 mismatch give 100 - 200 x 3 / 24 = 75.
double record_identity(const MA* ma) {
    const double sum = (static_cast<double>(ma->end1) - ma->begin1) + (static_cast<double>(ma->end2) - ma->begin2);
    const double denominator = sum + ma->gaps;
    // An alignment without columns has no identical column.
    if (denominator <= 0.0) return 0.0;
    return 100.0 - 100.0 * 2.0 * (static_cast<double>(ma->ts) + ma->tv + ma->gaps) / denominator;
}

// Taking the gaps off the summed lengths and halving leaves the pairs, from which the mismatches
// are subtracted. Lengths 10 and 12 with 2 gaps and 1 mismatch give 10 - 1 = 9.
long record_matches(const MA* ma) {
    const long sum = (static_cast<long>(ma->end1) - ma->begin1) + (static_cast<long>(ma->end2) - ma->begin2);
    return (sum - ma->gaps) / 2 - ma->ts - ma->tv;
}

// Probability of exactly this split of the mismatches when each of the three positions is equally
// likely: n! / (3^n c0! c1! c2!). Counts 2, 1, 0 give 2/9 after the first loop and 1/9 after the
// divisions; three zeros give 1.
double triplet_probability(int32_t c0, int32_t c1, int32_t c2) {
    const long n = static_cast<long>(c0) + c1 + c2;
    double p = 1.0;
    for (long k = 1; k <= n; ++k) p *= static_cast<double>(k) / 3.0;
    for (long k = 2; k <= c0; ++k) p /= static_cast<double>(k);
    for (long k = 2; k <= c1; ++k) p /= static_cast<double>(k);
    for (long k = 2; k <= c2; ++k) p /= static_cast<double>(k);
    // Once p has become infinite, dividing by finite numbers leaves it so, and one test after the
    // loops is enough.
    if (std::isfinite(p)) return p;
    // n! / 3^n overflows a double from about 220 mismatches on, long before the divisions bring
    // the value back below 1; the logarithm of the same quotient stays in range.
    const double log_p = std::lgamma(static_cast<double>(n) + 1.0) - std::lgamma(static_cast<double>(c0) + 1.0) -
                         std::lgamma(static_cast<double>(c1) + 1.0) - std::lgamma(static_cast<double>(c2) + 1.0) -
                         static_cast<double>(n) * std::log(3.0);
    return std::exp(log_p);
}

void print_results(const MA* head, const data& query, const std::vector<uint8_t>& query_rev,
                   const data& subject) {
    FILE* out = result_stream();
    // The heading is written before the list is looked at, so an empty result still has one.
    switch (gv_display) {
        case 2:
            std::fprintf(out,
                         "# Fields: Query id, Subject id, %% identity, alignment length, mismatches, gap openings, "
                         "q. start, q. end, s. start, s. end, e-value, bit score\n");
            break;
        case 3:
            std::fputs("# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n", out);
            break;
        case 4:
            std::fprintf(out,
                         "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%%identity\n");
            break;
        case 9: print_maf_header(out); break;
        case 10: print_sam_header(out, subject); break;
        default:
            break;
    }
    // SAM: every record of a query record but its best-scoring one (the first on a tie) is a
    // secondary alignment.
    std::vector<const MA*> best_of_chunk;
    // The best records must be known before the first line is written, since a later record can
    // outscore an earlier one. The strict comparison keeps the first on a tie: scores 50, 70, 70
    // in one chunk make the second record the primary one.
    if (gv_display == 10) {
        best_of_chunk.assign(static_cast<std::size_t>(query.count), nullptr);
        for_each_printed(head, [&](const MA* ma) {
            const MA*& best = best_of_chunk[static_cast<std::size_t>(ma->chunk1)];
            if (best == nullptr || ma->score > best->score) best = ma;
        });
    }
    int32_t last_chunk1 = -1;  // no record printed yet
    for_each_printed(head, [&](const MA* ma) {
        record_view v = view_of(ma, query, query_rev, subject);
        // The columns are rebuilt once per record, for the formats that read them.
        switch (gv_display) {
            case 1: build_runs(v, kDisplayPieceTexts); break;
            case 5: build_runs(v, kPslPieceTexts); break;
            // These formats read no columns; they are named so that the default, which rebuilds
            // them, is left to the formats from 6 on.
            case 0: case 2: case 3: case 4: break;
            default: build_runs(v, kStatsPieceTexts); break;
        }
        // Formats from 6 on get the short ids, while the printers above write the full chunk
        // names.
        if (gv_display >= 6) {
            v.qid = record_id(query, ma->chunk1, true);
            v.sid = record_id(subject, ma->chunk2, false);
        }
        switch (gv_display) {
            case 0: print_positions_line(out, v); break;
            case 1: print_format1(out, v); break;
            case 2: print_format2(out, v); break;
            case 3: print_format3(out, v); break;
            case 4:
                print_track(out, v, &last_chunk1);
                print_format4(out, v);
                break;
            case 5:
                print_track(out, v, &last_chunk1);
                print_format5(out, v);
                break;
            case 6: print_blast_tabular(out, v); break;
            case 7: print_bed12(out, v); break;
            case 8: print_paf(out, v); break;
            case 9: print_maf(out, v); break;
            case 10: {
                // In SAM, 16 marks the reverse strand and 256 a secondary alignment; a reverse
                // record that is not its chunk's best gets 272.
                int flag = ma->reverse ? 16 : 0;
                if (best_of_chunk[static_cast<std::size_t>(ma->chunk1)] != ma) flag |= 256;
                print_sam(out, v, flag);
                break;
            }
            default: break;
        }
    });
}

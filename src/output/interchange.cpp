// The interchange formats, read by other tools: BLAST tabular (6), BED12 (7), PAF (8), MAF (9)
// and SAM (10). Each reads the record's columns as rebuilt once for it (record_view::runs):
// counts, blocks, CIGAR strings and the alignment text all come from the same runs.
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "output/output.h"


namespace {

// Where the columns start and end, in the record's own strand coordinates (seq1 on the record's
// strand, seq2 from the start of its chunk). They are the record's begin and end whenever the
// re-alignment covers every letter of it, as it does for every record of a search.
struct column_span {
    long b1, e1, b2, e2;
};

column_span span_of(const record_view& v) {
    if (v.runs.empty()) return {v.ma->begin1, v.ma->end1, v.ma->begin2, v.ma->end2};
    const column_run& first = v.runs.front();
    const column_run& last = v.runs.back();
    column_span s{first.pos1, last.pos1, first.pos2, last.pos2};
    if (last.kind != column_kind::seq2_gap) s.e1 += last.length;
    if (last.kind != column_kind::seq1_gap) s.e2 += last.length;
    return s;
}

// Query interval on the forward strand of the query chunk, 0-based half-open.
void forward_interval(const record_view& v, long b1, long e1, long* start, long* end) {
    if (v.ma->reverse) {
        *start = v.L - e1;
        *end = v.L - b1;
    } else {
        *start = b1;
        *end = e1;
    }
}

char cigar_letter(column_kind k) {
    switch (k) {
        case column_kind::pair: return 'M';
        case column_kind::seq1_gap: return 'I';
        case column_kind::seq2_gap: return 'D';
    }
    return 'M';
}

// M, I and D along seq2, that is along the subject's forward strand on either query strand.
std::string cigar_of(const record_view& v) {
    std::string c;
    for (const column_run& r : v.runs) {
        c += std::to_string(r.length);
        c += cigar_letter(r.kind);
    }
    return c;
}

void print_user_tags(FILE* out, const record_view& v) {
    std::fprintf(out, "\tZE:f:%.3g\tZB:f:%.1f", v.evalue, v.bitscore);
}

}  // namespace

std::string blast_evalue_text(double evalue) {
    char buf[64];
    if (evalue < 1.0e-180)
        std::snprintf(buf, sizeof buf, "0.0");
    else if (evalue < 0.0009)
        std::snprintf(buf, sizeof buf, "%.2e", evalue);
    else if (evalue < 0.1)
        std::snprintf(buf, sizeof buf, "%.3f", evalue);
    else if (evalue < 1.0)
        std::snprintf(buf, sizeof buf, "%.2f", evalue);
    else if (evalue < 10.0)
        std::snprintf(buf, sizeof buf, "%.1f", evalue);
    else
        std::snprintf(buf, sizeof buf, "%.0f", evalue);
    return buf;
}

std::string blast_bitscore_text(double bits) {
    char buf[64];
    if (bits > 99999.0)
        std::snprintf(buf, sizeof buf, "%.3e", bits);
    else if (bits > 99.9)
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(bits));  // whole bits, cut
    else
        std::snprintf(buf, sizeof buf, "%.1f", bits);
    return buf;
}

void print_blast_tabular(FILE* out, const record_view& v) {
    const column_counts n = count_columns(v);
    const column_span s = span_of(v);
    long q0, q1;
    forward_interval(v, s.b1, s.e1, &q0, &q1);
    const double pident =
        n.columns > 0 ? 100.0 * static_cast<double>(n.identical) / static_cast<double>(n.columns) : 0.0;
    // The subject interval runs backwards on a reverse record, the query one never does.
    const long sstart = v.ma->reverse ? s.e2 : s.b2 + 1;
    const long send = v.ma->reverse ? s.b2 + 1 : s.e2;
    std::fprintf(out, "%s\t%s\t%.3f\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\t%s\n", v.qid.c_str(), v.sid.c_str(),
                 pident, n.columns, n.pairs - n.identical, n.gap_opens, q0 + 1, q1, sstart, send,
                 blast_evalue_text(v.evalue).c_str(), blast_bitscore_text(v.bitscore).c_str());
}

void print_bed12(FILE* out, const record_view& v) {
    // Blocks on the forward strand of the query, in increasing order.
    std::vector<std::pair<long, long>> blocks;  // start, size
    const auto add = [&](const column_run& r) {
        if (r.kind != column_kind::pair) return;
        const long start = v.ma->reverse ? v.L - (static_cast<long>(r.pos1) + r.length) : r.pos1;
        blocks.emplace_back(start, r.length);
    };
    if (v.ma->reverse)
        for (auto r = v.runs.rbegin(); r != v.runs.rend(); ++r) add(*r);
    else
        for (const column_run& r : v.runs) add(r);
    long start, end;
    if (blocks.empty()) {
        forward_interval(v, v.ma->begin1, v.ma->end1, &start, &end);
        blocks.emplace_back(start, end - start);
    } else {
        // The first block starts the line and the last one ends it, as BED12 requires.
        start = blocks.front().first;
        end = blocks.back().first + blocks.back().second;
    }
    const column_span s = span_of(v);
    long score = std::lround(v.bitscore);
    if (score < 0) score = 0;
    if (score > 1000) score = 1000;
    std::fprintf(out, "%s\t%ld\t%ld\t%s:%ld-%ld\t%ld\t%c\t%ld\t%ld\t0\t%zu\t", v.qid.c_str(), start, end,
                 v.sid.c_str(), s.b2 + 1, s.e2, score, v.ma->reverse ? '-' : '+', start, end, blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) std::fprintf(out, "%s%ld", i ? "," : "", blocks[i].second);
    std::fputc('\t', out);
    for (std::size_t i = 0; i < blocks.size(); ++i) std::fprintf(out, "%s%ld", i ? "," : "", blocks[i].first - start);
    std::fputc('\n', out);
}

void print_paf(FILE* out, const record_view& v) {
    const column_counts n = count_columns(v);
    const column_span s = span_of(v);
    long q0, q1;
    forward_interval(v, s.b1, s.e1, &q0, &q1);
    std::fprintf(out, "%s\t%ld\t%ld\t%ld\t%c\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t255\tNM:i:%ld\tAS:i:%ld\tcg:Z:%s",
                 v.qid.c_str(), v.L, q0, q1, v.ma->reverse ? '-' : '+', v.sid.c_str(), v.ssize, s.b2, s.e2,
                 n.edit_matches, n.columns, n.columns - n.edit_matches, static_cast<long>(v.ma->score),
                 cigar_of(v).c_str());
    print_user_tags(out, v);
    std::fputc('\n', out);
}

void print_maf_header(FILE* out) { std::fputs("##maf version=1\n\n", out); }

void print_maf(FILE* out, const record_view& v) {
    // The two text lines, letters as they are (lower case kept) and '-' opposite the other's letters.
    std::string text1, text2;
    for (const column_run& r : v.runs) {
        for (int32_t k = 0; k < r.length; ++k) {
            text1 += r.kind == column_kind::seq2_gap ? '-' : kCodeLetters[v.qletters[r.pos1 + k] & 31];
            text2 += r.kind == column_kind::seq1_gap ? '-' : kCodeLetters[v.sletters[r.pos2 + k] & 31];
        }
    }
    const column_span s = span_of(v);
    std::fprintf(out, "a score=%ld\n", static_cast<long>(v.ma->score));
    std::fprintf(out, "s %s %ld %ld + %ld %s\n", v.sid.c_str(), s.b2, s.e2 - s.b2, v.ssize, text2.c_str());
    // On '-' the start counts from the end of the query record: the position on its reverse
    // complement, which is the record's own coordinate.
    std::fprintf(out, "s %s %ld %ld %c %ld %s\n\n", v.qid.c_str(), s.b1, s.e1 - s.b1, v.ma->reverse ? '-' : '+',
                 v.L, text1.c_str());
}

void print_sam_header(FILE* out, const data& subject) {
    std::fputs("@HD\tVN:1.6\n", out);
    for (int32_t c = 0; c < subject.count; ++c)
        std::fprintf(out, "@SQ\tSN:%s\tLN:%ld\n", record_id(subject, c, false).c_str(),
                     static_cast<long>(subject.chunksize[static_cast<std::size_t>(c)]));
    // A header field holds no tab or line end.
    std::string cl = gp_command_line;
    for (char& ch : cl)
        if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
    std::fprintf(out, "@PG\tID:kofa\tPN:kofa\tVN:%s", kProgramVersion);
    if (!cl.empty()) std::fprintf(out, "\tCL:%s", cl.c_str());
    std::fputc('\n', out);
}

void print_sam(FILE* out, const record_view& v, int sam_flag) {
    const column_counts n = count_columns(v);
    const column_span s = span_of(v);
    // The query letters outside the columns are hard clips; on a reverse record they are counted
    // on the reverse complement, which is the strand SEQ is written on.
    std::string cigar;
    if (s.b1 > 0) cigar += std::to_string(s.b1) + "H";
    cigar += cigar_of(v);
    if (v.L - s.e1 > 0) cigar += std::to_string(v.L - s.e1) + "H";
    std::string seq;
    for (const column_run& r : v.runs)
        if (r.kind != column_kind::seq2_gap)
            for (int32_t k = 0; k < r.length; ++k) seq += kCodeLetters[v.qletters[r.pos1 + k] & 15];
    if (v.runs.empty()) cigar = seq = "*";
    std::fprintf(out, "%s\t%d\t%s\t%ld\t255\t%s\t*\t0\t0\t%s\t*\tAS:i:%ld\tNM:i:%ld", v.qid.c_str(), sam_flag,
                 v.sid.c_str(), s.b2 + 1, cigar.c_str(), seq.c_str(), static_cast<long>(v.ma->score),
                 n.columns - n.edit_matches);
    print_user_tags(out, v);
    std::fputc('\n', out);
}

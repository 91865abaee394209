// The columns of a printed record as runs of one kind, rebuilt once by the re-alignment engine
// (the same pieces, tables and traceback as the statistics), and the two renderings that read
// them: the alignment text and the PSL block lists.
#include <cstdio>

#include "align/align_internal.h"

// Turns the pieces of a record into one flat list of runs. The walk calls the four routines of
// kRunsFamily, each of which hands its piece to the engine with a sink, and the columns come back
// singly to runs_column, which grows the list. Because a column is only ever compared with the
// last run, the result depends on the left-to-right order of the columns. The PSL printing then
// reads the finished list, so its passes need no new alignment.
const piece_family_texts kDisplayPieceTexts{
    {"display_left_alignment_SG_Border_noflush()", "display_left_alignment_SG_Border_noflush"},
    {"display_alignment_SG_Border_noflush()", "display_alignment_SG_Border_noflush"},
    {"display_right_alignment_SG_Border_noflush()", "display_right_alignment_SG_Border_noflush"}};
const piece_family_texts kPslPieceTexts{
    {"left_alignment_SG_PSL_Border()", "left_alignment_SG_PSL_Border"},
    {"alignment_SG_PSL_Border_noflush()", "alignment_SG_PSL_Border"},
    {"right_alignment_SG_PSL_Border()", "right_alignment_SG_PSL_Border_noflush"}};
const piece_family_texts kStatsPieceTexts{
    {"left_alignment_SG_stats_Border()", "left_alignment_SG_stats_Border"},
    {"alignment_SG_stats_Border_noflush()", "alignment_SG_stats_Border_noflush"},
    {"right_alignment_SG_stats_Border()", "right_alignment_SG_stats_Border"}};

namespace {

struct runs_context {
    std::vector<column_run>* runs;
    const piece_family_texts* texts;
};

// Opening and extension fall together (codes 3 and 5, codes 4 and 6), so a gap stays one run. A
// code outside 1 to 6 would count as seq2_gap.
column_kind kind_of(int32_t code) {
    if (move_is_pair(code)) return column_kind::pair;
    return move_is_seq1_gap(code) ? column_kind::seq1_gap : column_kind::seq2_gap;
}

// A column continues the last run when it has the same kind; runs go on across piece borders.
void runs_column(void* ctx, int32_t code, int32_t p1, int32_t p2) {
    std::vector<column_run>& runs = *static_cast<runs_context*>(ctx)->runs;
    const column_kind k = kind_of(code);
    // Only the length grows, so a run keeps the positions of its leftmost column. A tuple of 20
    // pairs followed by a gap piece that begins with 2 pairs gives one run of 22.
    if (!runs.empty() && runs.back().kind == k) {
        ++runs.back().length;
        return;
    }
    try {
        runs.push_back(column_run{k, 1, p1, p2});
    } catch (const std::bad_alloc&) {
        allocation_error("runs", "record_column_runs");
    }
}

// The sink keeps the address of c, which must therefore outlive the piece being aligned.
column_sink runs_sink(runs_context& c) { return column_sink{runs_column, &c}; }

void runs_left(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2, int32_t len2,
               void* ctx) {
    auto& c = *static_cast<runs_context*>(ctx);
    realign_piece(piece_kind::left_border, seq1, pos1, len1, seq2, pos2, len2, c.texts->left, runs_sink(c));
}
// The letters are not needed here: each column of a tuple is a pair, whatever it holds.
void runs_tuple(const uint8_t*, int32_t pos1, const uint8_t*, int32_t pos2, int32_t length, void* ctx) {
    auto& c = *static_cast<runs_context*>(ctx);
    ungapped_columns(pos1, pos2, length, runs_sink(c));
}
void runs_between(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                  int32_t len2, void* ctx) {
    auto& c = *static_cast<runs_context*>(ctx);
    realign_piece(piece_kind::between, seq1, pos1, len1, seq2, pos2, len2, c.texts->between, runs_sink(c));
}
void runs_right(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2, int32_t len2,
                void* ctx) {
    auto& c = *static_cast<runs_context*>(ctx);
    realign_piece(piece_kind::right_border, seq1, pos1, len1, seq2, pos2, len2, c.texts->right, runs_sink(c));
}

constexpr piece_family kRunsFamily{runs_left, runs_tuple, runs_between, runs_right};

}  // namespace

std::vector<column_run> record_column_runs(const uint8_t* seq1, const uint8_t* seq2, int32_t offset,
                                           const MA* record, const piece_family_texts& texts) {
    std::vector<column_run> runs;
    runs_context c{&runs, &texts};
    walk_record_pieces(seq1, seq2, offset, record, kRunsFamily, &c);
    return runs;
}

// For 5 pairs from (10, 20), 2 seq1 letters opposite a gap, then 3 pairs from (17, 25), selector 1
// prints "10,17,", 2 prints "20,25,", 3 prints "5,3," and 4 prints "2".
void print_psl_list(const std::vector<column_run>& runs, int32_t selector) {
    FILE* out = result_stream();
    long blocks = 0;
    for (const column_run& r : runs) {
        if (r.kind != column_kind::pair) continue;
        ++blocks;
        switch (selector) {
            case 1: std::fprintf(out, "%ld,", static_cast<long>(r.pos1)); break;
            case 2: std::fprintf(out, "%ld,", static_cast<long>(r.pos2)); break;
            case 3: std::fprintf(out, "%ld,", static_cast<long>(r.length)); break;
            default: break;
        }
    }
    // The count is known only after the loop; it has no trailing comma and is 0 for a list without
    // pairs.
    if (selector == 4) std::fprintf(out, "%ld", blocks);
}

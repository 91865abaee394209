// The block lists of a PSL line (-d 5): blockCount, blockSizes, qStarts and tStarts. A block is a
// maximal run of aligned pairs over the whole record, across piece borders; the columns come from
// the re-alignment engine exactly as the statistics see them.
#include <cstdio>

#include "align/align_internal.h"

namespace {

struct psl_context {
    psl_block_state* blocks;
    int32_t selector;
};

// The value of a finished block in the list the selector names (1 qStarts, 2 tStarts, 3 sizes).
void print_block(const psl_block_state& b, int32_t selector) {
    long value;
    switch (selector) {
        case 1: value = b.start1; break;
        case 2: value = b.start2; break;
        case 3: value = b.size; break;
        default: return;
    }
    std::fprintf(result_stream(), "%ld,", value);
}

void psl_column(void* ctx, int32_t code, int32_t p1, int32_t p2) {
    const psl_context& c = *static_cast<const psl_context*>(ctx);
    psl_block_state& b = *c.blocks;
    if (move_is_pair(code)) {
        if (!b.last_was_pair) {
            b.start1 = p1;
            b.start2 = p2;
            b.size = 0;
            ++b.count;
        }
        ++b.size;
        b.last_was_pair = true;
    } else {
        if (b.last_was_pair) print_block(b, c.selector);
        b.last_was_pair = false;
    }
}

column_sink psl_sink(psl_context& c) { return column_sink{psl_column, &c}; }

}  // namespace

void alignment_SG_PSL_MA(const uint8_t* seq1, const uint8_t* seq2, int32_t offset, const MA* record,
                         int32_t selector) {
    print_psl_list(record_column_runs(seq1, seq2, offset, record, kPslPieceTexts), selector);
}

void left_alignment_SG_PSL_Border(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                  int32_t pos2, int32_t len2, psl_block_state* blocks, int32_t selector) {
    psl_context c{blocks, selector};
    realign_piece(piece_kind::left_border, seq1, pos1, len1, seq2, pos2, len2, kPslPieceTexts.left, psl_sink(c));
}

void alignment_SG_PSL_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                     int32_t pos2, int32_t len2, psl_block_state* blocks, int32_t selector) {
    psl_context c{blocks, selector};
    realign_piece(piece_kind::between, seq1, pos1, len1, seq2, pos2, len2, kPslPieceTexts.between, psl_sink(c));
}

void right_alignment_SG_PSL_Border(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                   int32_t pos2, int32_t len2, psl_block_state* blocks, int32_t selector) {
    psl_context c{blocks, selector};
    realign_piece(piece_kind::right_border, seq1, pos1, len1, seq2, pos2, len2, kPslPieceTexts.right, psl_sink(c));
}

// The alignment text of -d 1: both sequences one above the other with a line of match markers
// between them and a position ruler above and below, in blocks of at most 80 columns. The columns
// come from the re-alignment engine exactly as the statistics see them.
#include <cstdio>
#include <cstring>

#include "align/align_internal.h"
#include "input/input.h"

namespace {

// A full block writes its terminators at index kBlockColumns, so each line of a text_block needs
// one character more than it prints.
constexpr int kBlockColumns = kTextBlockColumns;
constexpr int kLastLabelColumn = 79;  // a label must end by this column

// The lines of a text_block.
enum { kRuler1, kLetters1, kMarkers, kLetters2, kRuler2 };
// The enumerators index text_block::lines, and display_flush prints the lines in that order, so
// their order is the layout of the output.
static_assert(kRuler2 + 1 == kTextLines);

// A letter whose position is a multiple of 10 gets the label "|n" starting at its column, if the
// label ends by column 79; it may run over the next columns, which then keep its characters.
void ruler_cell(char* ruler, int c, char letter, long pos) {
    // A gap arrives with position 0, itself a multiple of 10, so the test for '-' keeps it from
    // being labelled. The label takes one column more than its digits: position 100 at column 76
    // fills 76 to 79, while at column 77 it is left out.
    if (letter != '-' && pos % 10 == 0 && count_digits(pos) + c <= kLastLabelColumn) {
        char label[32];
        const int n = std::snprintf(label, sizeof label, "|%ld", pos);
        // The terminator is not copied, so the cell after the label stays 0 and a later column can
        // still blank it or start its own label there.
        std::memcpy(ruler + c, label, static_cast<std::size_t>(n));
    } else if (ruler[c] == 0) {
        ruler[c] = ' ';
    }
}

// A label running past the last column of the block is dropped together with the space before it.
void end_ruler(char* ruler, int c) {
    // A character already at column c belongs to a label that started earlier. With c = 12 and
    // "|100" at columns 10 to 13, the scan stops at the space in column 9 and cuts there; with no
    // space before the label the whole ruler becomes empty.
    if (ruler[c] != 0 && ruler[c] != ' ') {
        int q = c - 1;
        while (q >= 0 && ruler[q] != ' ') --q;
        ruler[q >= 0 ? q : 0] = 0;
    }
    ruler[c] = 0;
}

// Codes are compared after folding, so two different raw codes can still give '|'. Folded codes
// that differ only in the bit of value 2, such as 1 and 3, give ':'.
char pair_marker(uint8_t a, uint8_t b) {
    const uint8_t fa = fold_code(a);
    const uint8_t fb = fold_code(b);
    if (fa == fb) return '|';
    return (fa ^ fb) == 2 ? ':' : '.';
}

// A column_sink carries a single untyped pointer, so everything display_sink_column needs travels
// here. The block is borrowed, which lets successive pieces fill the same one.
struct display_context {
    const uint8_t* seq1;
    const uint8_t* seq2;
    int32_t chunk1;
    int32_t reverse;
    text_block* block;
};

// The forward-strand position (1-based) of a seq1 letter.
long seq1_position(const display_context& c, int32_t p) {
    const int32_t* sizes = c.block->query_chunksize;
    // On the reverse strand positions count down from the chunk's size: with size 100, p = 0 gives
    // 100 and p = 99 gives 1. Without a size table or a valid chunk, the plain p + 1 is used.
    if (c.reverse && sizes != nullptr && c.chunk1 >= 0) return static_cast<long>(sizes[c.chunk1]) - p;
    return static_cast<long>(p) + 1;
}

void display_sink_column(void* ctx, int32_t code, int32_t p1, int32_t p2) {
    const display_context& c = *static_cast<const display_context*>(ctx);
    if (move_is_pair(code)) {
        const uint8_t a = c.seq1[p1];
        const uint8_t b = c.seq2[p2];
        display_column(*c.block, kCodeLetters[a & 31], seq1_position(c, p1), pair_marker(a, b),
                       kCodeLetters[b & 31], static_cast<long>(p2) + 1);
    } else if (move_is_seq1_gap(code)) {
        display_column(*c.block, kCodeLetters[c.seq1[p1] & 31], seq1_position(c, p1), ' ', '-', 0);
    } else {
        display_column(*c.block, '-', 0, ' ', kCodeLetters[c.seq2[p2] & 31], static_cast<long>(p2) + 1);
    }
}

column_sink display_sink(display_context& c) { return column_sink{display_sink_column, &c}; }

}  // namespace

int count_digits(long n) {
    int digits = n < 0 ? 2 : 1;  // the sign and the first digit
    // Subtracting in unsigned arithmetic gives the magnitude even of the smallest long, whose
    // negation would overflow.
    unsigned long u = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    while (u >= 10) {
        u /= 10;
        ++digits;
    }
    return digits;
}

void display_column(text_block& block, char letter1, long pos1, char marker, char letter2, long pos2) {
    auto& lines = block.lines;
    const int c = block.column;
    ruler_cell(lines[kRuler1], c, letter1, pos1);
    ruler_cell(lines[kRuler2], c, letter2, pos2);
    lines[kLetters1][c] = letter1;
    lines[kMarkers][c] = marker;
    lines[kLetters2][c] = letter2;
    // Flushing as soon as the block is full keeps the column below kBlockColumns on the next
    // entry.
    if (++block.column == kBlockColumns) display_flush(block);
}

void display_flush(text_block& block) {
    auto& lines = block.lines;
    const int c = block.column;
    // An empty block prints nothing, so a final flush right after a full block adds no blank
    // lines.
    if (c >= 1) {
        end_ruler(lines[kRuler1], c);
        end_ruler(lines[kRuler2], c);
        lines[kLetters1][c] = lines[kMarkers][c] = lines[kLetters2][c] = 0;
        FILE* out = result_stream();
        for (const char* line : lines) {
            std::fputs(line, out);
            std::fputc('\n', out);
        }
        std::fputc('\n', out);
    }
    block.column = 0;
    // ruler_cell and end_ruler take a zero cell as untouched, so leftovers of the last block would
    // show up as labels in the next.
    std::memset(lines, 0, sizeof lines);
}

void display_alignment_SG_MA(const uint8_t* seq1, const uint8_t* seq2, const MA* record,
                             const int32_t* query_chunksize) {
    display_column_runs(seq1, seq2, record, record_column_runs(seq1, seq2, 0, record, kDisplayPieceTexts),
                        query_chunksize);
}

void display_column_runs(const uint8_t* seq1, const uint8_t* seq2, const MA* record,
                         const std::vector<column_run>& runs, const int32_t* query_chunksize) {
    text_block block;
    block.query_chunksize = query_chunksize;
    display_context c{seq1, seq2, record->chunk1, record->reverse, &block};
    for (const column_run& r : runs) {
        // The sink only asks whether a code is a pair or a seq1 gap, so one representative code
        // per kind is enough.
        const int32_t code = r.kind == column_kind::pair       ? kMovePairFromMatch
                             : r.kind == column_kind::seq1_gap ? kMoveExtend1
                                                               : kMoveExtend2;
        // The sequence without a letter in the run keeps its position: a seq1 gap run of length 3
        // from pos1 = 5 reads 5, 6 and 7 while pos2 stands still.
        const int32_t step1 = r.kind == column_kind::seq2_gap ? 0 : 1;
        const int32_t step2 = r.kind == column_kind::seq1_gap ? 0 : 1;
        for (int32_t k = 0; k < r.length; ++k)
            display_sink_column(&c, code, r.pos1 + k * step1, r.pos2 + k * step2);
    }
    // The last block is usually partly filled and would be lost without this call.
    display_flush(block);
}

// The block may be left partly filled so that the next piece continues on the same line; after the
// last piece the caller has to call display_flush.
void display_left_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1,
                                              const uint8_t* seq2, int32_t pos2, int32_t len2, int32_t chunk1,
                                              int32_t reverse, text_block& block) {
    display_context c{seq1, seq2, chunk1, reverse, &block};
    realign_piece(piece_kind::left_border, seq1, pos1, len1, seq2, pos2, len2,
                  kDisplayPieceTexts.left, display_sink(c));
}

void display_alignment_ungapped(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2,
                                int32_t length, int32_t chunk1, int32_t reverse, text_block& block) {
    display_context c{seq1, seq2, chunk1, reverse, &block};
    ungapped_columns(pos1, pos2, length, display_sink(c));
}

void display_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                         int32_t pos2, int32_t len2, int32_t chunk1, int32_t reverse,
                                         text_block& block) {
    display_context c{seq1, seq2, chunk1, reverse, &block};
    realign_piece(piece_kind::between, seq1, pos1, len1, seq2, pos2, len2,
                  kDisplayPieceTexts.between, display_sink(c));
}

void display_right_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1,
                                               const uint8_t* seq2, int32_t pos2, int32_t len2,
                                               int32_t chunk1, int32_t reverse, text_block& block) {
    display_context c{seq1, seq2, chunk1, reverse, &block};
    realign_piece(piece_kind::right_border, seq1, pos1, len1, seq2, pos2, len2,
                  kDisplayPieceTexts.right, display_sink(c));
}

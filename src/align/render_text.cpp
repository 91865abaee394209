// The alignment text of -d 1: both sequences one above the other with a line of match markers
// between them and a position ruler above and below, in blocks of at most 80 columns. The columns
// come from the re-alignment engine exactly as the statistics see them.
#include <cstdio>
#include <cstring>

#include "align/align.h"

const int32_t* gp_display_chunksize = nullptr;

namespace {

constexpr int kBlockColumns = 80;
constexpr int kLastLabelColumn = 79;  // a label must end by this column
constexpr int kLineBytes = kBlockColumns + 1;

// seq1 ruler, seq1 letters, markers, seq2 letters, seq2 ruler; one block at a time.
enum { kRuler1, kLetters1, kMarkers, kLetters2, kRuler2, kLines };
char g_lines[kLines][kLineBytes];
int g_column = 0;

// A letter whose position is a multiple of 10 gets the label "|n" starting at its column, if the
// label ends by column 79; it may run over the next columns, which then keep its characters.
void ruler_cell(char* ruler, char letter, long pos) {
    const int c = g_column;
    if (letter != '-' && pos % 10 == 0 && count_digits(pos) + c <= kLastLabelColumn) {
        char label[32];
        const int n = std::snprintf(label, sizeof label, "|%ld", pos);
        std::memcpy(ruler + c, label, static_cast<std::size_t>(n));
    } else if (ruler[c] == 0) {
        ruler[c] = ' ';
    }
}

// A label running past the last column of the block is dropped together with the space before it.
void end_ruler(char* ruler, int c) {
    if (ruler[c] != 0 && ruler[c] != ' ') {
        int q = c - 1;
        while (q >= 0 && ruler[q] != ' ') --q;
        ruler[q >= 0 ? q : 0] = 0;
    }
    ruler[c] = 0;
}

char pair_marker(uint8_t a, uint8_t b) {
    const uint8_t fa = fold_code(a);
    const uint8_t fb = fold_code(b);
    if (fa == fb) return '|';
    return (fa ^ fb) == 2 ? ':' : '.';
}

struct display_context {
    const uint8_t* seq1;
    const uint8_t* seq2;
    int32_t chunk1;
    int32_t reverse;
};

// The forward-strand position (1-based) of a seq1 letter.
long seq1_position(const display_context& c, int32_t p) {
    if (c.reverse && gp_display_chunksize != nullptr && c.chunk1 >= 0)
        return static_cast<long>(gp_display_chunksize[c.chunk1]) - p;
    return static_cast<long>(p) + 1;
}

void display_sink_column(void* ctx, int32_t code, int32_t p1, int32_t p2) {
    const display_context& c = *static_cast<const display_context*>(ctx);
    if (move_is_pair(code)) {
        const uint8_t a = c.seq1[p1];
        const uint8_t b = c.seq2[p2];
        display_column(kCodeLetters[a & 31], seq1_position(c, p1), pair_marker(a, b), kCodeLetters[b & 31],
                       static_cast<long>(p2) + 1);
    } else if (move_is_seq1_gap(code)) {
        display_column(kCodeLetters[c.seq1[p1] & 31], seq1_position(c, p1), ' ', '-', 0);
    } else {
        display_column('-', 0, ' ', kCodeLetters[c.seq2[p2] & 31], static_cast<long>(p2) + 1);
    }
}

column_sink display_sink(display_context& c) { return column_sink{display_sink_column, &c}; }

}  // namespace

int count_digits(long n) {
    int digits = n < 0 ? 2 : 1;  // the sign and the first digit
    unsigned long u = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    while (u >= 10) {
        u /= 10;
        ++digits;
    }
    return digits;
}

void display_column(char letter1, long pos1, char marker, char letter2, long pos2) {
    ruler_cell(g_lines[kRuler1], letter1, pos1);
    ruler_cell(g_lines[kRuler2], letter2, pos2);
    g_lines[kLetters1][g_column] = letter1;
    g_lines[kMarkers][g_column] = marker;
    g_lines[kLetters2][g_column] = letter2;
    if (++g_column == kBlockColumns) display_flush();
}

void display_flush() {
    const int c = g_column;
    if (c >= 1) {
        end_ruler(g_lines[kRuler1], c);
        end_ruler(g_lines[kRuler2], c);
        g_lines[kLetters1][c] = g_lines[kMarkers][c] = g_lines[kLetters2][c] = 0;
        FILE* out = result_stream();
        for (const char* line : g_lines) {
            std::fputs(line, out);
            std::fputc('\n', out);
        }
        std::fputc('\n', out);
    }
    g_column = 0;
    std::memset(g_lines, 0, sizeof g_lines);
}

void display_alignment_SG_MA(const uint8_t* seq1, const uint8_t* seq2, const MA* record) {
    display_column_runs(seq1, seq2, record, record_column_runs(seq1, seq2, 0, record, kDisplayPieceTexts));
}

void display_column_runs(const uint8_t* seq1, const uint8_t* seq2, const MA* record,
                         const std::vector<column_run>& runs) {
    display_context c{seq1, seq2, record->chunk1, record->reverse};
    for (const column_run& r : runs) {
        const int32_t code = r.kind == column_kind::pair       ? kMovePairFromMatch
                             : r.kind == column_kind::seq1_gap ? kMoveExtend1
                                                               : kMoveExtend2;
        const int32_t step1 = r.kind == column_kind::seq2_gap ? 0 : 1;
        const int32_t step2 = r.kind == column_kind::seq1_gap ? 0 : 1;
        for (int32_t k = 0; k < r.length; ++k)
            display_sink_column(&c, code, r.pos1 + k * step1, r.pos2 + k * step2);
    }
    display_flush();
}

void display_left_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1,
                                              const uint8_t* seq2, int32_t pos2, int32_t len2, int32_t chunk1,
                                              int32_t reverse) {
    display_context c{seq1, seq2, chunk1, reverse};
    realign_piece(piece_kind::left_border, seq1, pos1, len1, seq2, pos2, len2,
                  kDisplayPieceTexts.left, display_sink(c));
}

void display_alignment_ungapped(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2,
                                int32_t length, int32_t chunk1, int32_t reverse) {
    display_context c{seq1, seq2, chunk1, reverse};
    ungapped_columns(pos1, pos2, length, display_sink(c));
}

void display_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                         int32_t pos2, int32_t len2, int32_t chunk1, int32_t reverse) {
    display_context c{seq1, seq2, chunk1, reverse};
    realign_piece(piece_kind::between, seq1, pos1, len1, seq2, pos2, len2,
                  kDisplayPieceTexts.between, display_sink(c));
}

void display_right_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1,
                                               const uint8_t* seq2, int32_t pos2, int32_t len2,
                                               int32_t chunk1, int32_t reverse) {
    display_context c{seq1, seq2, chunk1, reverse};
    realign_piece(piece_kind::right_border, seq1, pos1, len1, seq2, pos2, len2,
                  kDisplayPieceTexts.right, display_sink(c));
}

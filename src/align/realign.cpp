// Bordered semi-global re-alignment of a record: the dynamic programme and traceback of one
// piece, the walk over a record's pieces, and the statistics consumer of the columns.
//
// A piece's cell (i, j) stands for i letters of seq1 and j of seq2 consumed from the piece's start
// (pos1, pos2); layer k = min(i, j) is the L-shaped set of cells around the corner (k, k), and a
// layer is stored as one table row indexed by the diagonal offset d = i - j. Unlike the X-drop
// extensions, every layer is kept, so the traceback can walk back from the end cell (len1, len2).
#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "align/align_internal.h"
#include "input/input.h"

void (*realign_test_hook)(realign_piece_view& view) = nullptr;

namespace {

constexpr int32_t MI = MINUS_INFINITY;

// Sums are taken in 64 bits and stored saturated; the traceback repeats the same arithmetic, so a
// value and the sum that produced it always compare equal.
inline int32_t sat(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

inline int32_t pair_score(const int32_t* table, uint8_t a, uint8_t b) {
    return table[((a & 31u) << 5) | (b & 31u)];
}

inline bool fits32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

void warn(const char* routine, int which) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %d", routine, which);
    print_warning(text);
}

// Geometry of one gapped piece.
struct piece_layout {
    bool leftward;
    const uint8_t* seq1;
    int32_t pos1, len1;
    const uint8_t* seq2;
    int32_t pos2, len2;
    int32_t lo, hi;  // band offsets, lo <= -1 and hi >= 1
    int32_t width;
    int32_t layers;  // min(len1, len2)

    // Letters of cell (i, j), i, j >= 1.
    const uint8_t* letter1(int32_t i) const { return leftward ? seq1 + (pos1 - i) : seq1 + (pos1 + i - 1); }
    const uint8_t* letter2(int32_t j) const { return leftward ? seq2 + (pos2 - j) : seq2 + (pos2 + j - 1); }
    bool in_band(int32_t i, int32_t j) const {
        const int32_t d = i - j;
        return d >= lo && d <= hi;
    }
};

// Fills every layer of the band: the two-state recurrences of the extensions, without pruning.
void fill_tables(const piece_layout& L, direct_table<int32_t>& M, direct_table<int32_t>& G) {
    const int32_t* table = gp_score_table.first_row();
    const int64_t open = gv_gap_open;
    const int64_t ext = gv_gap_extend;
    const int32_t lo = L.lo;
    const int32_t hi = L.hi;

    // Rows shifted so that they are indexed by the offset; lo <= -1 keeps the shift inside the row.
    int32_t* mp = M[0] - lo;
    int32_t* gp = G[0] - lo;
    std::fill(mp + lo, mp + hi + 1, MI);
    std::fill(gp + lo, gp + hi + 1, MI);
    mp[0] = 0;
    for (int32_t d = 1; d <= std::min(hi, L.len1); ++d) gp[d] = sat(open + (d - 1) * ext);
    for (int32_t d = -1; d >= std::max(lo, -L.len2); --d) gp[d] = sat(open + (-d - 1) * ext);

    for (int32_t k = 1; k <= L.layers; ++k) {
        int32_t* mc = M[k] - lo;
        int32_t* gc = G[k] - lo;
        std::fill(mc + lo, mc + hi + 1, MI);
        std::fill(gc + lo, gc + hi + 1, MI);
        const int32_t dmax = std::min(hi, L.len1 - k);  // cell (k + d, k) inside the window
        const int32_t dmin = std::max(lo, k - L.len2);  // cell (k, k - d) inside the window

        for (int32_t d = dmin; d <= dmax; ++d) {
            const uint8_t* a = L.letter1(d > 0 ? k + d : k);
            const uint8_t* b = L.letter2(d < 0 ? k - d : k);
            // A position is never aligned with itself in a self comparison.
            mc[d] = a == b ? MI : sat(int64_t{std::max(mp[d], gp[d])} + pair_score(table, *a, *b));
        }

        gc[0] = std::max(std::max(sat(mp[-1] + open), sat(mp[1] + open)),
                         std::max(sat(gp[-1] + ext), sat(gp[1] + ext)));
        // Each arm outward from the corner; its outermost cell takes only its neighbour toward the
        // corner, whatever ends the arm.
        for (int32_t d = 1; d <= dmax; ++d) {
            int32_t g = std::max(sat(mc[d - 1] + open), sat(gc[d - 1] + ext));
            if (d < dmax) g = std::max(g, std::max(sat(mp[d + 1] + open), sat(gp[d + 1] + ext)));
            gc[d] = g;
        }
        for (int32_t d = -1; d >= dmin; --d) {
            int32_t g = std::max(sat(mc[d + 1] + open), sat(gc[d + 1] + ext));
            if (d > dmin) g = std::max(g, std::max(sat(mp[d - 1] + open), sat(gp[d - 1] + ext)));
            gc[d] = g;
        }
        mp = mc;
        gp = gc;
    }
}

// count letters of one side opposite a gap, in traceback order: the column nearest the start cell,
// put last, opens the run.
template <class Put>
void trace_run(Put& put, int side, int32_t count) {
    for (int32_t c = count; c >= 2; --c) put(side == 1 ? kMoveExtend1 : kMoveExtend2);
    if (count >= 1) put(side == 1 ? kMoveOpen1 : kMoveOpen2);
}

int32_t start_marker(const piece_layout& L, const direct_table<int32_t>& M, const direct_table<int32_t>& G) {
    const int32_t k = L.layers;
    const int32_t c = L.len1 - L.len2 - L.lo;
    return M[k][c] >= G[k][c] ? 1 : 2;
}

// Walks back from the end cell (len1, len2) to the start cell and puts one move code per column,
// from the end cell's column toward the start.
//
// Consistent tables always let a predecessor fit. If none does (warnings 1 and 2), the path is
// abandoned at that cell: its letters and all those between it and the start cell become letters
// opposite gaps, the seq1 ones put first, then the seq2 ones, each run opened once, so the piece
// still yields exactly its len1 and len2 letters.
template <class Put>
void traceback(const piece_layout& L, const direct_table<int32_t>& M, const direct_table<int32_t>& G,
               const char* routine, Put& put) {
    const int32_t* table = gp_score_table.first_row();
    const int64_t open = gv_gap_open;
    const int64_t ext = gv_gap_extend;
    auto m = [&](int32_t i, int32_t j) { return M[std::min(i, j)][i - j - L.lo]; };
    auto g = [&](int32_t i, int32_t j) { return G[std::min(i, j)][i - j - L.lo]; };
    const int longer = L.len2 > L.len1 ? 2 : 1;
    const int other = 3 - longer;

    int32_t i = L.len1;
    int32_t j = L.len2;
    bool in_match = start_marker(L, M, G) == 1;
    while (i > 0 && j > 0) {
        if (in_match) {
            const uint8_t* a = L.letter1(i);
            const uint8_t* b = L.letter2(j);
            const int32_t cell = m(i, j);
            int32_t code = 0;
            if (a != b) {
                const int64_t s = pair_score(table, *a, *b);
                if (sat(m(i - 1, j - 1) + s) == cell)
                    code = kMovePairFromMatch;
                else if (sat(g(i - 1, j - 1) + s) == cell)
                    code = kMovePairFromGap;
            }
            if (code == 0) {
                warn(routine, 1);
                break;
            }
            put(code);
            in_match = code == kMovePairFromMatch;
            --i;
            --j;
        } else {
            const int32_t cell = g(i, j);
            // Openings before extensions; within each, the neighbour on the longer side first.
            static constexpr bool kOpening[4] = {true, true, false, false};
            const int sides[4] = {longer, other, longer, other};
            int32_t code = 0;
            for (int c = 0; c < 4 && code == 0; ++c) {
                const int32_t ni = sides[c] == 1 ? i - 1 : i;
                const int32_t nj = sides[c] == 2 ? j - 1 : j;
                if (!L.in_band(ni, nj)) continue;
                const int32_t v = kOpening[c] ? sat(m(ni, nj) + open) : sat(g(ni, nj) + ext);
                if (v != cell) continue;
                code = kOpening[c] ? (sides[c] == 1 ? kMoveOpen1 : kMoveOpen2)
                                   : (sides[c] == 1 ? kMoveExtend1 : kMoveExtend2);
                in_match = kOpening[c];
                i = ni;
                j = nj;
            }
            if (code == 0) {
                warn(routine, 2);
                break;
            }
            put(code);
        }
    }
    // Layer 0 (one side used up) or an abandoned path.
    trace_run(put, 1, i);
    trace_run(put, 2, j);
}

// Turns move codes, read left to right, into columns with their positions. It never takes more
// letters than the piece holds, and pad() gives whatever is left as letters opposite gaps.
struct column_cursor {
    const column_sink& sink;
    int32_t c1, c2;        // positions of the next letters
    int32_t left1, left2;  // letters not yet consumed

    bool take(int32_t code) {
        if (move_is_pair(code)) {
            if (left1 < 1 || left2 < 1) return false;
            sink.column(sink.ctx, code, c1++, c2++);
            --left1;
            --left2;
        } else if (move_is_seq1_gap(code)) {
            if (left1 < 1) return false;
            sink.column(sink.ctx, code, c1++, c2);
            --left1;
        } else {
            if (left2 < 1) return false;
            sink.column(sink.ctx, code, c1, c2++);
            --left2;
        }
        return true;
    }
    void pad() {
        for (bool first = true; left1 > 0; first = false) take(first ? kMoveOpen1 : kMoveExtend1);
        for (bool first = true; left2 > 0; first = false) take(first ? kMoveOpen2 : kMoveExtend2);
    }
};

}  // namespace

void realign_piece(piece_kind kind, const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                   int32_t pos2, int32_t len2, const piece_texts& texts, const column_sink& sink) {
    // Overlapping tuples would give a negative length; such a piece has no letters of its own.
    if (len1 < 0 || len2 < 0 || (len1 == 0 && len2 == 0)) return;

    const int64_t reach = int64_t{std::max(gv_delta, 0)} + 1;
    const int64_t shift = int64_t{len1} - len2;  // offset of the end cell
    int64_t lo, hi;
    if (kind == piece_kind::between) {
        // The bridge's band: both end diagonals and everything between, widened on both sides.
        lo = -reach + std::min<int64_t>(0, shift);
        hi = reach + std::max<int64_t>(0, shift);
    } else {
        // The border's end cell comes from an extension within reach of the start diagonal; the
        // band still grows to hold it should a record bring it farther out.
        lo = std::min(-reach, shift);
        hi = std::max(reach, shift);
    }
    const int64_t width = hi - lo + 1;
    const int64_t rows = int64_t{std::min(len1, len2)} + 1;
    if (width > std::numeric_limits<int32_t>::max() || rows > std::numeric_limits<int32_t>::max())
        allocation_error("itable", "int_directtable");

    piece_layout L{kind == piece_kind::left_border, seq1, pos1, len1, seq2, pos2, len2,
                   static_cast<int32_t>(lo), static_cast<int32_t>(hi), static_cast<int32_t>(width),
                   std::min(len1, len2)};
    direct_table<int32_t> M = int_directtable(L.layers + 1, L.width);
    direct_table<int32_t> G = int_directtable(L.layers + 1, L.width);
    fill_tables(L, M, G);
    if (realign_test_hook) {
        realign_piece_view view{1, kind, len1, len2, L.lo, &M, &G, nullptr, 0};
        realign_test_hook(view);
    }

    if (L.leftward) {
        // Traced from the piece's left end toward the tuple, so each column is final when found.
        column_cursor cur{sink, pos1 - len1, pos2 - len2, len1, len2};
        auto put = [&](int32_t code) { cur.take(code); };
        traceback(L, M, G, texts.routine, put);
        cur.pad();
        return;
    }

    // Traced from the right end: codes go into bk backwards and are then read left to right.
    const int64_t n = int64_t{len1} + len2;
    std::vector<int32_t> bk;
    checked_resize(bk, static_cast<std::size_t>(n) + 1, "bk", texts.bk_function);
    bk[n] = start_marker(L, M, G);
    int64_t w = n;
    auto put = [&](int32_t code) { bk[--w] = code; };
    traceback(L, M, G, texts.routine, put);
    if (realign_test_hook) {
        realign_piece_view view{2, kind, len1, len2, L.lo, &M, &G, bk.data(), static_cast<int32_t>(w)};
        realign_test_hook(view);
    }
    column_cursor cur{sink, pos1, pos2, len1, len2};
    for (int64_t r = w; r < n && (cur.left1 > 0 || cur.left2 > 0); ++r) {
        if (bk[r] < 1 || bk[r] > 6) {
            warn(texts.routine, 3);
            continue;
        }
        if (!cur.take(bk[r])) break;
    }
    // Only a corrupted record leaves letters over; they follow as letters opposite gaps.
    cur.pad();
}

void ungapped_columns(int32_t pos1, int32_t pos2, int32_t length, const column_sink& sink) {
    for (int32_t i = 0; i < length; ++i) sink.column(sink.ctx, kMovePairFromMatch, pos1 + i, pos2 + i);
}

void walk_record_pieces(const uint8_t* seq1, const uint8_t* seq2, int32_t offset, const MA* record,
                        const piece_family& family, void* ctx) {
    const tuple* t = record->tuples;
    if (t == nullptr) return;
    const int64_t begin1 = int64_t{record->begin1} + offset;
    const int64_t end1 = int64_t{record->end1} + offset;
    auto start1 = [&](const tuple* u) { return int64_t{u->end2} - u->diag - u->size + offset; };
    auto start2 = [&](const tuple* u) { return int64_t{u->end2} - u->size; };
    // A piece whose positions or lengths leave 32 bits belongs to no sane record; it is left out.
    auto sane = [](int64_t a, int64_t b, int64_t c, int64_t d) {
        return fits32(a) && fits32(b) && fits32(c) && fits32(d);
    };

    int64_t s1 = start1(t);
    int64_t s2 = start2(t);
    const int64_t l1 = s1 - begin1;
    const int64_t l2 = s2 - record->begin2;
    if (l1 > 0 && l2 > 0 && sane(s1, l1, s2, l2))
        family.left(seq1, static_cast<int32_t>(s1), static_cast<int32_t>(l1), seq2, static_cast<int32_t>(s2),
                     static_cast<int32_t>(l2), ctx);

    int64_t e1 = s1;
    int64_t e2 = s2;
    for (; t != nullptr; t = t->succ) {
        s1 = start1(t);
        s2 = start2(t);
        if (sane(s1, s2, t->size, 0)) {
            family.tuple(seq1, static_cast<int32_t>(s1), seq2, static_cast<int32_t>(s2), t->size, ctx);
        }
        e1 = s1 + std::max(t->size, 0);
        e2 = s2 + std::max(t->size, 0);
        if (t->succ != nullptr) {
            const int64_t g1 = start1(t->succ) - e1;
            const int64_t g2 = start2(t->succ) - e2;
            if (sane(e1, g1, e2, g2))
                family.between(seq1, static_cast<int32_t>(e1), static_cast<int32_t>(g1), seq2,
                               static_cast<int32_t>(e2), static_cast<int32_t>(g2), ctx);
        }
    }

    const int64_t r1 = end1 - e1;
    const int64_t r2 = int64_t{record->end2} - e2;
    if (r1 > 0 && r2 > 0 && sane(e1, r1, e2, r2))
        family.right(seq1, static_cast<int32_t>(e1), static_cast<int32_t>(r1), seq2, static_cast<int32_t>(e2),
                     static_cast<int32_t>(r2), ctx);
}

// ---------------------------------------------------------------------------------------------
// Statistics.

namespace {

struct stats_context {
    const uint8_t* seq1;
    const uint8_t* seq2;
    tri_registers* registers;
    MA* record;
    feature* f;
};

// Pushes a two-bit value; true when the register then holds a whole trinucleotide.
inline bool tri_push(uint32_t& reg, uint32_t value) {
    reg = ((reg << 2) | value) & 0xFC00003Fu;
    return reg == (reg & 0x3Fu);
}

inline int32_t mod3(int32_t p) { return ((p % 3) + 3) % 3; }

void stats_column(void* ctx, int32_t code, int32_t p1, int32_t p2) {
    stats_context& c = *static_cast<stats_context*>(ctx);
    tri_registers& reg = *c.registers;
    MA& r = *c.record;
    feature& f = *c.f;
    if (move_is_pair(code)) {
        const uint8_t a = c.seq1[p1];
        const uint8_t b = c.seq2[p2];
        const uint8_t fa = fold_code(a);
        const uint8_t fb = fold_code(b);
        if (fa == fb) {
            if (tri_push(reg.match, gp_nuc_value[a & 31])) ++f.tri_count_match[reg.match];
        } else {
            ++r.mutations1[mod3(p1)];
            ++r.mutations2[mod3(p2)];
            reg.match = kTriRegisterEmpty;
            if ((fa ^ fb) == 2)
                ++r.ts;
            else
                ++r.tv;
        }
        if (tri_push(reg.seq1, gp_nuc_value[a & 31])) ++f.tri_count1[reg.seq1];
        if (tri_push(reg.seq2, gp_nuc_value[b & 31])) ++f.tri_count2[reg.seq2];
        // Trinucleotide 0 (AAA) takes no part in the pair table.
        if (reg.seq1 >= 1 && reg.seq1 <= 63 && reg.seq2 >= 1 && reg.seq2 <= 63) ++f.tri_pair[reg.seq1][reg.seq2];
        return;
    }
    // Letters opposite gaps break a run of matches but are not pushed into the sequence registers.
    ++r.gaps;
    reg.match = kTriRegisterEmpty;
    if (move_is_seq1_gap(code)) {
        ++r.base_insert1;
        if (code == kMoveOpen1) ++r.num_insert1;
    } else {
        ++r.base_insert2;
        if (code == kMoveOpen2) ++r.num_insert2;
    }
}

column_sink stats_sink(stats_context& c) { return column_sink{stats_column, &c}; }

void stats_left(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2, int32_t len2,
                void* ctx) {
    auto& c = *static_cast<stats_context*>(ctx);
    left_alignment_SG_stats_Border(seq1, pos1, len1, seq2, pos2, len2, c.registers, c.record, c.f);
}
void stats_tuple(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2, int32_t length, void* ctx) {
    auto& c = *static_cast<stats_context*>(ctx);
    alignment_ungapped_stats(seq1, pos1, seq2, pos2, length, c.registers, c.record, c.f);
}
void stats_between(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                   int32_t len2, void* ctx) {
    auto& c = *static_cast<stats_context*>(ctx);
    alignment_SG_stats_Border_noflush(seq1, pos1, len1, seq2, pos2, len2, c.registers, c.record, c.f);
}
void stats_right(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2, int32_t len2,
                 void* ctx) {
    auto& c = *static_cast<stats_context*>(ctx);
    right_alignment_SG_stats_Border(seq1, pos1, len1, seq2, pos2, len2, c.registers, c.record, c.f);
}

constexpr piece_family kStatsFamily{stats_left, stats_tuple, stats_between, stats_right};

}  // namespace

void alignment_SG_stats_MA(const uint8_t* seq1, const uint8_t* seq2, MA* record, feature* f) {
    tri_registers registers;
    stats_context c{seq1, seq2, &registers, record, f};
    walk_record_pieces(seq1, seq2, 0, record, kStatsFamily, &c);
}

void left_alignment_SG_stats_Border(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                    int32_t pos2, int32_t len2, tri_registers* registers, MA* record,
                                    feature* f) {
    stats_context c{seq1, seq2, registers, record, f};
    realign_piece(piece_kind::left_border, seq1, pos1, len1, seq2, pos2, len2, kStatsPieceTexts.left, stats_sink(c));
}

void alignment_ungapped_stats(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2,
                              int32_t length, tri_registers* registers, MA* record, feature* f) {
    stats_context c{seq1, seq2, registers, record, f};
    ungapped_columns(pos1, pos2, length, stats_sink(c));
}

void alignment_SG_stats_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                       int32_t pos2, int32_t len2, tri_registers* registers, MA* record,
                                       feature* f) {
    stats_context c{seq1, seq2, registers, record, f};
    realign_piece(piece_kind::between, seq1, pos1, len1, seq2, pos2, len2, kStatsPieceTexts.between, stats_sink(c));
}

void right_alignment_SG_stats_Border(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                     int32_t pos2, int32_t len2, tri_registers* registers, MA* record,
                                     feature* f) {
    stats_context c{seq1, seq2, registers, record, f};
    realign_piece(piece_kind::right_border, seq1, pos1, len1, seq2, pos2, len2, kStatsPieceTexts.right,
                  stats_sink(c));
}

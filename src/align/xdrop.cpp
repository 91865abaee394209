// Scores and extensions of chains of seed hits: the ungapped score of a hit, the fast hop
// extensions, the exact banded X-drop extensions and the bridge between two hits.
//
// The bridge, the exact X-drop extensions and the hop estimate first offer each call to the 16-bit
// kernels of the processor (align/kernels.h); the routines here are the reference they are tested
// against, and the exact paths for every call those kernels decline.
//
// The dynamic programme walks L-shaped layers: layer k holds the cells with min(i, j) = k, one per
// diagonal offset d = i - j, so a row indexed by d holds one whole layer. Match values of a cell come
// from the same diagonal one layer back; gap values from the neighbour toward the corner (same
// layer) and from the neighbour one diagonal further out (previous layer). Two layers of two states
// are all that is ever kept.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <limits>
#include <vector>

#include "align/align.h"
#include "align/kernels.h"

namespace {

// The score table is one block of 32 x 32 entries; index it directly.
inline int32_t pair_score(const int32_t* table, uint8_t row, uint8_t col) {
    return table[((row & 31u) << 5) | (col & 31u)];
}

// -xdrop without overflow for the one value that has no negation.
inline int32_t negate(int32_t x) {
    return x == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -x;
}

// A score far below MINUS_INFINITY is just as dead; keeping it there keeps later sums from wrapping.
inline int32_t to_score(int64_t v) {
    if (v < MINUS_INFINITY) return MINUS_INFINITY;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// A sum of two scores kept inside 32 bits. Only costs near the limits of -C can reach them; every
// sum that fits is the plain sum (MINUS_INFINITY plus a cost included: dead values are not clamped).
inline int32_t sadd(int32_t a, int32_t b) {
    const int64_t v = static_cast<int64_t>(a) + b;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The diagonal offset on which a cell would pair a position with itself (self comparison), or a
// value no diagonal has when that offset lies outside the band [lo, hi].
inline int64_t self_diagonal(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2, bool left,
                             int64_t lo, int64_t hi) {
    const intptr_t here1 = reinterpret_cast<intptr_t>(seq1) + pos1;
    const intptr_t here2 = reinterpret_cast<intptr_t>(seq2) + pos2;
    const intptr_t offset = left ? here1 - here2 : here2 - here1;
    return offset >= lo && offset <= hi ? static_cast<int64_t>(offset) : std::numeric_limits<int64_t>::max();
}

// Cost of a gap of length t >= 1.
inline int32_t gap_cost(int64_t t) {
    return to_score(static_cast<int64_t>(gv_gap_open) + (t - 1) * static_cast<int64_t>(gv_gap_extend));
}

inline int32_t max2(int32_t a, int32_t b) { return a > b ? a : b; }

// The largest absolute pair score: the driver's bound once the table is final, else counted.
int64_t pair_score_bound() {
    if (gv_score_bound > 0) return gv_score_bound;
    int64_t bound = 0;
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) bound = std::max(bound, std::abs(static_cast<int64_t>(gp_score_table[a][b])));
    return bound;
}

// Four consecutive diagonals of a row.
typedef int32_t band_vec __attribute__((vector_size(16)));

// Band widths beyond this (1 GiB of rows) are not attempted.
constexpr int64_t kMaxBandWidth = int64_t{1} << 26;

// Rows for a band: the strand context's buffer, or its wide rows for a band too wide for the
// buffer (they grow once and are reused; the result is the one a large enough buffer would give).
// Without a context the rows come from spare, which lives as long as the call.
int32_t* row_block(feature* f, int64_t width, const char* func, std::vector<int32_t>& spare) {
    const int64_t need = 4 * width;
    if (f && f->buffer01 && need <= static_cast<int64_t>(kBuffer01Entries) + 1) return f->buffer01.get();
    if (width > kMaxBandWidth) allocation_error("feature->buffer01", func);
    std::vector<int32_t>& rows = f ? f->wide_rows : spare;
    if (rows.size() < static_cast<std::size_t>(need))
        checked_resize(rows, static_cast<std::size_t>(need), "feature->buffer01", func);
    return rows.data();
}

struct LayerResult {
    bool collapsed;
    int32_t main_match;  // match value of the main diagonal in the last layer computed
    int32_t target;      // max(M, G) of the target diagonal in the last layer, MINUS_INFINITY if dead
};

// The banded two-state dynamic programme with X-drop pruning.
// kLeft: cell (i, j) pairs seq1[pos1 - i] with seq2[pos2 - j]; otherwise seq1[pos1 + i - 1] with
// seq2[pos2 + j - 1]. kTrack: keep the best match value and its positions in best/out1/out2.
// The rows cover offsets band_lo..band_hi (band_lo <= -1, band_hi >= 1); target is an offset in it.
// Requires len1 >= 1 and len2 >= 1; rows holds 4 x (band_hi - band_lo + 1) integers.
template <bool kLeft, bool kTrack>
LayerResult run_layers(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                       int32_t len2, int32_t floor, int32_t band_lo, int32_t band_hi, int32_t target,
                       int32_t* rows, int32_t* best, int32_t* out1, int32_t* out2) {
    constexpr int32_t MI = MINUS_INFINITY;
    const int32_t* table = gp_score_table.first_row();
    const int32_t open = gv_gap_open;
    const int32_t ext = gv_gap_extend;
    const int32_t width = band_hi - band_lo + 1;

    // Four rows one after the other: match current, match previous, gap current, gap previous;
    // each pointer is shifted so that it is indexed by the diagonal offset.
    int32_t* mc = rows - band_lo;
    int32_t* mp = mc + width;
    int32_t* gc = mp + width;
    int32_t* gp = gc + width;

    // Layer 0 (the borders) in the previous rows; nothing computed yet in the current rows.
    {
        int64_t g = gv_gap_open;
        for (int32_t d = 1; d <= band_hi; ++d, g += ext) {
            mc[d] = gc[d] = mp[d] = MI;
            gp[d] = d <= len1 ? to_score(g) : MI;
        }
        g = gv_gap_open;
        for (int32_t d = -1; d >= band_lo; --d, g += ext) {
            mc[d] = gc[d] = mp[d] = MI;
            gp[d] = -d <= len2 ? to_score(g) : MI;
        }
        mc[0] = gc[0] = MI;
        mp[0] = 0;
        gp[0] = MI;
    }

    int32_t lo = band_lo;  // live band, moved inward by pruning only
    int32_t hi = band_hi;
    int32_t best_score = kTrack ? *best : 0;
    int32_t best1 = 0, best2 = 0;
    bool improved = false;
    int32_t main_match = 0;
    const int32_t layers = std::min(len1, len2);
    const bool seq1_arm_first = len1 < len2;
    // A cell pairs a position with itself (self comparison) on one diagonal only, since both of
    // its positions move together along a diagonal: left, seq1[pos1 - i] is seq2[pos2 - j] when
    // i - j = (seq1 + pos1) - (seq2 + pos2); right, seq1[pos1 + i - 1] is seq2[pos2 + j - 1]
    // when i - j = (seq2 + pos2) - (seq1 + pos1). Addresses are compared as integers; an offset
    // outside the band names no cell.
    const int64_t self_d = self_diagonal(seq1, pos1, seq2, pos2, kLeft, band_lo, band_hi);

    for (int32_t k = 1; k <= layers; ++k) {
        // Diagonals of the live band whose cell lies outside the window are dead in this layer.
        // Once out, a diagonal stays out, and pruning removes it a layer later, so this costs
        // next to nothing after the first layer.
        const int32_t whi = std::min(hi, len1 - k);
        const int32_t wlo = std::max(lo, k - len2);
        for (int32_t d = whi + 1; d <= hi; ++d) mc[d] = MI;
        for (int32_t d = lo; d < wlo; ++d) mc[d] = MI;

        // Match states. The corner pairs c1(k) with c2(k); the seq1 arm (d > 0) keeps c2(k) and
        // moves along seq1, the seq2 arm (d < 0) keeps c1(k) and moves along seq2.
        const int32_t corner1 = kLeft ? pos1 - k : pos1 + k - 1;
        const int32_t corner2 = kLeft ? pos2 - k : pos2 + k - 1;
        // The column of the seq2 character of the seq1 arm and the row of the seq1 character of
        // the seq2 arm, read once (the stores into the rows could otherwise alias the letters).
        const int32_t* const col = table + (seq2[corner2] & 31u);
        const int32_t* const row = table + ((seq1[corner1] & 31u) << 5);

        auto arm1 = [&](int32_t d) {  // cell (k + d, k)
            const int32_t i1 = kLeft ? corner1 - d : corner1 + d;
            int32_t m = sadd(max2(mp[d], gp[d]), col[(seq1[i1] & 31u) << 5]);
            if (d == self_d) m = MI;
            mc[d] = m;
            if (kTrack && m > best_score) {
                best_score = m;
                best1 = kLeft ? i1 : i1 + 1;
                best2 = kLeft ? corner2 : corner2 + 1;
                improved = true;
            }
        };
        auto arm2 = [&](int32_t d) {  // cell (k, k - d)
            const int32_t i2 = kLeft ? corner2 + d : corner2 - d;
            int32_t m = sadd(max2(mp[d], gp[d]), row[seq2[i2] & 31u]);
            if (d == self_d) m = MI;
            mc[d] = m;
            if (kTrack && m > best_score) {
                best_score = m;
                best1 = kLeft ? corner1 : corner1 + 1;
                best2 = kLeft ? i2 : i2 + 1;
                improved = true;
            }
        };
        auto corner = [&]() {
            int32_t m = sadd(max2(mp[0], gp[0]), row[seq2[corner2] & 31u]);
            if (self_d == 0) m = MI;
            mc[0] = m;
            if (kTrack && m > best_score) {
                best_score = m;
                best1 = kLeft ? corner1 : corner1 + 1;
                best2 = kLeft ? corner2 : corner2 + 1;
                improved = true;
            }
        };
        // Among equal scores the first cell met wins, so the order is part of the result: the arm
        // along the shorter window from its outer end inward, the corner, the other arm outward.
        if (seq1_arm_first) {
            for (int32_t d = whi; d >= 1; --d) arm1(d);
            corner();
            for (int32_t d = -1; d >= wlo; --d) arm2(d);
        } else {
            for (int32_t d = wlo; d <= -1; ++d) arm2(d);
            corner();
            for (int32_t d = 1; d <= whi; ++d) arm1(d);
        }
        main_match = mc[0];

        // X-drop pruning from both edges; the main diagonal always survives.
        while (lo < 0 && mc[lo] < floor && mp[lo] < floor) {
            mc[lo] = mp[lo] = gc[lo] = gp[lo] = MI;
            ++lo;
        }
        while (hi > 0 && mc[hi] < floor && mp[hi] < floor) {
            mc[hi] = mp[hi] = gc[hi] = gp[hi] = MI;
            --hi;
        }
        if (lo == 0 && hi == 0) {
            if (kTrack && improved) {
                *best = best_score;
                *out1 = best1;
                *out2 = best2;
            }
            return {true, main_match, MI};
        }

        // Gap states. The outermost live cell of an arm takes only its neighbour toward the corner.
        gc[0] = max2(max2(sadd(mp[-1], open), sadd(mp[1], open)), max2(sadd(gp[-1], ext), sadd(gp[1], ext)));
        const int32_t ghi = std::min(hi, len1 - k);
        for (int32_t d = 1; d <= ghi; ++d) {
            int32_t g = max2(sadd(mc[d - 1], open), sadd(gc[d - 1], ext));
            if (d < ghi) g = max2(g, max2(sadd(mp[d + 1], open), sadd(gp[d + 1], ext)));
            gc[d] = g;
        }
        const int32_t glo = std::max(lo, k - len2);
        for (int32_t d = -1; d >= glo; --d) {
            int32_t g = max2(sadd(mc[d + 1], open), sadd(gc[d + 1], ext));
            if (d > glo) g = max2(g, max2(sadd(mp[d - 1], open), sadd(gp[d - 1], ext)));
            gc[d] = g;
        }

        std::swap(mc, mp);
        std::swap(gc, gp);
    }

    if (kTrack && improved) {
        *best = best_score;
        *out1 = best1;
        *out2 = best2;
    }
    // The last layer now sits in the previous rows.
    const int32_t tv = (target >= lo && target <= hi) ? max2(mp[target], gp[target]) : MI;
    return {false, main_match, tv};
}

// The bridge's programme (rightward, no best cell) with four diagonals at a time wherever the
// cells of a layer do not depend on each other: the match values of each arm, and the part of
// each gap value that comes from the previous layer and from the match toward the corner. The
// gap values along an arm then follow one after the other as in run_layers. The same cells get
// the same values, the same diagonals die, so the result is run_layers' to the bit.
// The rows hold the band with kVectorPad cells of MINUS_INFINITY on each side, for the lanes
// that run past an arm's end; those lanes are computed and then set back to MINUS_INFINITY, the
// value every cell beyond an arm's end holds at that point. A fifth row keeps the gathered gap
// parts. Requires len1 >= 1 and len2 >= 1 and band_lo <= -1 <= 1 <= band_hi.
constexpr int32_t kVectorPad = 4;

inline band_vec load_vec(const int32_t* p) {
    band_vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_vec(int32_t* p, band_vec v) { std::memcpy(p, &v, sizeof v); }
inline band_vec max_vec(band_vec a, band_vec b) { return a > b ? a : b; }

LayerResult bridge_vector_layers(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                                 int32_t len2, int32_t floor, int32_t band_lo, int32_t band_hi, int32_t target,
                                 int32_t* rows) {
    constexpr int32_t MI = MINUS_INFINITY;
    const int32_t* table = gp_score_table.first_row();
    const int32_t open = gv_gap_open;
    const int32_t ext = gv_gap_extend;
    const int32_t width = band_hi - band_lo + 1 + 2 * kVectorPad;
    const band_vec vopen = {open, open, open, open};
    const band_vec vext = {ext, ext, ext, ext};

    int32_t* mc = rows + kVectorPad - band_lo;
    int32_t* mp = mc + width;
    int32_t* gc = mp + width;
    int32_t* gp = gc + width;
    int32_t* part = gp + width;  // gathered gap parts of the layer

    for (int32_t q = 0; q < 5 * width; ++q) rows[q] = MI;
    {
        int64_t g = gv_gap_open;
        for (int32_t d = 1; d <= band_hi; ++d, g += ext) gp[d] = d <= len1 ? to_score(g) : MI;
        g = gv_gap_open;
        for (int32_t d = -1; d >= band_lo; --d, g += ext) gp[d] = -d <= len2 ? to_score(g) : MI;
        mp[0] = 0;
    }

    int32_t lo = band_lo;
    int32_t hi = band_hi;
    const int32_t layers = std::min(len1, len2);
    const int64_t self_d = self_diagonal(seq1, pos1, seq2, pos2, false, band_lo, band_hi);

    for (int32_t k = 1; k <= layers; ++k) {
        const int32_t whi = std::min(hi, len1 - k);
        const int32_t wlo = std::max(lo, k - len2);
        for (int32_t d = whi + 1; d <= hi; ++d) mc[d] = MI;
        for (int32_t d = lo; d < wlo; ++d) mc[d] = MI;

        // Cell d > 0 pairs seq1[c1 + d] with seq2[c2], cell d < 0 seq1[c1] with seq2[c2 - d].
        const uint8_t* const s1 = seq1 + (pos1 + k - 1);
        const uint8_t* const s2 = seq2 + (pos2 + k - 1);
        const int32_t* const col = table + (*s2 & 31u);
        const int32_t* const row = table + ((*s1 & 31u) << 5);
        mc[0] = max2(mp[0], gp[0]) + row[*s2 & 31u];
        if (whi >= 1) {
            int32_t d = 1;
            for (; d <= whi; d += 4) {
                // Letters past the window are never read; their lanes are reset below.
                const int32_t n = whi - d + 1;
                const band_vec sc = {col[(s1[d] & 31u) << 5], n > 1 ? col[(s1[d + 1] & 31u) << 5] : 0,
                                     n > 2 ? col[(s1[d + 2] & 31u) << 5] : 0, n > 3 ? col[(s1[d + 3] & 31u) << 5] : 0};
                store_vec(mc + d, max_vec(load_vec(mp + d), load_vec(gp + d)) + sc);
            }
            for (int32_t e = whi + 1; e < d; ++e) mc[e] = MI;
        }
        if (wlo <= -1) {
            int32_t d = -1;  // the lanes d - 3 .. d
            for (; d >= wlo; d -= 4) {
                const int32_t n = d - wlo + 1;
                const band_vec sc = {n > 3 ? row[s2[3 - d] & 31u] : 0, n > 2 ? row[s2[2 - d] & 31u] : 0,
                                     n > 1 ? row[s2[1 - d] & 31u] : 0, row[s2[-d] & 31u]};
                store_vec(mc + d - 3, max_vec(load_vec(mp + d - 3), load_vec(gp + d - 3)) + sc);
            }
            for (int32_t e = wlo - 1; e > d; --e) mc[e] = MI;
        }
        if (self_d >= wlo && self_d <= whi) mc[self_d] = MI;

        while (lo < 0 && mc[lo] < floor && mp[lo] < floor) {
            mc[lo] = mp[lo] = gc[lo] = gp[lo] = MI;
            ++lo;
        }
        while (hi > 0 && mc[hi] < floor && mp[hi] < floor) {
            mc[hi] = mp[hi] = gc[hi] = gp[hi] = MI;
            --hi;
        }
        if (lo == 0 && hi == 0) return {true, mc[0], MI};

        gc[0] = max2(max2(mp[-1] + open, mp[1] + open), max2(gp[-1] + ext, gp[1] + ext));
        const int32_t ghi = std::min(hi, len1 - k);
        if (ghi >= 1) {
            for (int32_t d = 1; d < ghi; d += 4)
                store_vec(part + d, max_vec(load_vec(mc + d - 1) + vopen,
                                            max_vec(load_vec(mp + d + 1) + vopen, load_vec(gp + d + 1) + vext)));
            part[ghi] = mc[ghi - 1] + open;  // the outermost cell: its neighbour toward the corner only
            int32_t run = gc[0];
            for (int32_t d = 1; d <= ghi; ++d) {
                run = max2(part[d], run + ext);
                gc[d] = run;
            }
        }
        const int32_t glo = std::max(lo, k - len2);
        if (glo <= -1) {
            for (int32_t d = -1; d > glo; d -= 4)
                store_vec(part + d - 3, max_vec(load_vec(mc + d - 2) + vopen,
                                                max_vec(load_vec(mp + d - 4) + vopen, load_vec(gp + d - 4) + vext)));
            part[glo] = mc[glo + 1] + open;
            int32_t run = gc[0];
            for (int32_t d = -1; d >= glo; --d) {
                run = max2(part[d], run + ext);
                gc[d] = run;
            }
        }

        std::swap(mc, mp);
        std::swap(gc, gp);
    }
    const int32_t tv = (target >= lo && target <= hi) ? max2(mp[target], gp[target]) : MI;
    return {false, mp[0], tv};
}

// Diagonals beyond the window (d > len1 or d < -len2) hold no cell in any layer: their match value
// is dead in layer 0 and in layer 1, so the first pruning removes every one of them before it
// reaches a diagonal of the window. Storing rows for the window's diagonals only therefore gives
// the same live band, the same kills and the same collapses, while a wide band over a short window
// costs nothing. Requires len1 >= 1 and len2 >= 1.
template <bool kLeft, bool kTrack>
LayerResult run_band(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                     int32_t len2, int32_t xdrop, int64_t band_lo, int64_t band_hi, int32_t target, feature* f,
                     int32_t* best, int32_t* out1, int32_t* out2, const char* func) {
    const int64_t lo = std::max<int64_t>(band_lo, -int64_t{len2});
    const int64_t hi = std::min<int64_t>(band_hi, len1);
    std::vector<int32_t> spare;
    int32_t* rows = row_block(f, hi - lo + 1, func, spare);
    return run_layers<kLeft, kTrack>(seq1, pos1, len1, seq2, pos2, len2, negate(xdrop), static_cast<int32_t>(lo),
                                     static_cast<int32_t>(hi), target, rows, best, out1, out2);
}

template <bool kLeft>
int32_t xdrop_extension(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                        int32_t len2, int32_t xdrop, int32_t* best, int32_t* out1, int32_t* out2, feature* f,
                        const char* func) {
    if (len1 < 1 || len2 < 1) return 0;
    const int64_t reach = static_cast<int64_t>(gv_delta) + 1;
    const kernel_set& kernels = active_kernels();
    if (kernels.xdrop16 && reach >= 1 &&
        xdrop_fits_16(len1, len2, xdrop, *best, gv_gap_open, gv_gap_extend, pair_score_bound())) {
        // The band limited to the window's diagonals, as in run_band.
        const int32_t lo = static_cast<int32_t>(std::max<int64_t>(-reach, -int64_t{len2}));
        const int32_t hi = static_cast<int32_t>(std::min<int64_t>(reach, len1));
        const xdrop_job job{kLeft,
                            seq1 + pos1,
                            seq2 + pos2,
                            len1,
                            len2,
                            negate(xdrop),
                            lo,
                            hi,
                            self_diagonal(seq1, pos1, seq2, pos2, kLeft, lo, hi),
                            *best,
                            gv_gap_open,
                            gv_gap_extend,
                            gp_score_table.first_row()};
        xdrop_outcome o;
        if (kernels.xdrop16(job, &o)) {
            if (o.improved) {
                *best = o.best;
                *out1 = kLeft ? pos1 - o.best_i : pos1 + o.best_i;
                *out2 = kLeft ? pos2 - o.best_j : pos2 + o.best_j;
            }
            return o.collapsed ? negate(xdrop) : o.main_match;
        }
    }
    const LayerResult r =
        run_band<kLeft, true>(seq1, pos1, len1, seq2, pos2, len2, xdrop, -reach, reach, 0, f, best, out1, out2, func);
    return r.collapsed ? negate(xdrop) : r.main_match;
}

// One hop extension. Offsets are counted outward from the starting point; in the left variant
// offset k pairs seq1[pos1 - k] with seq2[pos2 - s - k], in the right one seq1[pos1 + k] with
// seq2[pos2 + s + k], on the diagonal shifted by s.
template <bool kLeft>
void hop_extension(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                   int32_t len2, int32_t xdrop, int32_t* best, int32_t* out1, int32_t* out2, int32_t size1,
                   int32_t size2) {
    const int32_t delta = gv_delta;
    const int64_t n = static_cast<int64_t>(std::min(len1, len2)) - delta;
    if (n <= 0) return;
    const int32_t* table = gp_score_table.first_row();
    const int64_t floor = -static_cast<int64_t>(xdrop);

    int64_t best_score = *best;
    int64_t best1 = 0, best2 = 0;
    bool improved = false;
    int32_t h = 0;   // shift of the last improvement
    int64_t m = 0;   // resume offset
    // Away from the ends of the arrays every read of every diagonal stays inside them.
    const bool inside = kLeft ? pos1 <= size1 && int64_t{pos2} + delta <= size2 && pos1 >= n - 1 &&
                                    int64_t{pos2} - delta >= n - 1
                              : pos1 >= 0 && int64_t{pos2} - delta >= 0 && int64_t{size1} - pos1 >= n &&
                                    int64_t{size2} - pos2 - delta >= n;
    // Along one diagonal both positions move together, so a self comparison meets the same
    // element at the first pair or never, on the diagonal of one shift (addresses compared as
    // integers); such a diagonal ends at once.
    const intptr_t here1 = reinterpret_cast<intptr_t>(seq1) + pos1;
    const intptr_t here2 = reinterpret_cast<intptr_t>(seq2) + pos2;
    const intptr_t self_shift = kLeft ? here2 - here1 : here1 - here2;

    // The narrow lanes read every diagonal to the window's end, so they need the arrays' sizes.
    const kernel_set& kernels = active_kernels();
    if (kernels.hop16 && inside && size1 != kSizeUnknown && size2 != kSizeUnknown &&
        hop_fits_16(n, delta, best_score, xdrop, gv_gap_open, gv_gap_extend, pair_score_bound())) {
        const hop_job job{kLeft, seq1, seq2, pos1, pos2, size1, size2, n, delta, floor, best_score,
                          gv_gap_open, gv_gap_extend, static_cast<int64_t>(self_shift), table};
        hop_outcome o;
        if (kernels.hop16(job, &o)) {
            if (o.improved) {
                *best = to_score(o.best);
                *out1 = static_cast<int32_t>(o.best1);
                *out2 = static_cast<int32_t>(o.best2);
            }
            return;
        }
    }
    for (int32_t step = 0; step <= 2 * delta; ++step) {
        const int32_t s = (step & 1) ? (step + 1) / 2 : -(step / 2);  // 0, +1, -1, +2, -2, ...
        const int64_t k0 = kLeft ? m + 1 : m;
        if (k0 >= n) break;
        if (s == self_shift) continue;

        // Offsets whose two positions lie inside their arrays form one interval [kmin, kmax].
        int64_t stop = n;
        if (!inside) {
            int64_t kmin, kmax;
            if (kLeft) {
                kmin = std::max<int64_t>(int64_t{pos1} - size1, int64_t{pos2} - s - size2) + 1;
                kmax = std::min<int64_t>(pos1, int64_t{pos2} - s);
            } else {
                kmin = std::max<int64_t>(-int64_t{pos1}, -int64_t{pos2} - s);
                kmax = std::min<int64_t>(int64_t{size1} - pos1, int64_t{size2} - pos2 - s) - 1;
            }
            if (k0 < kmin || k0 > kmax) continue;  // the first read would leave an array
            stop = std::min(n, kmax + 1);
        }

        // Index of the pair at offset k: base1 -/+ k and base2 -/+ k.
        const int64_t base1 = pos1;
        const int64_t base2 = kLeft ? int64_t{pos2} - s : int64_t{pos2} + s;

        int64_t r = s == 0 ? 0
                           : int64_t{gv_gap_open} + best_score +
                                 int64_t{gv_gap_extend} * (s > h ? s - h : h - s);
        // Improvements along the diagonal are kept without branches: the last one is the first
        // offset that reaches the diagonal's best running score.
        int64_t noted = -1;
        int64_t k = k0;
        bool ended = false;
        for (; k < stop; ++k) {
            r += kLeft ? pair_score(table, seq1[base1 - k], seq2[base2 - k])
                       : pair_score(table, seq1[base1 + k], seq2[base2 + k]);
            if (r < floor) {
                ended = true;
                break;
            }
            const bool better = r > best_score;
            best_score = better ? r : best_score;
            noted = better ? k : noted;
        }
        if (noted >= 0) {
            best1 = kLeft ? base1 - noted : base1 + noted + 1;
            best2 = kLeft ? base2 - noted : base2 + noted + 1;
            h = s;
            m = noted;
            improved = true;
        }
        if (!ended && k == n) break;  // the scan reached the end of the window
    }
    if (improved) {
        *best = to_score(best_score);
        *out1 = static_cast<int32_t>(best1);
        *out2 = static_cast<int32_t>(best2);
    }
}

}  // namespace

int32_t alignment_ungapped_score(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2,
                                 int32_t length) {
    if (length <= 0) return 0;
    const int32_t* table = gp_score_table.first_row();
    const uint8_t* a = seq1 + pos1;
    const uint8_t* b = seq2 + pos2;
    int64_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum += pair_score(table, b[i], a[i]);
    if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(sum);
}

int left_alignment_hop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                       int32_t len2, int32_t xdrop, int32_t* best, int32_t* start1, int32_t* start2,
                       int32_t size1, int32_t size2) {
    hop_extension<true>(seq1, pos1, len1, seq2, pos2, len2, xdrop, best, start1, start2, size1, size2);
    return 1;
}

int right_alignment_hop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                        int32_t len2, int32_t xdrop, int32_t* best, int32_t* end1, int32_t* end2,
                        int32_t size1, int32_t size2) {
    hop_extension<false>(seq1, pos1, len1, seq2, pos2, len2, xdrop, best, end1, end2, size1, size2);
    return 1;
}

int32_t left_alignment_xdrop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                             int32_t pos2, int32_t len2, int32_t xdrop, int32_t* best, int32_t* start1,
                             int32_t* start2, feature* f) {
    return xdrop_extension<true>(seq1, pos1, len1, seq2, pos2, len2, xdrop, best, start1, start2, f,
                                 "left_alignment_xdrop");
}

int32_t right_alignment_xdrop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                              int32_t pos2, int32_t len2, int32_t xdrop, int32_t* best, int32_t* end1,
                              int32_t* end2, feature* f) {
    return xdrop_extension<false>(seq1, pos1, len1, seq2, pos2, len2, xdrop, best, end1, end2, f,
                                  "right_alignment_xdrop");
}

int32_t alignment_bridge_score(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                               int32_t pos2, int32_t len2, int32_t xdrop, feature* f, int64_t enough) {
    if (len1 < 0 || len2 < 0) return MINUS_INFINITY;  // not a gap between two hits
    const int64_t shift = static_cast<int64_t>(len1) - len2;  // offset of the target diagonal
    const int64_t d = shift < 0 ? -shift : shift;
    if (len1 == 0 || len2 == 0) return d == 0 ? 0 : gap_cost(d);

    const int64_t reach = static_cast<int64_t>(gv_delta) + 1;
    const int64_t band_lo = -reach + std::min<int64_t>(0, shift);
    const int64_t band_hi = reach + std::max<int64_t>(0, shift);
    // The band limited to the window's diagonals, as in run_band.
    const int64_t lo = std::max<int64_t>(band_lo, -int64_t{len2});
    const int64_t hi = std::min<int64_t>(band_hi, len1);
    const int64_t width = hi - lo + 1 + 2 * kVectorPad;
    const int64_t bound = pair_score_bound();
    const kernel_set& kernels = active_kernels();
    if (kernels.bridge16 && bridge_fits_16(len1, len2, xdrop, gv_gap_open, gv_gap_extend, bound)) {
        const bridge_job job{seq1 + pos1,
                             seq2 + pos2,
                             len1,
                             len2,
                             negate(xdrop),
                             static_cast<int32_t>(lo),
                             static_cast<int32_t>(hi),
                             static_cast<int32_t>(shift),
                             self_diagonal(seq1, pos1, seq2, pos2, false, lo, hi),
                             gv_gap_open,
                             gv_gap_extend,
                             gp_score_table.first_row(),
                             std::max<int64_t>(MINUS_INFINITY, negate(xdrop)) <= enough};
        bridge_outcome r;
        if (kernels.bridge16(job, &r)) return r.collapsed ? negate(xdrop) : r.target;
    }
    // The 32-bit vector layers add without saturating: they serve every bridge whose scores
    // cannot come near the 32-bit limits; extreme -C or -G values take the saturating routine.
    const int64_t cost = std::max({std::abs(static_cast<int64_t>(gv_gap_open)),
                                   std::abs(static_cast<int64_t>(gv_gap_extend)), bound});
    if (kernels.wide_bridge && bridge_fits_32(len1, len2, cost) &&
        5 * width <= static_cast<int64_t>(kBuffer01Entries) + 1 && f && f->buffer01) {
        const LayerResult r = bridge_vector_layers(seq1, pos1, len1, seq2, pos2, len2, negate(xdrop),
                                                   static_cast<int32_t>(lo), static_cast<int32_t>(hi),
                                                   static_cast<int32_t>(shift), f->buffer01.get());
        return r.collapsed ? negate(xdrop) : r.target;
    }
    const LayerResult r = run_band<false, false>(seq1, pos1, len1, seq2, pos2, len2, xdrop, band_lo, band_hi,
                                                 static_cast<int32_t>(shift), f, nullptr, nullptr, nullptr,
                                                 "alignment_bridge_score");
    return r.collapsed ? negate(xdrop) : r.target;
}

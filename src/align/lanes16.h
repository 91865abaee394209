// The bridge, the exact X-drop extension and the hop estimate on 16-bit lanes, written once over
// the vector operations that each instruction-set file provides (struct F, flat registers of L
// lanes, and struct B, blocks holding 8 lanes of each of the bridge's two arms; see
// kernels_sse41.cpp). Included only by those files; everything here has internal linkage, so each
// file keeps its own copy, compiled for its own instruction set.
//
// Bridge layout: a layer of the dynamic programme (xdrop.cpp) is two arms meeting at the corner.
// Lane i of arm 1 holds diagonal d = i, lane i of arm 2 diagonal d = -i; lane 0 of both is the
// corner and they hold the same values there. Along arm 1 the letters are seq1[k - 1 + i] against
// the fixed seq2[k - 1] (a column of the pair table), along arm 2 seq2[k - 1 + i] against the
// fixed seq1[k - 1] (a row): both are contiguous, so a load and a byte-shuffle lookup give an
// arm's pair scores. The gap values along an arm follow one another (g[i] = max(part[i],
// g[i - 1] + ext)); that running maximum is a prefix scan of log2(lanes) shift steps. The live
// band of each arm is a lane mask, so that a layer never waits for a scalar round trip.
//
// The X-drop extension runs the same layers on copies of its windows (read backward for a
// leftward one). Among equal scores the first cell met wins, so each lane keeps its highest
// value and the first layer that met it; at the end the earliest layer of the highest value
// decides, and within it the order in which run_layers meets the cells.
//
// Dead values are kDead (the lowest 16-bit number) and sums saturate; kernels.h tells why the
// results are then those of the 32-bit routines.
#pragma once

#include <cstdint>
#include <type_traits>

#include "align/kernels.h"

// The layer loop keeps its whole state in registers only when its pieces are inlined.
#define KOFA_INLINE __attribute__((always_inline))

namespace {

constexpr int16_t kDead = -32768;
constexpr int32_t kMinusInfinity32 = -1056964608;  // MINUS_INFINITY of align.h
// A 16-bit value at or below this is dead: real values stay above -2^14.
constexpr int32_t kDeadBelow = -16384;

inline int16_t sat16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }

// A call's windows lie at chance places in long sequences: their cache lines are requested
// together at the start rather than one by one as the layers reach them.
inline void fetch_lines(const uint8_t* p, int64_t n) {
    for (int64_t i = 0; i < n; i += 64) __builtin_prefetch(p + i);
}

// Lines of 32 byte scores of one call, indexed by the code of the varying letter: rows of the
// table (fixed seq1 code) or columns (fixed seq2 code); costs fit in a byte. The lines of A, C,
// G and T are built at once, the others when first met (a branch that rarely fails to predict).
template <class F>
struct byte_lines {
    alignas(32) uint8_t line[32][32];
    uint32_t built = 0;
    byte_lines(const int32_t* table, bool rows) {
        if (rows) {
            for (uint32_t code = 0; code < 4; ++code) row(table, code);
        } else {
            F::pack_columns4(table, line);
            built = 0xFu;
        }
    }
    const uint8_t* row(const int32_t* table, uint32_t code) {
        if (!((built >> code) & 1u)) {
            F::pack_row(table + (code << 5), line[code]);
            built |= 1u << code;
        }
        return line[code];
    }
    const uint8_t* column(const int32_t* table, uint32_t code) {
        if (!((built >> code) & 1u)) {
            for (uint32_t c = 0; c < 32; ++c)
                line[code][c] = static_cast<uint8_t>(static_cast<int8_t>(table[(c << 5) | code]));
            built |= 1u << code;
        }
        return line[code];
    }
};

// ---------------------------------------------------------------------------------------------
// Bridge on NV blocks per arm (8 NV lanes, the corner included). Requires band_hi and -band_lo
// at most 8 NV - 1 and the job within bridge_fits_16.

// y[i] = max over j <= i of y[j] along each arm, by doubling shifts, for the lanes i <= top (the
// lanes beyond hold whatever comes). A narrow band skips the wide shifts: its width changes a few
// times per call, so the branch is predicted and the steps left out shorten every layer.
template <class B, int NV, int N>
inline void arm_prefix_max(typename B::blk* y, typename B::blk dead, int32_t top) {
    using blk = typename B::blk;
    if constexpr (N < 8 * NV) {
        if (N > 1 && top < N) return;
        blk t[NV];
        for (int v = 0; v < NV; ++v) {
            if constexpr (N < 8) {
                t[v] = B::template up<N>(y[v], v ? y[v - 1] : dead);
            } else {
                constexpr int q = N / 8;
                t[v] = v >= q ? y[v - q] : dead;
            }
        }
        for (int v = 0; v < NV; ++v) y[v] = B::max(y[v], t[v]);
        arm_prefix_max<B, NV, 2 * N>(y, dead, top);
    }
}

// m[i] |= m[j] for every j > i on the same arm (lane masks).
template <class B, int NV, int N>
inline void arm_suffix_or(typename B::blk* m) {
    using blk = typename B::blk;
    if constexpr (N < 8 * NV) {
        blk t[NV];
        for (int v = 0; v < NV; ++v) {
            if constexpr (N < 8) {
                t[v] = B::template down<N>(m[v], v + 1 < NV ? m[v + 1] : B::zero());
            } else {
                constexpr int q = N / 8;
                t[v] = v + q < NV ? m[v + q] : B::zero();
            }
        }
        for (int v = 0; v < NV; ++v) m[v] = B::or_(m[v], t[v]);
        arm_suffix_or<B, NV, 2 * N>(m);
    }
}

// The state of a bridge between layers, lane by lane (arm 1, arm 2), so that it can move to
// fewer blocks once the band has shrunk.
constexpr int kMaxArmLanes = 32;
struct bridge_state {
    alignas(32) int16_t m[2][kMaxArmLanes];     // match values of the last layer
    alignas(32) int16_t g[2][kMaxArmLanes];     // gap values of the last layer
    alignas(32) int16_t live[2][kMaxArmLanes];  // -1 on the live band
    alignas(32) int16_t self[2][kMaxArmLanes];  // -1 on the self-comparison diagonal
    int32_t k = 1;                              // the next layer
    // X-drop extension: per lane, the highest match value met (at least the best so far) and
    // the first layer that met it (0: none beat the best so far).
    alignas(32) int16_t peak[2][kMaxArmLanes];
    alignas(32) int16_t peak_k[2][kMaxArmLanes];
};

// What the layers of one call share: the letters past the windows' ends and the byte lines.
template <class F>
struct bridge_call {
    const bridge_job& j;
    alignas(32) uint8_t own1[2 * kMaxArmLanes], own2[2 * kMaxArmLanes];
    const uint8_t* tail1;
    const uint8_t* tail2;
    int32_t ts1, ts2;  // window offsets of tail1[0] and tail2[0]
    byte_lines<F> cols, rows;
    // Every letter the layers read has a code below 16 (bits 4 and 7 clear): one byte shuffle
    // then looks up its score.
    bool narrow = true;
    static bool narrow_codes(uint8_t codes) { return (codes & 0x90u) == 0; }
    // The letters past the windows' ends copied, followed by zeros.
    explicit bridge_call(const bridge_job& job)
        : j(job),
          tail1(own1),
          tail2(own2),
          ts1(job.len1 > kMaxArmLanes ? job.len1 - kMaxArmLanes : 0),
          ts2(job.len2 > kMaxArmLanes ? job.len2 - kMaxArmLanes : 0),
          cols(job.table, false),
          rows(job.table, true) {
        // Register stores: a zeroing loop here becomes a string store, whose start-up costs
        // more than a short bridge's layers.
        using bytes32 = uint8_t __attribute__((vector_size(32)));
        for (int i = 0; i < 2 * kMaxArmLanes; i += 32) {
            *reinterpret_cast<bytes32*>(own1 + i) = bytes32{};
            *reinterpret_cast<bytes32*>(own2 + i) = bytes32{};
        }
        F::copy_ahead(own1, job.seq1 + ts1, job.len1 - ts1);
        F::copy_ahead(own2, job.seq2 + ts2, job.len2 - ts2);
        narrow = narrow_codes(F::or_bytes(j.seq1, j.len1) | F::or_bytes(j.seq2, j.len2));
    }
    // Windows copied into job.seq1 and job.seq2 (buffers of len + 2 kMaxArmLanes letters) from
    // from1 and from2 as the layers reach them, backward or ahead, with zeros past their ends: a
    // chance extension ends within a few dozen letters, and the rest of its windows is never read.
    struct copied {};
    bool back = false;
    const uint8_t* from1 = nullptr;
    const uint8_t* from2 = nullptr;
    int32_t ready = INT32_MAX;  // letters copied (of either window, up to its end)
    bridge_call(const bridge_job& job, copied, bool backward, const uint8_t* f1, const uint8_t* f2)
        : j(job),
          tail1(job.seq1),
          tail2(job.seq2),
          ts1(0),
          ts2(0),
          cols(job.table, false),
          rows(job.table, true),
          back(backward),
          from1(f1),
          from2(f2),
          ready(0) {}
    // Letters [0, need) of both windows readable.
    KOFA_INLINE void ensure(int32_t need) {
        if (__builtin_expect(need > ready, 0)) refill(need);
    }
    void refill(int32_t need) {
        constexpr int32_t kStep = 64;
        const int32_t upto = need > ready + kStep ? need : ready + kStep;
        fill(const_cast<uint8_t*>(j.seq1), from1, j.len1, upto, rows, true);
        fill(const_cast<uint8_t*>(j.seq2), from2, j.len2, upto, cols, false);
        ready = upto;
    }
    // The lines of the letters copied are built with them (rows for seq1, columns for seq2), so
    // that the layers look them up unchecked.
    void fill(uint8_t* dst, const uint8_t* from, int32_t len, int32_t upto, byte_lines<F>& lines, bool as_rows) {
        if (ready >= len) return;
        const int32_t end = upto < len ? upto : len;
        const uint8_t codes = back ? F::copy_back(dst + ready, from - ready, end - ready)
                                   : F::copy_ahead(dst + ready, from + ready, end - ready);
        if (end == len)
            for (int i = 0; i < 2 * kMaxArmLanes; ++i) dst[len + i] = 0;
        if (!narrow_codes(codes)) narrow = false;
        if (codes & 0x1Cu)  // a code beyond A, C, G and T
            for (int32_t i = ready; i < end; ++i)
                as_rows ? (void)lines.row(j.table, dst[i] & 31u) : (void)lines.column(j.table, dst[i] & 31u);
    }
};

enum class layers_end { done, collapsed, narrower, target_died };

// Runs layers st.k .. min(len1, len2) on NV blocks per arm; stops early on a collapse or, with
// NV > 1, as soon as the live band fits into half the blocks, and a bridge with
// stop_when_target_dies as soon as its target diagonal leaves the live band.
template <class F, class B, int NV, bool kSelf, bool kTrack>
layers_end bridge_layers(bridge_call<F>& c, bridge_state& st) {
    using blk = typename B::blk;
    constexpr int T = 8 * NV;  // lanes of an arm, the corner included
    const bridge_job& j = c.j;

    const blk dead = B::set1(kDead);
    const blk below_floor = B::set1(sat16(int64_t{j.floor} - 1));
    const blk minus_one = B::set1(-1);
    blk lane[NV];
    for (int v = 0; v < NV; ++v) lane[v] = B::adds(B::lane_index(), B::set1(static_cast<int16_t>(8 * v)));
    const blk corner = B::eq(lane[0], B::zero());
    const blk outer = B::andnot(corner, minus_one);  // every lane but the corner
    const blk lane1 = B::eq(lane[0], B::set1(1));
    // The target's lane, on its arm; a target beyond these blocks has died already.
    const bool watch = !kTrack && j.stop_when_target_dies && j.target != 0;
    blk target_lane[NV];
    for (int v = 0; v < NV; ++v) target_lane[v] = B::zero();
    if (watch) {
        const int16_t t1 = j.target > 0 && j.target < T ? static_cast<int16_t>(j.target) : -1;
        const int16_t t2 = j.target < 0 && -j.target < T ? static_cast<int16_t>(-j.target) : -1;
        for (int v = 0; v < NV; ++v) target_lane[v] = B::eq(lane[v], B::set2(t1, t2));
    }
    // The gap values along an arm are a prefix maximum of value + i |ext| on lane i (kernels.h);
    // the costs that enter it come with that offset added.
    const int16_t e = static_cast<int16_t>(-j.ext);
    blk ramp[NV], open_at[NV], open_next[NV];
    for (int v = 0; v < NV; ++v) {
        ramp[v] = B::mullo(lane[v], B::set1(e));                                   // i |ext|
        open_at[v] = B::adds(ramp[v], B::set1(sat16(j.open)));                     // open + i |ext|
        open_next[v] = B::adds(open_at[v], B::set1(static_cast<int16_t>(j.ext)));  // open + (i - 1) |ext|
    }
    // Between layers the gap values stay in that form (gp holds g + i |ext|; st.g the plain
    // values), so that no subtraction stands between one layer's scan and the next layer's match
    // values: those take g + sc as (g + i |ext|) + (sc - i |ext|). Real values come out the same;
    // values grown from the dead mark come out no higher (every step is monotone), so they stay
    // dead.
    const blk two_ext = B::set1(sat16(2 * int64_t{j.ext}));  // g[i + 1] + ext, seen from lane i

    blk mp[NV], gp[NV], live[NV], top[NV], self[NV];
    for (int v = 0; v < NV; ++v) {
        mp[v] = B::load2(st.m[0] + 8 * v, st.m[1] + 8 * v);
        gp[v] = B::adds(B::load2(st.g[0] + 8 * v, st.g[1] + 8 * v), ramp[v]);
        live[v] = B::load2(st.live[0] + 8 * v, st.live[1] + 8 * v);
        self[v] = kSelf ? B::load2(st.self[0] + 8 * v, st.self[1] + 8 * v) : B::zero();
    }
    int32_t reach = 0;  // the outermost live lane of either arm
    auto outermost = [&]() KOFA_INLINE {  // the outermost live lane of each arm, the corner left out
        for (int v = 0; v < NV; ++v)
            top[v] = B::andnot(B::down1(live[v], v + 1 < NV ? live[v + 1] : B::zero()), live[v]);
        top[0] = B::and_(top[0], outer);
        reach = 0;
        for (int v = 0; v < NV; ++v)
            if (const uint32_t b = B::bits(live[v])) reach = 8 * v + 31 - __builtin_clz((b | (b >> 8)) & 0xFFu);
    };
    outermost();
    blk peak[NV], peak_k[NV];
    if constexpr (kTrack)
        for (int v = 0; v < NV; ++v) {
            peak[v] = B::load2(st.peak[0] + 8 * v, st.peak[1] + 8 * v);
            peak_k[v] = B::load2(st.peak_k[0] + 8 * v, st.peak_k[1] + 8 * v);
        }
    auto save_top = [&]() KOFA_INLINE {
        if constexpr (kTrack)
            for (int v = 0; v < NV; ++v) {
                B::store2(st.peak[0] + 8 * v, st.peak[1] + 8 * v, peak[v]);
                B::store2(st.peak_k[0] + 8 * v, st.peak_k[1] + 8 * v, peak_k[v]);
            }
    };
    auto save = [&](int32_t next) KOFA_INLINE {
        save_top();
        for (int v = 0; v < NV; ++v) {
            B::store2(st.m[0] + 8 * v, st.m[1] + 8 * v, mp[v]);
            B::store2(st.g[0] + 8 * v, st.g[1] + 8 * v, B::subs(gp[v], ramp[v]));
            B::store2(st.live[0] + 8 * v, st.live[1] + 8 * v, live[v]);
        }
        st.k = next;
    };

    // Lanes outside the live band are never read into a live one (a lane takes from lanes
    // nearer the corner, and from the next lane out only within the band), so away from the
    // windows' ends their values are left as they come; the pruning looks at the band only.
    blk live_dn[NV];  // lane i + 1 lives
    auto shifted = [&]() KOFA_INLINE {
        for (int v = 0; v < NV; ++v) live_dn[v] = B::down1(live[v], v + 1 < NV ? live[v + 1] : B::zero());
    };
    shifted();
    blk fit_prev[NV];  // the previous layer's match values reach the floor
    for (int v = 0; v < NV; ++v) fit_prev[v] = B::gt(mp[v], below_floor);

    blk rest = B::zero();  // len - k per arm, outside the inner layers
    const int32_t layers = imin(j.len1, j.len2);
    // kInside: every lane of both arms lies inside both windows (no tails, no window masks).
    // The pair scores of layer k. Each layer looks up those of the next one before its pruning
    // decides, so that a mispredicted band change does not wait for the letters and the lines.
    blk sc[NV], sc_off[NV];  // and the same less i |ext|, for the gap values
    for (int v = 0; v < NV; ++v) sc[v] = sc_off[v] = B::zero();
    auto pair_scores = [&](int32_t k) KOFA_INLINE {
        if constexpr (kTrack) {
            // Copied windows (bridge_call::copied): readable past their ends, lines built.
            c.ensure(k - 1 + T);
            const uint8_t* line1 = c.cols.line[j.seq2[k - 1] & 31u];
            const uint8_t* line2 = c.rows.line[j.seq1[k - 1] & 31u];
            if (c.narrow)
                B::template scores<NV, true>(j.seq1 + (k - 1), line1, j.seq2 + (k - 1), line2, sc);
            else
                B::template scores<NV, false>(j.seq1 + (k - 1), line1, j.seq2 + (k - 1), line2, sc);
        } else {
            const uint8_t* l1 = k - 1 + T <= j.len1 ? j.seq1 + (k - 1) : c.tail1 + (k - 1 - c.ts1);
            const uint8_t* l2 = k - 1 + T <= j.len2 ? j.seq2 + (k - 1) : c.tail2 + (k - 1 - c.ts2);
            const uint8_t* line1 = c.cols.column(j.table, j.seq2[k - 1] & 31u);
            const uint8_t* line2 = c.rows.row(j.table, j.seq1[k - 1] & 31u);
            if (c.narrow)
                B::template scores<NV, true>(l1, line1, l2, line2, sc);
            else
                B::template scores<NV, false>(l1, line1, l2, line2, sc);
        }
    };
    auto next_scores = [&](int32_t k) KOFA_INLINE {
        pair_scores(k);
        for (int v = 0; v < NV; ++v) sc_off[v] = B::subs(sc[v], ramp[v]);
    };
    if (st.k <= layers) next_scores(st.k);
    auto layer = [&](int32_t k, auto inside) KOFA_INLINE -> int {
        constexpr bool kInside = decltype(inside)::value;
        if constexpr (!kInside)
            rest = B::set2(static_cast<int16_t>(j.len1 - k), static_cast<int16_t>(j.len2 - k));

        // Match values; lanes past the window or on the self diagonal are dead.
        blk mc[NV], in_window[NV], win[NV];
        for (int v = 0; v < NV; ++v) {
            mc[v] = B::max(B::adds(mp[v], sc[v]), B::adds(gp[v], sc_off[v]));
            if constexpr (kInside) {
                win[v] = live[v];
                if constexpr (kSelf) mc[v] = B::blend(mc[v], dead, self[v]);
            } else {
                in_window[v] = B::andnot(B::gt(lane[v], rest), minus_one);
                win[v] = B::and_(live[v], in_window[v]);
                const blk keep = kSelf ? B::andnot(self[v], win[v]) : win[v];
                mc[v] = B::blend(dead, mc[v], keep);
            }
        }
        // The best cell: each lane of the band in the window keeps its highest value and the
        // first layer that met it (values grown from the dead mark never beat a real one).
        if constexpr (kTrack) {
            const blk at = B::set1(static_cast<int16_t>(k));
            for (int v = 0; v < NV; ++v) {
                const blk val = kInside ? B::blend(dead, mc[v], win[v]) : mc[v];
                peak_k[v] = B::blend(peak_k[v], at, B::gt(val, peak[v]));
                peak[v] = B::max(peak[v], val);
            }
        }
        if (k < layers) next_scores(k + 1);

        // Gap values, for the live band band[] and its part in the window w[]. From the previous
        // layer, lane i takes lane i + 1 (one diagonal further out); in this layer, lane i takes
        // the match value of lane i - 1 and runs along the arm: g[i] = max over j <= i of
        // part[j] + (i - j) ext, the prefix maximum of part[j] + j |ext| less i |ext|. The corner
        // takes lane 1 of both arms of the previous layer where it still lives; the outermost
        // cell of an arm in the window takes only its neighbour toward the corner.
        blk gc[NV], up_part[NV];  // up_part: the part from the match toward the corner
        auto gaps = [&](const blk* band, const blk* w) KOFA_INLINE {
            blk t[NV], y[NV];
            for (int v = 0; v < NV; ++v) t[v] = B::max(B::adds(mp[v], open_next[v]), B::adds(gp[v], two_ext));
            // Lane 1 feeds the corner only while alive. Inside the windows the mask of lane 1 on
            // lane 0 is the one every lane applies to its outer neighbour, so the corner takes
            // the masked values; at the windows' ends it takes lane 1 out of the window as well.
            if constexpr (!kInside) t[0] = B::blend(dead, t[0], band[0]);
            blk g0 = dead;
            for (int v = 0; v < NV; ++v) {
                const blk dn = B::down1(t[v], v + 1 < NV ? t[v + 1] : dead);
                const blk dn_win = kInside ? live_dn[v] : B::down1(w[v], v + 1 < NV ? w[v + 1] : B::zero());
                const blk up = B::adds(B::template up<1>(mc[v], v ? mc[v - 1] : dead), open_at[v]);
                up_part[v] = up;
                const blk dn_masked = B::blend(dead, dn, dn_win);
                y[v] = B::max(up, dn_masked);
                if (v == 0) {  // lane 0: max of both arms' lane 1
                    const blk from1 = kInside ? dn_masked : dn;
                    g0 = B::max(from1, B::swap_arms(from1));
                }
            }
            // The corner's value reaches every lane of both arms unchanged (offset 0); it joins
            // after the scan, so that the swap of the arms runs beside the scan, not before it.
            // Lane 0 of y holds at most that value already.
            const blk from_corner = B::bcast0(g0);
            arm_prefix_max<B, NV, 1>(y, dead, reach);
            for (int v = 0; v < NV; ++v) gc[v] = B::max(y[v], from_corner);
        };
        // Most layers keep the band: their gap values need not wait for the pruning below.
        gaps(live, win);

        // X-drop pruning: a lane stays alive when its match value of this layer or of the
        // previous one reaches the floor, and so does every lane between it and the corner. The
        // band shrinks exactly when the outermost live lane of an arm fails.
        blk fit[NV], changed = B::zero();
        for (int v = 0; v < NV; ++v) {
            fit[v] = B::gt(mc[v], below_floor);
            changed = B::or_(changed, B::andnot(B::or_(fit[v], fit_prev[v]), top[v]));
        }
        if (B::any(changed)) {
            blk alive[NV], any_alive = B::zero();
            for (int v = 0; v < NV; ++v) {
                alive[v] = B::and_(B::or_(fit[v], fit_prev[v]), live[v]);
                if (v == 0) alive[0] = B::and_(alive[0], outer);
                any_alive = B::or_(any_alive, alive[v]);
            }
            if (!B::any(any_alive)) return 1;
            arm_suffix_or<B, NV, 1>(alive);
            alive[0] = B::or_(alive[0], corner);  // the main diagonal always survives
            // Inside the windows, while lane 1 of both arms lives, the corner keeps its value
            // and only the new outermost lane of an arm changes: it loses the part from its
            // outer neighbour, so its gap value is its own part or the one next to it toward
            // the corner, plus ext (in the form g + i |ext|, the larger of the two).
            const bool corner_kept = kInside && !B::any(B::and_(B::andnot(alive[0], live[0]), lane1));
            for (int v = 0; v < NV; ++v) {
                live[v] = alive[v];
                win[v] = kInside ? live[v] : B::and_(live[v], in_window[v]);
            }
            outermost();
            shifted();
            if (watch) {  // the band only shrinks: a dead target stays dead
                blk hit = B::zero();
                for (int v = 0; v < NV; ++v) hit = B::or_(hit, B::and_(live[v], target_lane[v]));
                if (!B::any(hit)) return 3;
            }
            if (corner_kept) {
                for (int v = NV - 1; v >= 0; --v) {
                    const blk inner = B::template up<1>(gc[v], v ? gc[v - 1] : dead);
                    gc[v] = B::blend(gc[v], B::max(up_part[v], inner), top[v]);
                }
            } else {
                gaps(live, win);
            }
            for (int v = 0; v < NV; ++v) {
                mp[v] = mc[v];
                gp[v] = gc[v];
                fit_prev[v] = fit[v];
            }
            if constexpr (NV > 1) {
                blk upper = B::zero();
                for (int v = NV / 2; v < NV; ++v) upper = B::or_(upper, live[v]);
                if (!B::any(upper)) return 2;
            }
            return 0;
        }
        for (int v = 0; v < NV; ++v) {
            mp[v] = mc[v];
            gp[v] = gc[v];
            fit_prev[v] = fit[v];
        }
        return 0;
    };
    const int32_t inside_end = layers - T + 1;  // the last layer with every lane inside both windows
    int32_t k = st.k;
    layers_end stop = layers_end::done;
    // Layers k .. last; true, with the state saved, when the band collapsed or narrowed.
    auto run_to = [&](int32_t last, auto inside) {
        for (; k <= last; ++k) {
            const int r = layer(k, inside);
            if (r == 1) {
                save_top();
                stop = layers_end::collapsed;
                return true;
            }
            if (r == 2) {
                save(k + 1);
                stop = layers_end::narrower;
                return true;
            }
            if (r == 3) {
                stop = layers_end::target_died;
                return true;
            }
        }
        return false;
    };
    if (run_to(inside_end, std::true_type{}) || run_to(layers, std::false_type{})) return stop;
    save(layers + 1);
    return layers_end::done;
}

// Layer 0: the corner's match value 0, the borders' gap values; the live band is the band. Set on
// the given number of blocks per arm; the lanes beyond are left unset, since the layers of a call
// never read past the blocks they start with.
template <class B>
inline void first_layer(const bridge_job& j, bridge_state& st, int blocks = kMaxArmLanes / 8) {
    using blk = typename B::blk;
    const blk dead = B::set1(kDead);
    const blk band = B::set2(static_cast<int16_t>(j.band_hi), static_cast<int16_t>(-j.band_lo));
    const int16_t self1 = j.self_d >= 0 && j.self_d < kMaxArmLanes ? static_cast<int16_t>(j.self_d) : -1;
    const int16_t self2 = j.self_d <= 0 && j.self_d > -kMaxArmLanes ? static_cast<int16_t>(-j.self_d) : -1;
    // open + (i - 1) ext on lane i: no saturation within the lanes (kernels.h bounds the costs).
    const blk open = B::set1(sat16(j.open)), ext = B::set1(static_cast<int16_t>(j.ext)), one = B::set1(1);
    for (int v = 0; v < blocks; ++v) {
        const blk lane = B::adds(B::lane_index(), B::set1(static_cast<int16_t>(8 * v)));
        const blk corner = B::eq(lane, B::zero());
        const blk live = B::andnot(B::gt(lane, band), B::set1(-1));
        const blk g = B::adds(open, B::mullo(B::subs(lane, one), ext));
        B::store2(st.m[0] + 8 * v, st.m[1] + 8 * v, B::blend(dead, B::zero(), corner));
        B::store2(st.g[0] + 8 * v, st.g[1] + 8 * v, B::blend(dead, g, B::andnot(corner, live)));
        B::store2(st.live[0] + 8 * v, st.live[1] + 8 * v, live);
        B::store2(st.self[0] + 8 * v, st.self[1] + 8 * v, B::eq(lane, B::set2(self1, self2)));
    }
}

// Every layer, on nv blocks per arm and fewer as the band shrinks.
template <class F, class B, bool kSelf, bool kTrack>
layers_end all_layers(bridge_call<F>& c, bridge_state& st, int nv) {
    layers_end end = layers_end::narrower;
    if (nv == 4) end = bridge_layers<F, B, 4, kSelf, kTrack>(c, st);
    if (end == layers_end::narrower && nv >= 2) end = bridge_layers<F, B, 2, kSelf, kTrack>(c, st);
    if (end == layers_end::narrower) end = bridge_layers<F, B, 1, kSelf, kTrack>(c, st);
    return end;
}

template <class F, class B, bool kSelf>
bool bridge_lanes(const bridge_job& j, bridge_outcome* out, int nv) {
    fetch_lines(j.seq1, j.len1);
    fetch_lines(j.seq2, j.len2);
    bridge_state st;
    first_layer<B>(j, st, nv);  // the target lies within the nv blocks (|target| <= the band's arm)
    bridge_call<F> c(j);
    const layers_end end = all_layers<F, B, kSelf, false>(c, st, nv);
    out->collapsed = end == layers_end::collapsed;
    out->target = kMinusInfinity32;
    if (end == layers_end::collapsed || end == layers_end::target_died) return true;
    const int arm = j.target >= 0 ? 0 : 1;
    const int32_t t = j.target >= 0 ? j.target : -j.target;
    if (t < kMaxArmLanes && st.live[arm][t]) {
        const int32_t tv = st.m[arm][t] > st.g[arm][t] ? st.m[arm][t] : st.g[arm][t];
        // Grown from a dead value: its exact 32-bit value is not kept here.
        if (tv <= kDeadBelow) return false;
        out->target = tv;
    }
    return true;
}

// Picks the blocks per arm and whether a self-comparison diagonal crosses the band.
template <class F, class B>
bool bridge_blocks(const bridge_job& j, bridge_outcome* out) {
    const int32_t arm = j.band_hi > -j.band_lo ? j.band_hi : -j.band_lo;
    if (arm >= kMaxArmLanes) return false;
    const int nv = arm < 8 ? 1 : arm < 16 ? 2 : 4;
    const bool self = j.self_d >= j.band_lo && j.self_d <= j.band_hi;
    return self ? bridge_lanes<F, B, true>(j, out, nv) : bridge_lanes<F, B, false>(j, out, nv);
}

// ---------------------------------------------------------------------------------------------
// X-drop extension: the bridge's layers on copies of the windows (reversed for a leftward one),
// with the best cell kept lane by lane.
constexpr int32_t kXdropWindow = 4096;  // longer windows are declined

template <class F, class B>
bool xdrop_blocks(const xdrop_job& x, xdrop_outcome* out) {
    const int32_t arm = x.band_hi > -x.band_lo ? x.band_hi : -x.band_lo;
    if (arm >= kMaxArmLanes || x.len1 > kXdropWindow || x.len2 > kXdropWindow) return false;
    const int nv = arm < 8 ? 1 : arm < 16 ? 2 : 4;
    // The letters of the first copy (bridge_call::refill), requested before the setup below so
    // that their cache lines come in meanwhile.
    const uint8_t* const first1 = x.left ? x.seq1 - 64 : x.seq1;
    const uint8_t* const first2 = x.left ? x.seq2 - 64 : x.seq2;
    __builtin_prefetch(first1);
    __builtin_prefetch(first1 + 63);
    __builtin_prefetch(first2);
    __builtin_prefetch(first2 + 63);
    alignas(32) uint8_t w1[kXdropWindow + 2 * kMaxArmLanes], w2[kXdropWindow + 2 * kMaxArmLanes];

    const bridge_job j{w1, w2, x.len1, x.len2, x.floor, x.band_lo, x.band_hi, 0, x.self_d, x.open, x.ext, x.table};
    bridge_state st;
    first_layer<B>(j, st, nv);
    const typename B::blk best = B::set1(static_cast<int16_t>(x.best)), none = B::zero();
    for (int v = 0; v < nv; ++v) {
        B::store2(st.peak[0] + 8 * v, st.peak[1] + 8 * v, best);
        B::store2(st.peak_k[0] + 8 * v, st.peak_k[1] + 8 * v, none);
    }
    bridge_call<F> c(j, typename bridge_call<F>::copied{}, x.left, x.seq1, x.seq2);
    const bool self = j.self_d >= j.band_lo && j.self_d <= j.band_hi;
    const layers_end end =
        self ? all_layers<F, B, true, true>(c, st, nv) : all_layers<F, B, false, true>(c, st, nv);
    out->collapsed = end == layers_end::collapsed;
    // The main diagonal's match value is real but on the self-comparison diagonal.
    out->main_match = st.m[0][0] <= kDeadBelow ? kMinusInfinity32 : st.m[0][0];

    // The first cell met of the highest value: the earliest layer, then run_layers' order within
    // it (the arm along the shorter window from its outer end inward, the corner, the other arm
    // outward). Lane 0 of both arms is the corner.
    const int32_t lanes = 8 * nv;
    int32_t high = x.best;
    for (int a = 0; a < 2; ++a)
        for (int32_t i = 0; i < lanes; ++i) high = st.peak[a][i] > high ? st.peak[a][i] : high;
    out->improved = high > x.best;
    if (!out->improved) return true;
    int32_t first = INT32_MAX;
    for (int a = 0; a < 2; ++a)
        for (int32_t i = 0; i < lanes; ++i)
            if (st.peak[a][i] == high && st.peak_k[a][i] < first) first = st.peak_k[a][i];
    auto at = [&](int a, int32_t i) { return st.peak[a][i] == high && st.peak_k[a][i] == first; };
    const int near = x.len1 < x.len2 ? 0 : 1;  // the arm met first, from its outer end
    int32_t d = 0;                             // diagonal offset i - j of the cell
    bool found = false;
    for (int32_t i = lanes - 1; i >= 0 && !found; --i)
        if (at(near, i)) {
            d = near == 0 ? i : -i;
            found = true;
        }
    for (int32_t i = 1; i < lanes && !found; ++i)
        if (at(1 - near, i)) {
            d = near == 0 ? -i : i;
            found = true;
        }
    out->best = high;
    out->best_i = d > 0 ? first + d : first;
    out->best_j = d < 0 ? first - d : first;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Hop estimate. The diagonals are scanned in the reference's order, each from the resume offset
// with a start score that depends on the best so far and on the shift of the last improvement.
// Diagonal 0 comes first and alone; then all the others run side by side, lane by shift, on the
// state it left. Taken in order, each result stands as long as no earlier diagonal improved; at
// the first one that does, the state changes and the diagonals after it run again from it.
// Requires 2 delta + 1 <= NV x L and the job within hop_fits_16.
template <class F, int NV>
bool hop_lanes(const hop_job& j, hop_outcome* out) {
    using reg = typename F::reg;
    constexpr int L = F::L;
    constexpr int T = NV * L;
    const bool left = j.left;
    const int32_t delta = j.delta;
    const int64_t n = j.n;
    // Each load reads T letters of seq2 from the lane of shift -delta (right) or +delta (left).
    const int64_t first_load = left ? int64_t{j.pos2} - delta - (n - 1) : int64_t{j.pos2} - delta;
    const int64_t last_load = left ? int64_t{j.pos2} - delta - 1 : int64_t{j.pos2} - delta + (n - 1);
    if (first_load < 0 || last_load + T > j.size2) return false;
    fetch_lines(j.seq1 + (left ? j.pos1 - (n - 1) : j.pos1), n);
    fetch_lines(j.seq2 + first_load, last_load + T - first_load);

    int64_t best = j.best, best1 = 0, best2 = 0;
    bool improved = false;
    int32_t h = 0;  // shift of the last improvement
    int64_t m = 0;  // resume offset
    auto note = [&](int32_t s, int64_t noted, int64_t score) {
        const int64_t base2 = left ? int64_t{j.pos2} - s : int64_t{j.pos2} + s;
        best = score;
        best1 = left ? j.pos1 - noted : j.pos1 + noted + 1;
        best2 = left ? base2 - noted : base2 + noted + 1;
        h = s;
        m = noted;
        improved = true;
    };
    auto finish = [&]() {
        out->improved = improved;
        out->best = best;
        out->best1 = best1;
        out->best2 = best2;
        return true;
    };

    // Diagonal 0, as the reference scans it.
    if (j.self_shift != 0) {
        const int64_t k0 = left ? 1 : 0;
        if (k0 >= n) return finish();
        int64_t r = 0, noted = -1, run_best = best, k = k0;
        bool ended = false;
        for (; k < n; ++k) {
            const uint8_t a = left ? j.seq1[j.pos1 - k] : j.seq1[j.pos1 + k];
            const uint8_t b = left ? j.seq2[j.pos2 - k] : j.seq2[j.pos2 + k];
            r += j.table[((a & 31u) << 5) | (b & 31u)];
            if (r < j.floor) {
                ended = true;
                break;
            }
            const bool better = r > run_best;
            run_best = better ? r : run_best;
            noted = better ? k : noted;
        }
        if (noted >= 0) note(0, noted, run_best);
        if (!ended && k == n) return finish();
    }

    // Per lane: its shift and the place of its diagonal in the order of the steps.
    reg shift[NV], order[NV], self[NV];
    for (int v = 0; v < NV; ++v) {
        const reg i = F::adds(F::lane_index(), F::set1(static_cast<int16_t>(v * L)));
        shift[v] = left ? F::sub(F::set1(static_cast<int16_t>(delta)), i) : F::sub(i, F::set1(static_cast<int16_t>(delta)));
        const reg twice = F::adds(shift[v], shift[v]);
        order[v] = F::blend(F::sub(F::zero(), twice), F::sub(twice, F::set1(1)), F::gt(shift[v], F::zero()));
        self[v] = j.self_shift >= -delta && j.self_shift <= delta
                      ? F::eq(shift[v], F::set1(static_cast<int16_t>(j.self_shift)))
                      : F::zero();
    }
    const reg vfloor = F::set1(sat16(j.floor));
    const reg vext = F::set1(static_cast<int16_t>(j.ext));
    const reg last_order = F::set1(static_cast<int16_t>(2 * delta + 1));
    byte_lines<F> rows(j.table, true);
    const uint8_t* const s2 = j.seq2 + (j.pos2 - delta);  // letters of lane 0 at offset 0
    int32_t first = 1;  // the next step whose result is not known yet
    for (;;) {
        const int64_t k0 = left ? m + 1 : m;
        if (first > 2 * delta || k0 >= n) break;
        reg r[NV], alive[NV], top[NV], noted[NV], k_lane = F::set1(static_cast<int16_t>(k0));
        const reg vbest = F::set1(static_cast<int16_t>(best));
        const reg base = F::set1(static_cast<int16_t>(j.open + best));
        const reg vh = F::set1(static_cast<int16_t>(h));
        const reg from = F::set1(static_cast<int16_t>(first - 1));
        for (int v = 0; v < NV; ++v) {
            r[v] = F::adds(base, F::mullo(F::abs(F::sub(shift[v], vh)), vext));
            alive[v] = F::andnot(self[v], F::and_(F::gt(order[v], from), F::gt(last_order, order[v])));
            top[v] = vbest;
            noted[v] = F::set1(-1);
        }
        // Lane i's letter at offset k is seq2[pos2 - delta + k + i] (right) or seq2[pos2 - delta - k + i].
        int64_t k = k0;
        bool reached = true;
        for (; k < n; ++k) {
            const uint8_t a = left ? j.seq1[j.pos1 - k] : j.seq1[j.pos1 + k];
            reg sc[NV];
            F::template scores<NV>(left ? s2 - k : s2 + k, rows.row(j.table, a & 31u), sc);
            reg live = F::zero();
            for (int v = 0; v < NV; ++v) {
                r[v] = F::adds(r[v], sc[v]);
                alive[v] = F::andnot(F::gt(vfloor, r[v]), alive[v]);
                const reg better = F::and_(alive[v], F::gt(r[v], top[v]));
                top[v] = F::blend(top[v], r[v], better);
                noted[v] = F::blend(noted[v], k_lane, better);
                live = F::or_(live, alive[v]);
            }
            k_lane = F::sub(k_lane, F::set1(-1));
            if (!F::any(live)) {
                reached = false;
                break;
            }
        }
        // The first step in order that improved or reached the window's end decides.
        reg key = F::set1(-1);  // as unsigned, larger than every order
        for (int v = 0; v < NV; ++v) {
            const reg decides = F::or_(F::gt(noted[v], F::set1(-1)), reached ? alive[v] : F::zero());
            const reg pending = F::andnot(self[v], F::and_(F::gt(order[v], from), F::gt(last_order, order[v])));
            key = F::min_u(key, F::blend(F::set1(-1), order[v], F::and_(decides, pending)));
        }
        const int32_t step = F::hmin_u(key);
        if (step > 2 * delta) break;  // no later step changes anything
        alignas(32) int16_t top_s[T], noted_s[T], alive_s[T];
        for (int v = 0; v < NV; ++v) {
            F::store(top_s + v * L, top[v]);
            F::store(noted_s + v * L, noted[v]);
            F::store(alive_s + v * L, reached ? alive[v] : F::zero());
        }
        const int32_t s = (step & 1) ? (step + 1) / 2 : -(step / 2);
        const int32_t i = left ? delta - s : delta + s;
        if (noted_s[i] >= 0) note(s, noted_s[i], top_s[i]);
        if (alive_s[i]) break;  // the scan reached the end of the window
        first = step + 1;
    }
    return finish();
}

}  // namespace

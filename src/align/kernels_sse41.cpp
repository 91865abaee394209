// The 16-bit kernels on SSE4.1: 8 lanes per register. This file alone is compiled with -msse4.1;
// it runs only where the processor reports SSE4.1 (kernels.cpp).
#include "align/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "align/bytes128.h"
#include "align/lanes16.h"

namespace {

// Flat registers: the hop's lanes.
struct F {
    using reg = __m128i;
    // Registers per call times L must cover all 2 delta + 1 shifts, which is why hop16_sse41 goes
    // up to four registers where the 16-lane form needs two.
    static constexpr int L = 8;
    static reg set1(int16_t x) { return _mm_set1_epi16(x); }
    static reg zero() { return _mm_setzero_si128(); }
    static reg lane_index() { return _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7); }
    // The aligned store faults unless p is a multiple of 16 bytes; hop_lanes passes 32-byte
    // aligned arrays at steps of 8 lanes, which keeps to that.
    static void store(int16_t* p, reg a) { _mm_store_si128(reinterpret_cast<__m128i*>(p), a); }
    // Saturates, so a running score that falls past -32768 sticks there; wrapping would turn it
    // into a high positive score that passes the floor test in hop_lanes.
    static reg adds(reg a, reg b) { return _mm_adds_epi16(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_epi16(a, b); }
    static reg mullo(reg a, reg b) { return _mm_mullo_epi16(a, b); }
    static reg abs(reg a) { return _mm_abs_epi16(a); }
    static reg gt(reg a, reg b) { return _mm_cmpgt_epi16(a, b); }
    static reg eq(reg a, reg b) { return _mm_cmpeq_epi16(a, b); }
    static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
    static reg andnot(reg a, reg b) { return _mm_andnot_si128(a, b); }  // ~a & b
    // The choice is made byte by byte on each byte's top bit, so mask lanes must be all ones or
    // all zeros, as gt and eq produce them.
    static reg blend(reg f, reg t, reg mask) { return _mm_blendv_epi8(f, t, mask); }
    static bool any(reg mask) { return !_mm_testz_si128(mask, mask); }
    static reg min_u(reg a, reg b) { return _mm_min_epu16(a, b); }
    // minpos leaves the smallest lane in bits 0-15 and its index just above, so the mask drops the
    // index: 5 found in lane 3 arrives as 0x00030005 and gives 5. If every lane is -1 the result
    // is 65535, beyond any step, and hop_lanes stops.
    static int32_t hmin_u(reg a) { return _mm_cvtsi128_si32(_mm_minpos_epu16(a)) & 0xFFFF; }
    template <int NV>
    static void scores(const uint8_t* letters, const uint8_t* line, reg* out) {
        if constexpr (NV == 1) {
            out[0] = _mm_cvtepi8_epi16(lookup(load8(letters), line));
        } else {
            // Each lookup of 16 letters fills two registers, so NV must be 1 or even; an odd count
            // would write past out.
            for (int v = 0; v < NV; v += 2) {
                const __m128i s = lookup(load16(letters + 8 * v), line);
                out[v] = _mm_cvtepi8_epi16(s);
                // The widening reads only the low 8 bytes, so the upper 8 scores are shifted down
                // first.
                out[v + 1] = _mm_cvtepi8_epi16(_mm_srli_si128(s, 8));
            }
        }
    }
    // bridge_call::fill tests the byte returned here to decide whether the narrow lookup still
    // holds and whether further score lines must be built.
    static uint8_t copy_ahead(uint8_t* dst, const uint8_t* src, int32_t n) { return copy_ahead_sse(dst, src, n); }
    static uint8_t copy_back(uint8_t* dst, const uint8_t* end, int32_t n) { return copy_back_sse(dst, end, n); }
    static void pack_columns4(const int32_t* table, uint8_t (*line)[32]) { pack_columns4_sse(table, line); }
    static uint8_t or_bytes(const uint8_t* p, int32_t n) { return or_bytes_sse(p, n); }
    // 32 scores of 32 bits to bytes.
    static void pack_row(const int32_t* src, uint8_t* dst) {
        const __m128i* s = reinterpret_cast<const __m128i*>(src);
        // Both packing stages saturate, so a score outside -128..127 would be clamped. On 128-bit
        // registers the packs keep the source order, and no permutation is needed afterwards.
        const __m128i w0 = _mm_packs_epi32(_mm_loadu_si128(s + 0), _mm_loadu_si128(s + 1));
        const __m128i w1 = _mm_packs_epi32(_mm_loadu_si128(s + 2), _mm_loadu_si128(s + 3));
        const __m128i w2 = _mm_packs_epi32(_mm_loadu_si128(s + 4), _mm_loadu_si128(s + 5));
        const __m128i w3 = _mm_packs_epi32(_mm_loadu_si128(s + 6), _mm_loadu_si128(s + 7));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_packs_epi16(w0, w1));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_packs_epi16(w2, w3));
    }
};

// Blocks of the bridge: 8 lanes of arm 1 in one register, the same 8 lanes of arm 2 in another.
struct B {
    // Member a belongs to arm 1 and b to arm 2; every operation treats them alike except
    // swap_arms, the one place where values cross between arms.
    struct blk {
        __m128i a, b;
    };
    static blk set1(int16_t x) { return {_mm_set1_epi16(x), _mm_set1_epi16(x)}; }
    static blk set2(int16_t x1, int16_t x2) { return {_mm_set1_epi16(x1), _mm_set1_epi16(x2)}; }
    static blk zero() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }
    static blk lane_index() {
        const __m128i i = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        return {i, i};
    }
    // Unaligned loads, so the pointers may start at any lane.
    static blk load2(const int16_t* p1, const int16_t* p2) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2))};
    }
    static void store2(int16_t* p1, int16_t* p2, blk x) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p1), x.a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p2), x.b);
    }
    // Saturation keeps a dead value dead: -32768 plus a negative cost stays -32768 instead of
    // wrapping to a large positive score.
    static blk adds(blk x, blk y) { return {_mm_adds_epi16(x.a, y.a), _mm_adds_epi16(x.b, y.b)}; }
    static blk subs(blk x, blk y) { return {_mm_subs_epi16(x.a, y.a), _mm_subs_epi16(x.b, y.b)}; }
    static blk mullo(blk x, blk y) { return {_mm_mullo_epi16(x.a, y.a), _mm_mullo_epi16(x.b, y.b)}; }
    static blk max(blk x, blk y) { return {_mm_max_epi16(x.a, y.a), _mm_max_epi16(x.b, y.b)}; }
    static blk gt(blk x, blk y) { return {_mm_cmpgt_epi16(x.a, y.a), _mm_cmpgt_epi16(x.b, y.b)}; }
    static blk eq(blk x, blk y) { return {_mm_cmpeq_epi16(x.a, y.a), _mm_cmpeq_epi16(x.b, y.b)}; }
    static blk and_(blk x, blk y) { return {_mm_and_si128(x.a, y.a), _mm_and_si128(x.b, y.b)}; }
    static blk or_(blk x, blk y) { return {_mm_or_si128(x.a, y.a), _mm_or_si128(x.b, y.b)}; }
    static blk andnot(blk x, blk y) { return {_mm_andnot_si128(x.a, y.a), _mm_andnot_si128(x.b, y.b)}; }
    static blk blend(blk f, blk t, blk m) { return {_mm_blendv_epi8(f.a, t.a, m.a), _mm_blendv_epi8(f.b, t.b, m.b)}; }
    static bool any(blk m) {
        // Merging the arms first lets one test answer for both.
        const __m128i o = _mm_or_si128(m.a, m.b);
        return !_mm_testz_si128(o, o);
    }
    // The corner is lane 0 of both arms, so bridge_layers takes the maximum of a block and its
    // swapped copy to give both the same value there.
    static blk swap_arms(blk x) { return {x.b, x.a}; }
    // Lane 0 of each arm in every lane of that arm.
    static blk bcast0(blk x) {
        // Each lane of the pattern holds the byte indices 0 and 1, low byte first, so every lane
        // copies the two bytes of lane 0.
        const __m128i w0 = _mm_set1_epi16(0x0100);
        return {_mm_shuffle_epi8(x.a, w0), _mm_shuffle_epi8(x.b, w0)};
    }
    // The highest lane of both arms.
    static int16_t hmax(blk x) {
        const __m128i u = _mm_sub_epi16(_mm_set1_epi16(0x7FFF), _mm_max_epi16(x.a, x.b));  // order reversed, unsigned
        return static_cast<int16_t>(0x7FFF - (_mm_cvtsi128_si32(_mm_minpos_epu16(u)) & 0xFFFF));
    }
    // One bit per lane of a mask: arm 1 in bits 0-7, arm 2 in bits 8-15.
    static uint32_t bits(blk m) { return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(m.a, m.b))); }
    // Lane i takes lane i - N of its arm, the first N lanes the last N of prev.
    template <int N>
    static blk up(blk cur, blk prev) {
        // The shift drops all but the last N lanes of prev. With N = 1 it is 14 bytes: lane 0 gets
        // lane 7 of prev, and lanes 1-7 get lanes 0-6 of cur.
        return {_mm_alignr_epi8(cur.a, prev.a, 16 - 2 * N), _mm_alignr_epi8(cur.b, prev.b, 16 - 2 * N)};
    }
    // Lane i takes lane i + N of its arm, the last N lanes the first N of next.
    template <int N>
    static blk down(blk cur, blk next) {
        // With N = 1 the shift is 2 bytes: lanes 0-6 get lanes 1-7 of cur, and lane 7 gets lane 0
        // of next.
        return {_mm_alignr_epi8(next.a, cur.a, 2 * N), _mm_alignr_epi8(next.b, cur.b, 2 * N)};
    }
    static blk down1(blk cur, blk next) { return down<1>(cur, next); }
    // kNarrow: every letter's code is below 16.
    template <int NV, bool kNarrow>
    static void scores(const uint8_t* l1, const uint8_t* line1, const uint8_t* l2, const uint8_t* line2, blk* out) {
        auto look = [](__m128i letters, const uint8_t* line) {
            // kNarrow is a compile-time constant, so the choice costs nothing per layer;
            // bridge_layers picks the instance from bridge_call::narrow.
            return kNarrow ? lookup16(letters, line) : lookup(letters, line);
        };
        if constexpr (NV == 1) {
            out[0] = {_mm_cvtepi8_epi16(look(load8(l1), line1)), _mm_cvtepi8_epi16(look(load8(l2), line2))};
        } else {
            for (int v = 0; v < NV; v += 2) {
                // Letters 8v to 8v + 15 of each arm feed blocks v and v + 1, so with NV = 4 the
                // second round covers lanes 16-31.
                const __m128i s1 = look(load16(l1 + 8 * v), line1);
                const __m128i s2 = look(load16(l2 + 8 * v), line2);
                out[v] = {_mm_cvtepi8_epi16(s1), _mm_cvtepi8_epi16(s2)};
                out[v + 1] = {_mm_cvtepi8_epi16(_mm_srli_si128(s1, 8)), _mm_cvtepi8_epi16(_mm_srli_si128(s2, 8))};
            }
        }
    }
};

}  // namespace

// F builds the byte lines and B runs the layers. On false the outcome must be ignored:
// bridge_lanes may already have set its fields before finding a target value grown from a dead
// one.
bool bridge16_sse41(const bridge_job& job, bridge_outcome* out) { return bridge_blocks<F, B>(job, out); }
bool xdrop16_sse41(const xdrop_job& job, xdrop_outcome* out) { return xdrop_blocks<F, B>(job, out); }

bool hop16_sse41(const hop_job& job, hop_outcome* out) {
    // One lane per shift from -delta to delta: delta 3 needs 7 lanes and one register, delta 4
    // needs 9 and two, delta 15 needs 31 and four.
    const int32_t lanes = 2 * job.delta + 1;
    // The smallest register count that fits is taken, since hop_lanes also declines when its loads
    // of that many lanes would leave seq2.
    if (lanes <= 8) return hop_lanes<F, 1>(job, out);
    if (lanes <= 16) return hop_lanes<F, 2>(job, out);
    if (lanes <= 32) return hop_lanes<F, 4>(job, out);
    // From delta 16 on, 33 lanes or more, nothing is computed and out is left untouched.
    return false;
}

#endif

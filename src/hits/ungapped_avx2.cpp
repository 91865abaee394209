// The one-hit extension on AVX2: 16 lanes in one register (a block of 32 pairs in two). This file alone is compiled with
// -mavx2; it runs only where the processor reports AVX2 (align/kernels.cpp).
#include "hits/ungapped.h"

#if defined(__x86_64__) || defined(__i386__)

#include <type_traits>

#include "hits/ungapped_lanes.h"

namespace {

struct V {
    using reg = __m256i;
    // A block of 32 pairs on 8-bit lanes (ungapped.h). False, with nothing done, where it does
    // not apply: fewer pairs left, other codes, sums or a stop bound that might not fit.
    static constexpr bool kBytes = true;
    template <bool kLeft>
    static bool block8(const ungapped_table& t, side_run& s) {
        const int64_t k = s.k;
        if (s.n - k < 32) return false;
        const int64_t rel = s.best - s.r;  // >= 0
        const int64_t held = std::min<int64_t>(rel, 127);
        const int64_t bound = -t.xdrop - 2 * s.r - (rel - held);
        if (bound < -128 || bound > 127) return false;
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLeft ? s.a - k - 31 : s.a + k));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLeft ? s.b - k - 31 : s.b + k));
        if (!_mm256_testz_si256(_mm256_or_si256(va, vb), _mm256_set1_epi8(static_cast<char>(t.fast_mask))))
            return false;
        const __m256i three = _mm256_set1_epi8(3);
        __m256i idx = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(va, three), 2), _mm256_and_si256(vb, three));
        if constexpr (kLeft)
            idx = _mm256_permute4x64_epi64(
                _mm256_shuffle_epi8(idx, _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13,
                                                          12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)),
                0x4E);
        // The low bytes of the scores are the scores themselves (|score| <= 127).
        __m256i p = _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo))), idx);
        const __m256i zero = _mm256_setzero_si256();
        if (__builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(p, zero)))) > t.up_limit)
            return false;
        if (t.down_limit < 32 &&
            __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(zero, p)))) > t.down_limit)
            return false;
        const __m256i last = _mm256_set1_epi8(15);
        p = _mm256_add_epi8(p, _mm256_slli_si256(p, 1));
        p = _mm256_add_epi8(p, _mm256_slli_si256(p, 2));
        p = _mm256_add_epi8(p, _mm256_slli_si256(p, 4));
        p = _mm256_add_epi8(p, _mm256_slli_si256(p, 8));
        p = _mm256_add_epi8(p, _mm256_shuffle_epi8(_mm256_permute2x128_si256(p, p, 0x08), last));
        const __m256i hv = _mm256_set1_epi8(static_cast<char>(held));
        __m256i m = _mm256_max_epi8(p, hv);
        m = _mm256_max_epi8(m, _mm256_slli_si256(m, 1));
        m = _mm256_max_epi8(m, _mm256_slli_si256(m, 2));
        m = _mm256_max_epi8(m, _mm256_slli_si256(m, 4));
        m = _mm256_max_epi8(m, _mm256_slli_si256(m, 8));
        m = _mm256_max_epi8(m, _mm256_shuffle_epi8(_mm256_permute2x128_si256(m, m, 0x08), last));
        const uint32_t stop = static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_cmpgt_epi8(_mm256_subs_epi8(_mm256_set1_epi8(static_cast<char>(bound)), m), p)));
        const __m256i prev =
            _mm256_max_epi8(_mm256_alignr_epi8(m, _mm256_permute2x128_si256(m, m, 0x08), 15), hv);
        const uint32_t rise = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(m, prev)));
        alignas(32) int8_t pv[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(pv), p);
        const uint32_t rises = rise & (stop ? (stop & (0 - stop)) - 1u : ~0u);
        const int at = rises ? 31 - __builtin_clz(rises) : 0;
        s.at = rises ? k + at + 1 : s.at;
        s.best = rises ? s.r + pv[at] : s.best;
        s.r += pv[31];
        s.k = k + 32;
        s.done = stop != 0 || s.k >= s.n;
        return true;
    }
    // The pair scores of 32 pairs from a and b (leftward: a, a - 1, ..., a - 31), from one load
    // of each: the shuffles work within halves, so the halves come out crossed and are put back.
    template <bool kLeft>
    static void scores(const ungapped_table& t, const uint8_t* a, const uint8_t* b, reg* l, reg* h) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLeft ? a - 31 : a));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLeft ? b - 31 : b));
        if (__builtin_expect(_mm256_testz_si256(_mm256_or_si256(va, vb), _mm256_set1_epi8(static_cast<char>(t.fast_mask))), 1)) {
            const __m256i three = _mm256_set1_epi8(3);
            __m256i idx = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(va, three), 2), _mm256_and_si256(vb, three));
            // Leftward, each half reversed: the lower half holds pairs 16 .. 31, the upper 0 .. 15.
            if constexpr (kLeft)
                idx = _mm256_shuffle_epi8(idx, _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14,
                                                                13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
            const __m256i lo = _mm256_shuffle_epi8(
                _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo))), idx);
            const __m256i hi = _mm256_shuffle_epi8(
                _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.hi))), idx);
            const __m256i x = _mm256_unpacklo_epi8(lo, hi);  // 8 pairs of each half
            const __m256i y = _mm256_unpackhi_epi8(lo, hi);  // the other 8
            *l = _mm256_permute2x128_si256(x, y, kLeft ? 0x31 : 0x20);
            *h = _mm256_permute2x128_si256(x, y, kLeft ? 0x20 : 0x31);
            return;
        }
        alignas(32) int16_t v[32];
        table_scores<kLeft>(t, a, b, 32, v);
        *l = _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
        *h = _mm256_load_si256(reinterpret_cast<const __m256i*>(v + 16));
    }
    static reg set1(int16_t x) { return _mm256_set1_epi16(x); }
    static reg add(reg a, reg b) { return _mm256_add_epi16(a, b); }
    static reg max(reg a, reg b) { return _mm256_max_epi16(a, b); }
    // Lane 7 of x in every lane of the upper half, zero in the lower half.
    static reg carry(reg x) {
        return _mm256_shuffle_epi8(_mm256_permute2x128_si256(x, x, 0x08), _mm256_set1_epi16(0x0f0e));
    }
    // Lane 15 of x in every lane.
    static reg last(reg x) {
        return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, _mm256_set1_epi16(0x0f0e)), 0xFF);
    }
    static reg prefix_sum(reg x) {
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 4));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
        return _mm256_add_epi16(x, carry(x));
    }
    // Every lane >= 0: the zeros shifted in change nothing.
    static reg prefix_max(reg x) {
        x = _mm256_max_epi16(x, _mm256_slli_si256(x, 2));
        x = _mm256_max_epi16(x, _mm256_slli_si256(x, 4));
        x = _mm256_max_epi16(x, _mm256_slli_si256(x, 8));
        return _mm256_max_epi16(x, carry(x));
    }
    // Lane k holds cur's lane k - 1, lane 0 prev's lane 15.
    static reg shift_in(reg cur, reg prev) {
        return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(cur, prev, 0x03), 14);
    }
    // 2 bits a lane.
    static uint32_t gt_mask(reg a, reg b) { return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(a, b))); }
    static void store(int16_t* p, reg a) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), a); }
};

// A batch, one hit a lane. Per block of 32 pairs, each hit's pair scores come from one byte
// shuffle as in V::block8, and a transposition turns the 16 hits' rows into one row per pair;
// then pair after pair the lanes add, keep their best and note a stop, with no dependence
// between the lanes and no branch. A side stops after kLeftBlocks or kRightBlocks blocks (or
// when every lane has stopped); the hits still going on, and batches holding other codes, go
// through t.kernel.
constexpr int kLeftBlocks = 4;   // most leftward sides, which hold the seed, end within 128 pairs
constexpr int kRightBlocks = 2;  // most rightward ones within 32
static_assert(kSingleHitBatch == 16, "one hit to each 16-bit lane of a register");

// Bytes of 16 rows of 32 (each 128-bit half on its own): row i byte q becomes, in x[q & 15],
// byte i of the half q >> 4.
inline void transpose16(__m256i* x) {
    __m256i a[16], b[16], c[16];
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm256_unpacklo_epi8(x[2 * i], x[2 * i + 1]);
        a[8 + i] = _mm256_unpackhi_epi8(x[2 * i], x[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 4; ++i) {
            b[8 * h + i] = _mm256_unpacklo_epi16(a[8 * h + 2 * i], a[8 * h + 2 * i + 1]);
            b[8 * h + 4 + i] = _mm256_unpackhi_epi16(a[8 * h + 2 * i], a[8 * h + 2 * i + 1]);
        }
    for (int g = 0; g < 4; ++g)
        for (int i = 0; i < 2; ++i) {
            c[4 * g + i] = _mm256_unpacklo_epi32(b[4 * g + 2 * i], b[4 * g + 2 * i + 1]);
            c[4 * g + 2 + i] = _mm256_unpackhi_epi32(b[4 * g + 2 * i], b[4 * g + 2 * i + 1]);
        }
    for (int g = 0; g < 4; ++g)
        for (int h = 0; h < 2; ++h) {
            x[4 * g + 2 * h] = _mm256_unpacklo_epi64(c[4 * g + 2 * h], c[4 * g + 2 * h + 1]);
            x[4 * g + 2 * h + 1] = _mm256_unpackhi_epi64(c[4 * g + 2 * h], c[4 * g + 2 * h + 1]);
        }
}

// One side of 16 lanes: lane i's first letter is a[i], the shared one b; each lane has at least
// 32 x kBlocks pairs. best: the lane's gain where it stopped (or after the last pair); dead: set
// where it stopped; sum: the running sum after the last pair; codes: the letters read, ORed.
template <bool kLeft, int kBlocks>
inline void lanes_side(const ungapped_table& t, const uint8_t* const* a, const uint8_t* b, __m256i* best,
                       __m256i* dead_out, __m256i* sum, __m256i* codes) {
    const __m256i three = _mm256_set1_epi8(3);
    const __m256i lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo)));
    // Sums stay within +-8192 (ungapped_batch_fits): a larger X-drop stops no lane either way.
    const __m256i negx = _mm256_set1_epi16(static_cast<int16_t>(-std::min<int64_t>(t.xdrop, 16000)));
    // r: running sum, m: its maximum from 0 (the best while the lane goes), dead: the lane has
    // stopped, kept: the best up to the stop. After a stop r and m run on unread.
    __m256i r = _mm256_setzero_si256(), m = r, dead = r, kept = r, acc = r;
    alignas(32) uint8_t rows[32 * 16];  // pair k of the block: 16 score bytes at 16 k
    for (int blk = 0; blk < kBlocks; ++blk) {
        const int64_t off = kLeft ? -32 * blk - 31 : 32 * blk;
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + off));
        acc = _mm256_or_si256(acc, vb);
        const __m256i b3 = _mm256_and_si256(vb, three);
        __m256i x[16];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[i] + off));
            acc = _mm256_or_si256(acc, va);
            x[i] = _mm256_shuffle_epi8(lo, _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(va, three), 2), b3));
        }
        transpose16(x);
        // Byte q of a row is pair q (leftward 31 - q) of the block.
#pragma GCC unroll 16
        for (int q = 0; q < 16; ++q) {
            _mm_store_si128(reinterpret_cast<__m128i*>(rows + 16 * (kLeft ? 31 - q : q)), _mm256_castsi256_si128(x[q]));
            _mm_store_si128(reinterpret_cast<__m128i*>(rows + 16 * (kLeft ? 15 - q : 16 + q)),
                            _mm256_extracti128_si256(x[q], 1));
        }
#pragma GCC unroll 32
        for (int k = 0; k < 32; ++k) {
            const __m256i sc = _mm256_cvtepi8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(rows + 16 * k)));
            r = _mm256_add_epi16(r, sc);
            m = _mm256_max_epi16(m, r);
            // A new maximum is never a stop (xdrop >= 0), so m may be the updated one.
            dead = _mm256_or_si256(dead, _mm256_cmpgt_epi16(negx, _mm256_add_epi16(r, m)));
            kept = _mm256_max_epi16(kept, _mm256_andnot_si256(dead, r));
        }
        if (_mm256_testc_si256(dead, _mm256_set1_epi8(-1))) break;
    }
    *best = kept;
    *dead_out = dead;
    *sum = r;
    *codes = _mm256_or_si256(*codes, acc);
}

}  // namespace

void single_hit16_avx2(const ungapped_table& t, const single_hit_job& job, single_hit_outcome* out) {
    single_hit_lanes<V>(t, job, out);
}

void single_hits_avx2(const ungapped_table& t, const single_hit_batch& bt, int64_t* score) {
    // The hits with enough pairs on both sides take the lanes, the others go through t.kernel.
    const uint8_t* left[kSingleHitBatch];
    const uint8_t* right[kSingleHitBatch];
    int hit[kSingleHitBatch];
    int n = 0;
    for (int k = 0; k < bt.count; ++k) {
        const int64_t p1 = bt.pos1[k];
        if (std::min(p1, bt.pos2) >= 32 * kLeftBlocks && std::min(bt.len1 - p1, bt.len2 - bt.pos2) >= 32 * kRightBlocks) {
            left[n] = bt.seq1 + p1 - 1;
            right[n] = bt.seq1 + p1;
            hit[n++] = k;
        } else {
            single_hits_each(t, single_hit_batch{bt.seq1, bt.seq2, bt.len1, bt.len2, bt.pos2, 1, {p1}}, score + k);
        }
    }
    if (n == 0) return;
    // Unused lanes repeat the first hit.
    for (int k = n; k < kSingleHitBatch; ++k) {
        left[k] = left[0];
        right[k] = right[0];
    }
    __m256i best_left, dead_left, sum_left, best_right, dead_right, sum_right, codes = _mm256_setzero_si256();
    lanes_side<true, kLeftBlocks>(t, left, bt.seq2 + bt.pos2 - 1, &best_left, &dead_left, &sum_left, &codes);
    lanes_side<false, kRightBlocks>(t, right, bt.seq2 + bt.pos2, &best_right, &dead_right, &sum_right, &codes);
    if (!_mm256_testz_si256(codes, _mm256_set1_epi8(static_cast<char>(t.fast_mask)))) {
        // Other codes than the shuffles take: the lanes' scores may be wrong.
        for (int q = 0; q < n; ++q)
            single_hits_each(t, single_hit_batch{bt.seq1, bt.seq2, bt.len1, bt.len2, bt.pos2, 1, {bt.pos1[hit[q]]}},
                             score + hit[q]);
        return;
    }
    alignas(32) int16_t bl[16], dl[16], rl[16], br[16], dr[16], rr[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bl), best_left);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dl), dead_left);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rl), sum_left);
    _mm256_store_si256(reinterpret_cast<__m256i*>(br), best_right);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dr), dead_right);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rr), sum_right);
    // A side still going on carries on from where the lanes left it, a block at a time (the
    // narrow lanes fit: ungapped_batch_fits implies ungapped_fits_16).
    auto carry_on = [&t](auto leftward, side_run s, int32_t blocks, int64_t sum, int64_t best) {
        s.k = 32 * blocks;
        s.done = s.k >= s.n;
        s.r = sum;
        s.best = best;
        while (!s.done) side_step<V, decltype(leftward)::value>(t, s);
        return s.best;
    };
    for (int q = 0; q < n; ++q) {
        const int64_t p1 = bt.pos1[hit[q]];
        int64_t gain_left = bl[q];
        int64_t gain_right = br[q];
        if (!dl[q])
            gain_left = carry_on(std::true_type{}, side_run{left[q], bt.seq2 + bt.pos2 - 1, std::min(p1, bt.pos2)},
                                 kLeftBlocks, rl[q], gain_left);
        if (!dr[q])
            gain_right = carry_on(std::false_type{},
                                  side_run{right[q], bt.seq2 + bt.pos2, std::min(bt.len1 - p1, bt.len2 - bt.pos2)},
                                  kRightBlocks, rr[q], gain_right);
        score[hit[q]] = gain_left + gain_right;
    }
}

#endif

// The one-hit extension on AVX2: 16 lanes in one register (a block of 32 pairs in two). This file alone is compiled with
// -mavx2; it runs only where the processor reports AVX2 (align/kernels.cpp).
#include "hits/ungapped.h"

#if defined(__x86_64__) || defined(__i386__)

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

}  // namespace

void single_hit16_avx2(const ungapped_table& t, const single_hit_job& job, single_hit_outcome* out) {
    single_hit_lanes<V>(t, job, out);
}

#endif

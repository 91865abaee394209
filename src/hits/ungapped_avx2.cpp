// The one-hit extension on AVX2: 16 lanes in one register (a block of 32 pairs in two). This file alone is compiled with
// -mavx2; it runs only where the processor reports AVX2 (align/kernels.cpp).
#include "hits/ungapped.h"

#if defined(__x86_64__) || defined(__i386__)

#include "hits/ungapped_lanes.h"

namespace {

struct V {
    using reg = __m256i;
    static reg from_halves(__m128i l, __m128i h) { return _mm256_set_m128i(h, l); }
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

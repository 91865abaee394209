// The one-hit extension on SSE4.1: 16 lanes as two registers of 8 (a block of 32 pairs as four). This file alone is compiled
// with -msse4.1; it runs only where the processor reports SSE4.1 and SSSE3 (align/kernels.cpp).
#include "hits/ungapped.h"

#if defined(__x86_64__) || defined(__i386__)

#include "hits/ungapped_lanes.h"

namespace {

struct V {
    static constexpr bool kBytes = false;
    template <bool kLeft>
    static bool block8(const ungapped_table&, side_run&) { return false; }
    struct reg {
        __m128i l, h;  // lanes 0 .. 7, 8 .. 15
    };
    // The pair scores of 32 pairs from a and b (leftward: a, a - 1, ..., a - 31).
    template <bool kLeft>
    static void scores(const ungapped_table& t, const uint8_t* a, const uint8_t* b, reg* l, reg* h) {
        block_scores<kLeft>(t, a, b, &l->l, &l->h);
        block_scores<kLeft>(t, kLeft ? a - 16 : a + 16, kLeft ? b - 16 : b + 16, &h->l, &h->h);
    }
    static reg set1(int16_t x) { return {_mm_set1_epi16(x), _mm_set1_epi16(x)}; }
    static reg add(reg a, reg b) { return {_mm_add_epi16(a.l, b.l), _mm_add_epi16(a.h, b.h)}; }
    static reg max(reg a, reg b) { return {_mm_max_epi16(a.l, b.l), _mm_max_epi16(a.h, b.h)}; }
    // Lane 7 of x in every lane.
    static __m128i last8(__m128i x) { return _mm_shuffle_epi8(x, _mm_set1_epi16(0x0f0e)); }
    // Lane 15 of a in every lane.
    static reg last(reg a) {
        const __m128i x = last8(a.h);
        return {x, x};
    }
    static reg prefix_sum(reg a) {
        for (__m128i* x : {&a.l, &a.h}) {
            *x = _mm_add_epi16(*x, _mm_slli_si128(*x, 2));
            *x = _mm_add_epi16(*x, _mm_slli_si128(*x, 4));
            *x = _mm_add_epi16(*x, _mm_slli_si128(*x, 8));
        }
        a.h = _mm_add_epi16(a.h, last8(a.l));
        return a;
    }
    // Every lane >= 0: the zeros shifted in change nothing.
    static reg prefix_max(reg a) {
        for (__m128i* x : {&a.l, &a.h}) {
            *x = _mm_max_epi16(*x, _mm_slli_si128(*x, 2));
            *x = _mm_max_epi16(*x, _mm_slli_si128(*x, 4));
            *x = _mm_max_epi16(*x, _mm_slli_si128(*x, 8));
        }
        a.h = _mm_max_epi16(a.h, last8(a.l));
        return a;
    }
    // Lane k holds cur's lane k - 1, lane 0 prev's lane 15.
    static reg shift_in(reg cur, reg prev) { return {_mm_alignr_epi8(cur.l, prev.h, 14), _mm_alignr_epi8(cur.h, cur.l, 14)}; }
    // 2 bits a lane.
    static uint32_t gt_mask(reg a, reg b) {
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(a.l, b.l))) |
               static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(a.h, b.h))) << 16;
    }
    static void store(int16_t* p, reg a) {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), a.l);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 8), a.h);
    }
};

}  // namespace

void single_hit16_sse41(const ungapped_table& t, const single_hit_job& job, single_hit_outcome* out) {
    single_hit_lanes<V>(t, job, out);
}

#endif

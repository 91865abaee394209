// The one-hit extension on vector lanes, written once over the operations that each
// instruction-set file provides (struct V: 16 lanes of int16, the pair scores of a block of 32,
// and optionally blocks on 8-bit lanes; see ungapped_sse41.cpp and ungapped_avx2.cpp). Included
// only by those files; everything here has internal linkage, so each file keeps its own copy,
// compiled for its own instruction set.
//
// A side goes 32 pairs at a time. The block's pair scores come from two byte shuffles (A, C, G,
// T) or from the table; their prefix sums p, relative to the running sum r at the block's start,
// and the prefix maximum m of p together with the best so far (relative to r, clamped as
// ungapped.h tells) decide the whole block at once: the first lane where p + m falls below the
// stop bound is where the scalar loop breaks, and the last lane before it where m rises holds
// the new best. No lane of a block waits for another, and the first blocks of the two sides go
// together.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "hits/ungapped.h"

#define KOFA_UNGAPPED_INLINE __attribute__((always_inline))

namespace {

constexpr int kLanes = 16;

// Scores of n pairs from the table, for blocks that hold other codes than the shuffles take.
template <bool kLeft>
inline void table_scores(const ungapped_table& t, const uint8_t* a, const uint8_t* b, int n, int16_t* out) {
    for (int i = 0; i < n; ++i) {
        const int o = kLeft ? -i : i;
        out[i] = static_cast<int16_t>(t.flat[(static_cast<uint32_t>(a[o]) << 5) | b[o]]);
    }
}

// The 16 pair scores of a block as two halves of 8 x int16: lanes a[0..15] against b[0..15], or,
// leftward, a[0], a[-1], ..., a[-15] against b[0], b[-1], ..., b[-15].
template <bool kLeft>
KOFA_UNGAPPED_INLINE inline void block_scores(const ungapped_table& t, const uint8_t* a, const uint8_t* b,
                                              __m128i* s0, __m128i* s1) {
    __m128i va, vb;
    if constexpr (kLeft) {
        const __m128i rev = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        va = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a - 15)), rev);
        vb = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b - 15)), rev);
    } else {
        va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    }
    if (__builtin_expect(_mm_testz_si128(_mm_or_si128(va, vb), _mm_set1_epi8(static_cast<char>(t.fast_mask))), 1)) {
        const __m128i three = _mm_set1_epi8(3);
        const __m128i idx =
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(va, three), 2), _mm_and_si128(vb, three));
        const __m128i lo = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo)), idx);
        const __m128i hi = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(t.hi)), idx);
        *s0 = _mm_unpacklo_epi8(lo, hi);
        *s1 = _mm_unpackhi_epi8(lo, hi);
        return;
    }
    alignas(16) int16_t v[kLanes];
    table_scores<kLeft>(t, a, b, kLanes, v);
    *s0 = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
    *s1 = _mm_load_si128(reinterpret_cast<const __m128i*>(v + 8));
}

// 32 lanes as two registers of V: most sides end within 32 pairs, so that one block decides them.
template <class V>
struct W {
    using reg = typename V::reg;
    reg l, h;  // lanes 0 .. 15, 16 .. 31
    static W set1(int16_t x) { return {V::set1(x), V::set1(x)}; }
    static W add(W a, W b) { return {V::add(a.l, b.l), V::add(a.h, b.h)}; }
    static W max(W a, W b) { return {V::max(a.l, b.l), V::max(a.h, b.h)}; }
    static W prefix_sum(W a) {
        const reg l = V::prefix_sum(a.l);
        return {l, V::add(V::prefix_sum(a.h), V::last(l))};
    }
    static W prefix_max(W a) {
        const reg l = V::prefix_max(a.l);
        return {l, V::max(V::prefix_max(a.h), V::last(l))};
    }
    // Lane k holds a's lane k - 1; lane 0 gets lane 15 of in.
    static W shift1(W a, reg in) { return {V::shift_in(a.l, in), V::shift_in(a.h, a.l)}; }
    // 2 bits a lane.
    static uint64_t lt_mask(W a, W b) { return V::gt_mask(b.l, a.l) | uint64_t{V::gt_mask(b.h, a.h)} << 32; }
    static uint64_t gt_mask(W a, W b) { return V::gt_mask(a.l, b.l) | uint64_t{V::gt_mask(a.h, b.h)} << 32; }
    static void store(int16_t* p, W a) {
        V::store(p, a.l);
        V::store(p + 16, a.h);
    }
};

constexpr int kBlock = 2 * kLanes;

// One side under way: pairs a[k], b[k] (leftward a[-k], b[-k]) for k < n.
struct side_run {
    const uint8_t* a;
    const uint8_t* b;
    int64_t n;
    int64_t k = 0;  // pairs done
    int64_t r = 0;  // running sum after them
    int64_t best = 0;
    int64_t at = 0;
    bool done = false;
};

// The next block of a side. Its lanes: p, the prefix sums from the block's start; m, their
// prefix maximum with the best so far (both relative to the running sum r); the side stops at the
// first lane where p + m falls below the bound, and the best rises at every lane where m does.
template <class V, bool kLeft>
KOFA_UNGAPPED_INLINE inline void side_block(const ungapped_table& t, side_run& s) {
    using w = W<V>;
    const int64_t m_cap = kBlock * t.bound;  // M: a block moves the sum by at most this
    const int64_t k = s.k;
    const int64_t rem = s.n - k;
    w sc;
    if (__builtin_expect(rem >= kBlock, 1)) {
        V::template scores<kLeft>(t, kLeft ? s.a - k : s.a + k, kLeft ? s.b - k : s.b + k, &sc.l, &sc.h);
    } else {
        // The last pairs before a sequence end, copied so that no load goes past it.
        alignas(16) uint8_t ba[kBlock] = {};
        alignas(16) uint8_t bb[kBlock] = {};
        for (int64_t i = 0; i < rem; ++i) {
            ba[i] = kLeft ? s.a[-(k + i)] : s.a[k + i];
            bb[i] = kLeft ? s.b[-(k + i)] : s.b[k + i];
        }
        V::template scores<false>(t, ba, bb, &sc.l, &sc.h);
    }
    const w p = w::prefix_sum(sc);
    const int64_t rel = s.best - s.r;  // >= 0
    const int64_t held = std::min(rel, m_cap + 1);
    const typename V::reg hv = V::set1(static_cast<int16_t>(held));
    const w m = w::prefix_max(w::max(p, w{hv, hv}));
    const int64_t bound = std::clamp(-t.xdrop - 2 * s.r - (rel - held), -m_cap, 2 * m_cap + 2);
    const int64_t lim = std::min<int64_t>(rem, kBlock);
    const uint64_t live = lim < kBlock ? (uint64_t{1} << (2 * lim)) - 1u : ~uint64_t{0};
    const uint64_t stop = w::lt_mask(w::add(p, m), w::set1(static_cast<int16_t>(bound))) & live;
    // Rises before the stop lane (or within the live lanes): the last one is the new best.
    const uint64_t rises = w::gt_mask(m, w::shift1(m, hv)) & (stop ? (stop & (0 - stop)) - 1u : live);
    alignas(32) int16_t pv[kBlock];
    w::store(pv, p);
    const int last = rises ? (63 - __builtin_clzll(rises)) / 2 : 0;
    s.at = rises ? k + last + 1 : s.at;
    s.best = rises ? s.r + pv[last] : s.best;
    s.r += pv[lim - 1];  // used only when the side goes on
    s.k = k + lim;
    s.done = stop != 0 || s.k >= s.n;
}

// A block on 8-bit lanes where it applies, else on 16-bit lanes.
template <class V, bool kLeft>
KOFA_UNGAPPED_INLINE inline void side_step(const ungapped_table& t, side_run& s) {
    if constexpr (V::kBytes) {
        if (t.bytes && V::template block8<kLeft>(t, s)) return;
    }
    side_block<V, kLeft>(t, s);
}

template <class V>
KOFA_UNGAPPED_INLINE inline void single_hit_lanes(const ungapped_table& t, const single_hit_job& job,
                                                  single_hit_outcome* out) {
    // A side's letters are named only when it has some (no pointer before an array's start).
    side_run right{nullptr, nullptr, 0};
    if (job.pos2 < job.len2 && job.pos1 < job.len1)
        right = side_run{job.seq1 + job.pos1, job.seq2 + job.pos2, std::min(job.len1 - job.pos1, job.len2 - job.pos2)};
    side_run left{nullptr, nullptr, 0};
    if (job.pos1 >= 1 && job.pos2 >= 1)
        left = side_run{job.seq1 + job.pos1 - 1, job.seq2 + job.pos2 - 1, std::min(job.pos1, job.pos2)};
    // The first blocks of both sides go together (they usually end both sides), the rest in turn.
    right.done = right.n == 0;
    left.done = left.n == 0;
    if (!right.done) side_step<V, false>(t, right);
    if (!left.done) side_step<V, true>(t, left);
    while (!right.done) side_step<V, false>(t, right);
    while (!left.done) side_step<V, true>(t, left);
    out->best_right = right.best;
    out->reach_right = right.at;
    out->best_left = left.best;
    out->reach_left = left.at;
}

}  // namespace

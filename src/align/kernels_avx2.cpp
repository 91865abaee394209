// The 16-bit kernels on AVX2: 16 lanes per register, or 8 lanes of each of the bridge's two arms.
// This file alone is compiled with -mavx2; it runs only where the processor reports AVX2
// (kernels.cpp).
#include "align/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "align/bytes128.h"
#include "align/lanes16.h"

namespace {

// Flat registers: the hop's lanes.
struct F {
    using reg = __m256i;
    static constexpr int L = 16;
    static reg set1(int16_t x) { return _mm256_set1_epi16(x); }
    static reg zero() { return _mm256_setzero_si256(); }
    static reg lane_index() { return _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
    static void store(int16_t* p, reg a) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), a); }
    static reg adds(reg a, reg b) { return _mm256_adds_epi16(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_epi16(a, b); }
    static reg mullo(reg a, reg b) { return _mm256_mullo_epi16(a, b); }
    static reg abs(reg a) { return _mm256_abs_epi16(a); }
    static reg gt(reg a, reg b) { return _mm256_cmpgt_epi16(a, b); }
    static reg eq(reg a, reg b) { return _mm256_cmpeq_epi16(a, b); }
    static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
    static reg andnot(reg a, reg b) { return _mm256_andnot_si256(a, b); }  // ~a & b
    static reg blend(reg f, reg t, reg mask) { return _mm256_blendv_epi8(f, t, mask); }
    static bool any(reg mask) { return !_mm256_testz_si256(mask, mask); }
    static reg min_u(reg a, reg b) { return _mm256_min_epu16(a, b); }
    static int32_t hmin_u(reg a) {
        const __m128i m = _mm_min_epu16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        return _mm_cvtsi128_si32(_mm_minpos_epu16(m)) & 0xFFFF;
    }
    template <int NV>
    static void scores(const uint8_t* letters, const uint8_t* line, reg* out) {
        for (int v = 0; v < NV; ++v) out[v] = _mm256_cvtepi8_epi16(lookup(load16(letters + 16 * v), line));
    }
    static uint8_t copy_ahead(uint8_t* dst, const uint8_t* src, int32_t n) { return copy_ahead_sse(dst, src, n); }
    static uint8_t copy_back(uint8_t* dst, const uint8_t* end, int32_t n) { return copy_back_sse(dst, end, n); }
    static void pack_columns4(const int32_t* table, uint8_t (*line)[32]) { pack_columns4_sse(table, line); }
    static uint8_t or_bytes(const uint8_t* p, int32_t n) { return or_bytes_sse(p, n); }
    // 32 scores of 32 bits to bytes.
    static void pack_row(const int32_t* src, uint8_t* dst) {
        const __m256i* s = reinterpret_cast<const __m256i*>(src);
        const __m256i w0 = _mm256_packs_epi32(_mm256_loadu_si256(s + 0), _mm256_loadu_si256(s + 1));
        const __m256i w1 = _mm256_packs_epi32(_mm256_loadu_si256(s + 2), _mm256_loadu_si256(s + 3));
        // The packs work within 128-bit halves: dwords come out in the order 0 2 1 3 of 4 blocks.
        const __m256i b = _mm256_packs_epi16(w0, w1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(dst),
                           _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
};

// Blocks of the bridge: 8 lanes of arm 1 in the lower half of a register, the same 8 lanes of
// arm 2 in the upper half; the byte shifts work within halves, so both arms shift at once.
struct B {
    using blk = __m256i;
    static blk set1(int16_t x) { return _mm256_set1_epi16(x); }
    static blk set2(int16_t x1, int16_t x2) { return _mm256_set_m128i(_mm_set1_epi16(x2), _mm_set1_epi16(x1)); }
    static blk zero() { return _mm256_setzero_si256(); }
    static blk lane_index() { return _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7); }
    static blk load2(const int16_t* p1, const int16_t* p2) {
        return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p2)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)));
    }
    static void store2(int16_t* p1, int16_t* p2, blk x) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p1), _mm256_castsi256_si128(x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p2), _mm256_extracti128_si256(x, 1));
    }
    static blk adds(blk x, blk y) { return _mm256_adds_epi16(x, y); }
    static blk subs(blk x, blk y) { return _mm256_subs_epi16(x, y); }
    static blk mullo(blk x, blk y) { return _mm256_mullo_epi16(x, y); }
    static blk max(blk x, blk y) { return _mm256_max_epi16(x, y); }
    static blk gt(blk x, blk y) { return _mm256_cmpgt_epi16(x, y); }
    static blk eq(blk x, blk y) { return _mm256_cmpeq_epi16(x, y); }
    static blk and_(blk x, blk y) { return _mm256_and_si256(x, y); }
    static blk or_(blk x, blk y) { return _mm256_or_si256(x, y); }
    static blk andnot(blk x, blk y) { return _mm256_andnot_si256(x, y); }
    static blk blend(blk f, blk t, blk m) { return _mm256_blendv_epi8(f, t, m); }
    static bool any(blk m) { return !_mm256_testz_si256(m, m); }
    static blk swap_arms(blk x) { return _mm256_permute4x64_epi64(x, 0x4E); }
    // Lane 0 of each arm in every lane of that arm.
    static blk bcast0(blk x) { return _mm256_shuffle_epi8(x, _mm256_set1_epi16(0x0100)); }
    // The highest lane of both arms.
    static int16_t hmax(blk x) {
        const __m128i m = _mm_max_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
        const __m128i u = _mm_sub_epi16(_mm_set1_epi16(0x7FFF), m);  // order reversed, unsigned
        return static_cast<int16_t>(0x7FFF - (_mm_cvtsi128_si32(_mm_minpos_epu16(u)) & 0xFFFF));
    }
    // One bit per lane of a mask: arm 1 in bits 0-7, arm 2 in bits 8-15.
    static uint32_t bits(blk m) {
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1))));
    }
    template <int N>
    static blk up(blk cur, blk prev) { return _mm256_alignr_epi8(cur, prev, 16 - 2 * N); }
    template <int N>
    static blk down(blk cur, blk next) { return _mm256_alignr_epi8(next, cur, 2 * N); }
    static blk down1(blk cur, blk next) { return down<1>(cur, next); }
    // kNarrow: every letter's code is below 16.
    template <int NV, bool kNarrow>
    static void scores(const uint8_t* l1, const uint8_t* line1, const uint8_t* l2, const uint8_t* line2, blk* out) {
        auto look = [](__m128i letters, const uint8_t* line) {
            return kNarrow ? lookup16(letters, line) : lookup(letters, line);
        };
        if constexpr (NV == 1) {
            const __m128i s = _mm_unpacklo_epi64(look(load8(l1), line1), look(load8(l2), line2));
            out[0] = _mm256_cvtepi8_epi16(s);
        } else {
            for (int v = 0; v < NV; v += 2) {
                const __m128i s1 = look(load16(l1 + 8 * v), line1);
                const __m128i s2 = look(load16(l2 + 8 * v), line2);
                out[v] = _mm256_cvtepi8_epi16(_mm_unpacklo_epi64(s1, s2));
                out[v + 1] = _mm256_cvtepi8_epi16(_mm_unpackhi_epi64(s1, s2));
            }
        }
    }
};

}  // namespace

bool bridge16_avx2(const bridge_job& job, bridge_outcome* out) { return bridge_blocks<F, B>(job, out); }
bool xdrop16_avx2(const xdrop_job& job, xdrop_outcome* out) { return xdrop_blocks<F, B>(job, out); }

bool hop16_avx2(const hop_job& job, hop_outcome* out) {
    const int32_t lanes = 2 * job.delta + 1;
    if (lanes <= 16) return hop_lanes<F, 1>(job, out);
    if (lanes <= 32) return hop_lanes<F, 2>(job, out);
    return false;
}

#endif

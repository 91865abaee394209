// Byte-level helpers of the 16-bit kernels on 128-bit registers: pair scores looked up by byte
// shuffles, window copies and the packed columns of the pair table. Included only by the files
// compiled for SSE4.1 or AVX2; the names have internal linkage, so that each of those files keeps
// its own build of them (one compiled for AVX2 must never serve the SSE4.1 kernels).
#ifndef KOFA_ALIGN_BYTES128_H
#define KOFA_ALIGN_BYTES128_H

#include <immintrin.h>

#include <cstdint>

namespace {

// 16 pair scores (bytes) of 16 letters from a line of 32 byte scores.
inline __m128i lookup(__m128i letters, const uint8_t* line) {
    const __m128i idx = _mm_and_si128(letters, _mm_set1_epi8(31));
    const __m128i lo = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(line)), idx);
    const __m128i hi = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(line + 16)), idx);
    return _mm_blendv_epi8(lo, hi, _mm_slli_epi16(idx, 3));  // bit 4 of the code picks the half
}
// The same for letters whose codes are all below 16: the first half of the line holds their
// scores, and one shuffle reads them.
inline __m128i lookup16(__m128i letters, const uint8_t* line) {
    return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(line)), letters);
}
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The bitwise or of the 16 bytes of x.
inline uint8_t or16(__m128i x) {
    x = _mm_or_si128(x, _mm_srli_si128(x, 8));
    x = _mm_or_si128(x, _mm_srli_si128(x, 4));
    x = _mm_or_si128(x, _mm_srli_si128(x, 2));
    x = _mm_or_si128(x, _mm_srli_si128(x, 1));
    return static_cast<uint8_t>(_mm_cvtsi128_si32(x));
}

// dst[t] = src[t] for t < n, in blocks of 16 (the last one overlapping). Returns the bitwise or
// of the letters, taken from the registers: reading them back from dst would wait for the stores.
inline uint8_t copy_ahead_sse(uint8_t* dst, const uint8_t* src, int32_t n) {
    if (n < 16) {
        uint8_t codes = 0;
        for (int32_t t = 0; t < n; ++t) codes |= dst[t] = src[t];
        return codes;
    }
    const __m128i last = load16(src + n - 16);
    __m128i acc = last;
    for (int32_t t = 0; t + 16 < n; t += 16) {
        const __m128i x = load16(src + t);
        acc = _mm_or_si128(acc, x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + t), x);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), last);
    return or16(acc);
}

// dst[t] = end[-1 - t] for t < n: a window read backward, in blocks of 16 (the last one
// overlapping). Returns the bitwise or of the letters.
inline uint8_t copy_back_sse(uint8_t* dst, const uint8_t* end, int32_t n) {
    if (n < 16) {
        uint8_t codes = 0;
        for (int32_t t = 0; t < n; ++t) codes |= dst[t] = end[-1 - t];
        return codes;
    }
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i last = load16(end - n);
    __m128i acc = last;
    for (int32_t t = 0; t + 16 < n; t += 16) {
        const __m128i x = load16(end - t - 16);
        acc = _mm_or_si128(acc, x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + t), _mm_shuffle_epi8(x, reverse));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), _mm_shuffle_epi8(last, reverse));
    return or16(acc);
}

// The bitwise or of p[0 .. n - 1] (0 for n <= 0).
inline uint8_t or_bytes_sse(const uint8_t* p, int32_t n) {
    if (n < 16) {
        uint8_t r = 0;
        for (int32_t t = 0; t < n; ++t) r |= p[t];
        return r;
    }
    __m128i acc = load16(p + n - 16);
    for (int32_t t = 0; t + 16 < n; t += 16) acc = _mm_or_si128(acc, load16(p + t));
    return or16(acc);
}

// Diagonal 0 of a hop estimate (hop_lanes), 8 offsets at a time from offset k while the window
// holds 8 more and their letters are A, C, G or T; the scalar scan goes on from the offset
// returned. r, run_best and noted advance as the scalar scan's: the running score, the best
// score and the offset of its first occurrence. ended: a running score fell below the floor (the
// offset returned is that one). p1 and p2 point at offset 0; leftward, offset k is p[-k].
// Scores within 16 bits (hop_fits_16).
inline int64_t hop_diagonal0_sse(const uint8_t* p1, const uint8_t* p2, bool left, int64_t k, int64_t n,
                                 const int32_t* table, int32_t floor, int32_t& r, int32_t& run_best,
                                 int64_t& noted, bool& ended) {
    if (k + 8 > n) return k;
    // The 4 x 4 scores of A, C, G and T as bytes, indexed by 4 x seq1 code + seq2 code.
    const __m128i block = _mm_packs_epi16(
        _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 32))),
        _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 64)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 96))));
    const __m128i reverse8 = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i last_lane = _mm_set1_epi16(0x0F0E);
    const __m128i three = _mm_set1_epi8(3), beyond = _mm_set1_epi8(0x1C);
    const __m128i vfloor = _mm_set1_epi16(static_cast<int16_t>(floor));
    const __m128i top = _mm_set1_epi16(0x7FFF);
    __m128i base = _mm_set1_epi16(static_cast<int16_t>(r));
    for (; k + 8 <= n; k += 8) {
        __m128i a = load8(left ? p1 - k - 7 : p1 + k);
        __m128i b = load8(left ? p2 - k - 7 : p2 + k);
        if (left) {
            a = _mm_shuffle_epi8(a, reverse8);
            b = _mm_shuffle_epi8(b, reverse8);
        }
        if (!_mm_testz_si128(_mm_or_si128(a, b), beyond)) break;  // a code beyond A, C, G and T
        const __m128i idx = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, three), 2), _mm_and_si128(b, three));
        __m128i sc = _mm_cvtepi8_epi16(_mm_shuffle_epi8(block, idx));
        sc = _mm_add_epi16(sc, _mm_slli_si128(sc, 2));
        sc = _mm_add_epi16(sc, _mm_slli_si128(sc, 4));
        sc = _mm_add_epi16(sc, _mm_slli_si128(sc, 8));
        const __m128i rv = _mm_add_epi16(base, sc);  // the running scores of offsets k .. k + 7
        const uint32_t below = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(vfloor, rv)));
        const int32_t valid = below ? __builtin_ctz(below) / 2 : 8;  // offsets before the first below
        const __m128i keep = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(valid)),
                                             _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
        // The highest score of the valid offsets and its first offset (minpos finds the first).
        const __m128i low_first = _mm_sub_epi16(top, _mm_blendv_epi8(_mm_set1_epi16(-32768), rv, keep));
        const uint32_t pos = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(low_first)));
        const int32_t high = 0x7FFF - static_cast<int32_t>(pos & 0xFFFFu);
        const bool better = high > run_best;
        noted = better ? k + static_cast<int64_t>(pos >> 16) : noted;
        run_best = better ? high : run_best;
        if (below) {
            ended = true;
            return k + valid;
        }
        base = _mm_shuffle_epi8(rv, last_lane);
    }
    r = static_cast<int16_t>(_mm_extract_epi16(base, 0));
    return k;
}

// Columns 0 to 3 of the 32 x 32 pair table as bytes: line[c][r] = table[r][c] (entries within a
// signed byte).
inline void pack_columns4_sse(const int32_t* table, uint8_t (*line)[32]) {
    // A 4 x 4 block of bytes (rows r .. r + 3, columns 0 .. 3) turned column-major.
    const __m128i turn = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    for (int half = 0; half < 2; ++half) {
        __m128i q[4];
        for (int g = 0; g < 4; ++g) {
            const int32_t* r = table + ((16 * half + 4 * g) << 5);
            const __m128i w01 = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 32)));
            const __m128i w23 = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 64)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 96)));
            q[g] = _mm_shuffle_epi8(_mm_packs_epi16(w01, w23), turn);  // dword c: column c, 4 rows
        }
        const __m128i a = _mm_unpacklo_epi32(q[0], q[1]), b = _mm_unpacklo_epi32(q[2], q[3]);
        const __m128i c = _mm_unpackhi_epi32(q[0], q[1]), d = _mm_unpackhi_epi32(q[2], q[3]);
        _mm_store_si128(reinterpret_cast<__m128i*>(line[0] + 16 * half), _mm_unpacklo_epi64(a, b));
        _mm_store_si128(reinterpret_cast<__m128i*>(line[1] + 16 * half), _mm_unpackhi_epi64(a, b));
        _mm_store_si128(reinterpret_cast<__m128i*>(line[2] + 16 * half), _mm_unpacklo_epi64(c, d));
        _mm_store_si128(reinterpret_cast<__m128i*>(line[3] + 16 * half), _mm_unpackhi_epi64(c, d));
    }
}

}  // namespace

#endif

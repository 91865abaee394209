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

// The gapped stage's hot kernels on narrow lanes and their run-time choice.
//
// Three kernel families, each with one signature: the bridge between two hits, the exact X-drop
// extension with its best cell, and the hop estimate.
// The plain scalar routines of xdrop.cpp are the reference; every variant gives their results to
// the bit or declines the job (returns false), and the caller then runs the next exact routine.
// Each instruction-set variant lives in its own file compiled with its own flags, and the set
// is chosen once per process from the processor's features (KOFA_KERNELS overrides the choice).
//
// This header is shared by files compiled for different instruction sets: it holds plain data
// and declarations only, no inline code, so that no function compiled for one set can be picked
// by the linker for callers of another.
#pragma once

#include <cstdint>

// A bridge for a kernel: the rightward layers over seq1[0 .. len1 - 1] against
// seq2[0 .. len2 - 1] (the pointers already advanced to the gap), band limited to the window.
struct bridge_job {
    const uint8_t* seq1;
    const uint8_t* seq2;
    int32_t len1, len2;      // both >= 1
    int32_t floor;           // -xdrop
    int32_t band_lo;         // -len2 <= band_lo <= -1
    int32_t band_hi;         // 1 <= band_hi <= len1
    int32_t target;          // len1 - len2
    int64_t self_d;          // the diagonal pairing a position with itself, or one outside the band
    int32_t open, ext;       // gap costs
    const int32_t* table;    // 32 x 32 pair scores, row by the seq1 code
    // The caller tells a dead target apart from a collapse by nothing: the layers may stop as
    // soon as the target diagonal has left the live band (the band never grows back), with the
    // outcome of a dead target, even where the band would have collapsed later.
    bool stop_when_target_dies = false;
};
struct bridge_outcome {
    bool collapsed;          // the band shrank to the main diagonal
    int32_t target;          // max(match, gap) of the target diagonal in the last layer, else MINUS_INFINITY
};
using bridge_kernel = bool (*)(const bridge_job& job, bridge_outcome* out);

// An exact X-drop extension for a kernel: the layers of run_layers (xdrop.cpp) with the best cell
// kept. Cell (i, j) pairs seq1[i - 1] with seq2[j - 1] rightward, seq1[-i] with seq2[-j] leftward
// (the pointers are at the starting point); the windows hold len1 and len2 letters.
struct xdrop_job {
    bool left;
    const uint8_t* seq1;
    const uint8_t* seq2;
    int32_t len1, len2;      // both >= 1
    int32_t floor;           // -xdrop
    int32_t band_lo;         // -len2 <= band_lo <= -1
    int32_t band_hi;         // 1 <= band_hi <= len1
    int64_t self_d;          // the diagonal i - j pairing a position with itself, or one outside the band
    int32_t best;            // best score so far
    int32_t open, ext;       // gap costs
    const int32_t* table;    // 32 x 32 pair scores, row by the seq1 code
};
struct xdrop_outcome {
    bool collapsed;          // the band shrank to the main diagonal
    bool improved;           // a match value beat the best so far; then best, best_i and best_j hold
    int32_t best;            //   the first such cell of the highest value, in run_layers' order
    int32_t best_i, best_j;
    int32_t main_match;      // match value of the main diagonal in the last layer (when not collapsed)
};
using xdrop_kernel = bool (*)(const xdrop_job& job, xdrop_outcome* out);

// One hop estimate (see hop_extension in xdrop.cpp): offsets k = 0 .. n - 1 along the diagonals
// shifted by s = 0, +1, -1, ..., +delta, -delta; left pairs seq1[pos1 - k] with seq2[pos2 - s - k],
// right seq1[pos1 + k] with seq2[pos2 + s + k]. Every read of every diagonal lies inside
// [0, size1) and [0, size2) (the caller checked it).
struct hop_job {
    bool left;
    const uint8_t* seq1;
    const uint8_t* seq2;
    int32_t pos1, pos2;
    int32_t size1, size2;
    int64_t n;               // >= 1
    int32_t delta;
    int64_t floor;           // -xdrop
    int64_t best;            // best score so far
    int32_t open, ext;
    int64_t self_shift;      // the shift whose diagonal pairs a position with itself (any value)
    const int32_t* table;
};
struct hop_outcome {
    bool improved;
    int64_t best, best1, best2;  // valid when improved
};
using hop_kernel = bool (*)(const hop_job& job, hop_outcome* out);

// The scores a 16-bit kernel handles exactly. score_bound bounds the absolute value of every
// entry of the pair table; open and ext are the gap costs.
//
// Bridge: with cost the largest of score_bound, |open| and |ext|, every real cell value is the
// score of a path of at most len1 + len2 + 2 steps, so |value| <= B = (len1 + len2 + 2) x cost,
// and a value grown from the dead mark (the lowest 16-bit number, sums saturating) stays below
// -32768 + B. With B < 2^14 and |xdrop| < 2^14 dead values lie below the floor and below every
// real value, as MINUS_INFINITY's do in 32 bits: the same cells live, the same diagonals die and
// every real value is the same. Pair scores in a signed byte (score_bound <= 127) let a byte
// shuffle look them up. The gap values along an arm are a prefix maximum of value + i |ext| on
// lane i (i < 32): gap costs <= 0 and |ext| <= 512 keep those sums exact, and never let a value
// rise above the path it stands for.
bool bridge_fits_16(int64_t len1, int64_t len2, int64_t xdrop, int64_t open, int64_t ext, int64_t score_bound);
// X-drop extension: the bridge's layers with the same bounds (so bridge_fits_16 on the windows),
// and a best so far within +-(2^14 - 1), so that a value grown from the dead mark never beats it
// and every real value that does is exact.
bool xdrop_fits_16(int64_t len1, int64_t len2, int64_t xdrop, int64_t best, int64_t open, int64_t ext,
                   int64_t score_bound);
// Hop: a diagonal's running score starts at most |open| + 2 delta |ext| above the best so far,
// each of the 2 delta + 1 diagonals may raise the best, and the offsets they cover overlap by one
// at most, so |best| + (2 delta + 1)(|open| + 2 delta |ext| + score_bound) + n x score_bound < 2^14
// and |xdrop| < 2^14 keep every running score that matters exact in 16 bits (lower ones only
// need to stay below the floor, which saturation keeps them).
bool hop_fits_16(int64_t n, int64_t delta, int64_t best, int64_t xdrop, int64_t open, int64_t ext,
                 int64_t score_bound);
// The 4 x 32-bit bridge layers add without saturating: (len1 + len2 + 2) x cost < 2^29 keeps
// every sum far from the 32-bit limits and dead values far below real ones.
bool bridge_fits_32(int64_t len1, int64_t len2, int64_t cost);

// A set of kernels. The scalar set runs the reference routines only; portable adds the 4 x 32-bit
// bridge layers (plain vector code, any processor); sse41 and avx2 add the 16-bit kernels.
struct kernel_set {
    const char* name;
    bool wide_bridge;        // the 4 x 32-bit bridge layers
    bridge_kernel bridge16;  // null: none
    xdrop_kernel xdrop16;    // null: none
    hop_kernel hop16;        // null: none
};

// The set in use: the best one the processor supports, or the one KOFA_KERNELS names (scalar,
// portable, sse41, avx2) when the processor supports it. Chosen on the first call, at start-up.
const kernel_set& active_kernels();
// The named set if this processor can run it, else null.
const kernel_set* find_kernels(const char* name);
// Every set's name, best last.
extern const char* const kKernelNames[4];
// For tests: runs the given set from now on (null: the start-up choice).
void force_kernels(const kernel_set* set);

// The variants, defined in their own files (x86-64 only).
bool bridge16_sse41(const bridge_job& job, bridge_outcome* out);
bool xdrop16_sse41(const xdrop_job& job, xdrop_outcome* out);
bool hop16_sse41(const hop_job& job, hop_outcome* out);
bool bridge16_avx2(const bridge_job& job, bridge_outcome* out);
bool xdrop16_avx2(const xdrop_job& job, xdrop_outcome* out);
bool hop16_avx2(const hop_job& job, hop_outcome* out);

// The ungapped X-drop extension of the one-hit criterion (-c 1) and its run-time choice.
//
// One kernel family with one signature: both sides of one hit. The plain scalar routine
// (ungapped.cpp) is the reference; the vector variants (blocks of 32 pairs on 16-bit lanes, and
// on 8-bit lanes where a block allows) give its results to the bit whenever ungapped_fits_16
// holds, and the preparation then picks them (else the reference runs).
// Each instruction-set variant lives in its own file compiled with its own flags; the set follows
// the alignment kernels' choice (align/kernels.h, KOFA_KERNELS).
//
// This header is shared by files compiled for different instruction sets: plain data and
// declarations only, no inline code.
#pragma once

#include <cstdint>

// A hit's two sides: rightward seq1[pos1 + k] against seq2[pos2 + k], leftward seq1[pos1 - 1 - k]
// against seq2[pos2 - 1 - k], as far as both sequences go. Along each side the running sum of
// the pair scores has its first strict maximum (from 0) as the side's gain and its offset + 1 as
// the side's reach; a side stops where the sum falls below -xdrop minus the best so far.
struct single_hit_job {
    const uint8_t* seq1;
    const uint8_t* seq2;
    int64_t len1, len2;
    int64_t pos1, pos2;  // 0 <= pos1 <= len1, 0 <= pos2 <= len2
};
struct single_hit_outcome {
    int64_t best_left, best_right;
    int64_t reach_left, reach_right;
};

// Up to kSingleHitBatch hits at one place of seq2 (the hits of one seed key): the same letters of
// seq2, each hit its own place in seq1.
inline constexpr int kSingleHitBatch = 16;
struct single_hit_batch {
    const uint8_t* seq1;
    const uint8_t* seq2;
    int64_t len1, len2;
    int64_t pos2;
    int count;                       // 1 .. kSingleHitBatch
    int64_t pos1[kSingleHitBatch];   // each as single_hit_job::pos1
};

struct ungapped_table;
using single_hit_kernel = void (*)(const ungapped_table& t, const single_hit_job& job, single_hit_outcome* out);
// score[k] = best_left + best_right of hit k of the batch.
using single_hit_batch_kernel = void (*)(const ungapped_table& t, const single_hit_batch& batch, int64_t* score);

// The pair table as the kernels read it, made once per scan by prepare_ungapped.
struct ungapped_table {
    const int32_t* flat = nullptr;  // 32 x 32 pair scores, row by the seq1 code
    int64_t xdrop = 0;
    int64_t bound = 0;              // largest |entry| of the whole table
    // 16 pairs whose codes c all have c & fast_mask == 0 look their scores up by byte shuffles:
    // the pair (a, b) at index 4 (a & 3) + (b & 3), its 16-bit score split into a low and a high
    // byte. 0xFC admits A, C, G and T; 0xEC also their lower-case codes when these score as the
    // upper-case ones.
    uint8_t fast_mask = 0xFC;
    alignas(16) uint8_t lo[16] = {};
    alignas(16) uint8_t hi[16] = {};
    // Blocks of 32 pairs may go on 8-bit lanes (ungapped_bytes_fit): the largest score and the
    // largest cost of a pair of A, C, G, T, and how many positive and negative pairs a block may
    // hold (32: any number).
    bool bytes = false;
    int64_t top_score = 0, top_cost = 0;
    int32_t up_limit = 32, down_limit = 32;
    single_hit_kernel kernel = nullptr;  // the one the preparation chose
    single_hit_batch_kernel batch = nullptr;
};

// The 16-bit lanes hold every value that decides: a block of 32 pairs moves the running sum by
// at most M = 32 x score_bound, sums are kept relative to the block's start (the running values
// themselves stay in 64 bits between blocks), the best so far enters clamped to M + 1 and the
// stop bound clamped to [-M, 2M + 2], so 2M + 2 < 2^15 keeps every lane exact. A non-negative
// xdrop lets a new maximum never be a stopping place, which the lanes rely on.
bool ungapped_fits_16(int64_t score_bound, int64_t xdrop);
// Blocks of 32 pairs on 8-bit lanes, whose pair scores are bytes (score_bound <= 127). A block
// takes them when its positive pairs times the top score are at most 126 and its negative pairs
// times the top cost at most 128, so that every sum from the block's start is exact in a byte
// and below 127; the best so far enters clamped to 127 (no sum reaches it) and the stop bound,
// folded as on 16-bit lanes, must lie in [-128, 127]; the bound minus the maximum is then taken
// with saturation, which changes no comparison with a sum. Other blocks go on 16-bit lanes.
bool ungapped_bytes_fit(int64_t score_bound, int64_t xdrop);

// A batch may go on 16-bit lanes, one hit a lane, pair after pair (single_hits_avx2): each side
// for a fixed number of pairs (at most 128), the hits whose sides go on further or that hold other
// codes than the shuffles take then going through t.kernel. Every sum of up to 128 pairs is exact
// in 16 bits when no pair of A, C, G, T scores or costs more than 64, and an X-drop above 16000
// never stops a side within them.
bool ungapped_batch_fits(const ungapped_table& t);

// Fills t from the 32 x 32 table and the X-drop value, and picks the kernel: the vector variant
// of the active kernel set where the scores fit, the scalar reference otherwise.
void prepare_ungapped(ungapped_table& t, const int32_t* flat, int64_t xdrop);
// The same for a named kernel set (scalar, portable, sse41, avx2), for tests; false when this
// processor does not run it.
bool prepare_ungapped_with(ungapped_table& t, const int32_t* flat, int64_t xdrop, const char* set);

// The reference and the variants (the latter on x86-64 only).
void single_hit_scalar(const ungapped_table& t, const single_hit_job& job, single_hit_outcome* out);
void single_hit16_sse41(const ungapped_table& t, const single_hit_job& job, single_hit_outcome* out);
void single_hit16_avx2(const ungapped_table& t, const single_hit_job& job, single_hit_outcome* out);
// The batch reference (t.kernel hit by hit) and its variant.
void single_hits_each(const ungapped_table& t, const single_hit_batch& batch, int64_t* score);
void single_hits_avx2(const ungapped_table& t, const single_hit_batch& batch, int64_t* score);

// The one-hit extension's reference routine, the narrow lanes' precondition and the choice of
// the variant.
#include "hits/ungapped.h"

#include <algorithm>
#include <cstring>

#include "align/kernels.h"

namespace {

// One side, n pairs at most going outward from a and b (kStep +1 or -1).
template <int kStep>
inline int64_t ungapped_side(const int32_t* flat, const uint8_t* a, const uint8_t* b, int64_t n, int64_t x,
                             int64_t* reach) {
    int64_t r = 0;
    int64_t best = 0;
    int64_t at = 0;
    for (int64_t k = 0; k < n; ++k) {
        // The seq1 code picks the row and the seq2 code the column, so a code of 32 or more would
        // land on another pair's entry.
        r += flat[(static_cast<uint32_t>(a[kStep * k]) << 5) | b[kStep * k]];
        // Strictly greater, so a tie keeps the shorter reach; a side that never rises above 0
        // returns gain 0 and reach 0.
        if (r > best) {
            best = r;
            at = k + 1;
        } else if (r < -x - best) {
            // With x = 10 and best = 5 the side goes on at r = -15 and ends at -16.
            break;
        }
    }
    *reach = at;
    return best;
}

constexpr int64_t kLaneLimit = 32767;  // see ungapped.h
constexpr int64_t kBlock = 32;

}  // namespace

void single_hit_scalar(const ungapped_table& t, const single_hit_job& job, single_hit_outcome* out) {
    out->best_right = out->reach_right = 0;
    if (job.pos2 < job.len2 && job.pos1 < job.len1) {
        const int64_t n = std::min(job.len1 - job.pos1, job.len2 - job.pos2);
        out->best_right =
            ungapped_side<1>(t.flat, job.seq1 + job.pos1, job.seq2 + job.pos2, n, t.xdrop, &out->reach_right);
    }
    out->best_left = out->reach_left = 0;
    if (job.pos1 >= 1 && job.pos2 >= 1) {
        // Leftward pairs start one letter before the hit, so each position is itself the number of
        // letters available.
        const int64_t n = std::min(job.pos1, job.pos2);
        out->best_left = ungapped_side<-1>(t.flat, job.seq1 + job.pos1 - 1, job.seq2 + job.pos2 - 1, n, t.xdrop,
                                           &out->reach_left);
    }
}

void single_hits_each(const ungapped_table& t, const single_hit_batch& b, int64_t* score) {
    for (int k = 0; k < b.count; ++k) {
        single_hit_outcome o;
        t.kernel(t, single_hit_job{b.seq1, b.seq2, b.len1, b.len2, b.pos1[k], b.pos2}, &o);
        score[k] = o.best_left + o.best_right;
    }
}

bool ungapped_batch_fits(const ungapped_table& t) {
    return ungapped_fits_16(t.bound, t.xdrop) && t.top_score <= 64 && t.top_cost <= 64;
}

bool ungapped_fits_16(int64_t score_bound, int64_t xdrop) {
    if (score_bound < 0 || xdrop < 0 || xdrop > (int64_t{1} << 40)) return false;
    // The largest bound that passes is 511: 64 * 511 + 2 = 32706, while 512 gives 32770.
    return 2 * kBlock * score_bound + 2 <= kLaneLimit;
}

bool ungapped_bytes_fit(int64_t score_bound, int64_t xdrop) {
    return ungapped_fits_16(score_bound, xdrop) && score_bound <= 127;
}

bool prepare_ungapped_with(ungapped_table& t, const int32_t* flat, int64_t xdrop, const char* set) {
    t.flat = flat;
    t.xdrop = xdrop;
    t.bound = 0;
    // Widened before the negation, since the magnitude of the smallest int32_t does not fit in 32
    // bits.
    for (int e = 0; e < 32 * 32; ++e) t.bound = std::max<int64_t>(t.bound, flat[e] < 0 ? -int64_t{flat[e]} : flat[e]);
    t.top_score = t.top_cost = 0;
    // Lower-case codes (16 ..) take the shuffle path only when they score exactly as upper case.
    bool case_blind = true;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            const int32_t v = flat[32 * a + b];
            case_blind = case_blind && flat[32 * (a + 16) + b] == v && flat[32 * a + b + 16] == v &&
                         flat[32 * (a + 16) + b + 16] == v;
            t.top_score = std::max<int64_t>(t.top_score, v);
            t.top_cost = std::max<int64_t>(t.top_cost, -int64_t{v});
            const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));  // exact when the lanes fit
            // A score of -3 is 0xFFFD, stored as low byte 0xFD and high byte 0xFF; the low byte
            // alone, read as signed, is still -3, which the 8-bit lanes use.
            t.lo[4 * a + b] = static_cast<uint8_t>(u & 0xffu);
            t.hi[4 * a + b] = static_cast<uint8_t>(u >> 8);
        }
    // 0xEC leaves bit 4 unchecked, so codes 16 to 19 pass too and c & 3 sends them to their
    // upper-case entries.
    t.fast_mask = case_blind ? 0xEC : 0xFC;
    t.bytes = ungapped_bytes_fit(t.bound, xdrop);
    // A top score of 5 allows 25 positive pairs (sum 125); a top score of 3 would allow 42, capped
    // at the block's 32.
    t.up_limit = static_cast<int32_t>(t.top_score > 0 ? std::min<int64_t>(126 / t.top_score, 32) : 32);
    t.down_limit = static_cast<int32_t>(t.top_cost > 0 ? std::min<int64_t>(128 / t.top_cost, 32) : 32);
    // Set before the early returns below, so t has a usable kernel and batch even when the result
    // is false.
    t.kernel = single_hit_scalar;
    t.batch = single_hits_each;
    const bool narrow = ungapped_fits_16(t.bound, xdrop);
    if (!set || std::strcmp(set, "scalar") == 0 || std::strcmp(set, "portable") == 0) return set != nullptr;
    if (!find_kernels(set)) return false;
#if defined(__x86_64__) || defined(__i386__)
    if (narrow && std::strcmp(set, "sse41") == 0) t.kernel = single_hit16_sse41;
    if (narrow && std::strcmp(set, "avx2") == 0) t.kernel = single_hit16_avx2;
    // The check reads bound, xdrop and the top values from t, so they must be filled by now. Other
    // sets keep single_hits_each, which still runs the kernel chosen above.
    if (std::strcmp(set, "avx2") == 0 && ungapped_batch_fits(t)) t.batch = single_hits_avx2;
#endif
    return true;
}

void prepare_ungapped(ungapped_table& t, const int32_t* flat, int64_t xdrop) {
    // The result can be dropped because a refused set leaves the scalar reference in place.
    prepare_ungapped_with(t, flat, xdrop, active_kernels().name);
}

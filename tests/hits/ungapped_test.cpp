// The one-hit extension: every variant this processor runs against the scalar reference on
// random and adversarial hits (long identical runs, sides that reach the sequence ends, the
// self-comparison diagonal, pair scores at and past the narrow lanes' limits, lower-case codes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "align/kernels.h"
#include "hits/ungapped.h"

namespace {

using Seq = std::vector<uint8_t>;

// The pair table: match / transition / other on the nucleotide codes of both cases, or entries
// drawn in [-spread, spread] for every pair of the 32 codes; with lower_apart the lower-case
// codes score one less than the upper-case ones.
std::vector<int32_t> make_table(int match, int transition, int other, int spread, bool lower_apart,
                                std::mt19937& rng) {
    std::vector<int32_t> t(32 * 32);
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) {
            int32_t v = other;
            if (spread > 0)
                v = static_cast<int32_t>(rng() % (2 * spread + 1)) - spread;
            else if ((a & 15) <= 3 && (b & 15) <= 3)
                v = (a & 3) == (b & 3) ? match : ((a ^ b) & 1) == 0 ? transition : other;
            if (lower_apart && (a >= 16 || b >= 16)) v -= 1;
            t[32 * a + b] = v;
        }
    return t;
}

uint8_t letter(int alphabet, std::mt19937& rng) {
    const uint32_t c = rng() % static_cast<uint32_t>(alphabet < 0 ? 8 : alphabet);
    return static_cast<uint8_t>(alphabet < 0 ? (c & 3) + (c & 4) * 4 : c);  // < 0: A C G T a c g t
}
Seq random_seq(std::size_t n, int alphabet, std::mt19937& rng) {
    Seq s(n);
    for (auto& c : s) c = letter(alphabet, rng);
    return s;
}

struct Case {
    const char* what;
    int match, transition, other, spread;
    bool lower_apart;
    int64_t xdrop;
    int alphabet;     // codes 0 .. alphabet - 1; -1: A C G T in both cases
    int keep;         // odds (%) that seq2 copies seq1 letter by letter around the hit
    int max_len;      // of each sequence
    bool self;        // seq2 is seq1 (the hit may lie on the main diagonal)
    bool narrow;      // the 16-lane variants take the job
    int iterations;
};

const Case kCases[] = {
    {"default costs, chance hits", 5, -3, -4, 0, false, 25, 4, 25, 400, false, true, 3000},
    {"default costs, related hits", 5, -3, -4, 0, false, 25, 4, 85, 400, false, true, 2000},
    {"default costs, identical runs", 5, -3, -4, 0, false, 25, 4, 100, 300, false, true, 500},
    {"x-drop of 0", 5, -3, -4, 0, false, 0, 4, 70, 200, false, true, 1000},
    {"x-drop of 100", 5, -3, -4, 0, false, 100, 4, 70, 200, false, true, 1000},
    {"all 32 codes", 5, -3, -4, 0, false, 25, 32, 70, 300, false, true, 1500},
    {"lower case, same scores", 5, -3, -4, 0, false, 25, -1, 75, 300, false, true, 1500},
    {"lower case, own scores", 5, -3, -4, 0, true, 25, -1, 75, 300, false, true, 1500},
    {"random table", 0, 0, 0, 9, false, 40, 32, 50, 300, false, true, 1500},
    {"short sequences", 5, -3, -4, 0, false, 25, 4, 80, 40, false, true, 3000},
    {"self comparison", 5, -3, -4, 0, false, 25, 4, 0, 400, true, true, 1500},
    // Byte scores at and past the 8-bit lanes' limit (127, 128), and blocks they decline.
    {"scores of 127", 127, -100, -127, 0, false, 100, 4, 75, 300, false, true, 1000},
    {"scores of 128", 128, -100, -128, 0, false, 100, 4, 75, 300, false, true, 500},
    {"scores of 9, costs of 3", 9, -2, -3, 0, false, 30, 4, 60, 300, false, true, 1000},
    // At and past the narrow lanes' limit: |score| 511 fits, 512 does not.
    {"scores of 511", 511, -400, -511, 0, false, 100, 4, 80, 300, false, true, 1000},
    {"random table of 511", 0, 0, 0, 511, false, 100, 32, 60, 300, false, true, 1000},
    {"scores of 512", 512, -400, -512, 0, false, 100, 4, 80, 300, false, false, 300},
    {"huge scores", 2000000000, -2000000000, -1500000000, 0, false, 100, 4, 90, 300, false, false, 300},
};

std::vector<const char*> runnable_sets() {
    std::vector<const char*> sets;
    for (const char* name : kKernelNames)
        if (find_kernels(name)) sets.push_back(name);
    return sets;
}

TEST(Ungapped, VariantsMatchTheScalarRoutine) {
    const auto sets = runnable_sets();
    std::mt19937 rng(77);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::vector<int32_t> table =
            make_table(c.match, c.transition, c.other, c.spread, c.lower_apart, rng);
        ungapped_table ref;
        ASSERT_TRUE(prepare_ungapped_with(ref, table.data(), c.xdrop, "scalar"));
        for (int it = 0; it < c.iterations; ++it) {
            // Exact-size arrays: a read past either end is caught by the sanitizers.
            const std::size_t len1 = rng() % (c.max_len + 1);
            Seq s1 = random_seq(len1, c.alphabet, rng);
            Seq s2;
            int64_t pos1 = static_cast<int64_t>(rng() % (len1 + 1));
            int64_t pos2 = pos1;
            if (c.self) {
                s2 = s1;
                if (rng() % 2) pos2 = static_cast<int64_t>(rng() % (len1 + 1));
            } else {
                // seq2 copies seq1 around the hit with a shift, then runs on at random.
                const std::size_t len2 = rng() % (c.max_len + 1);
                s2 = random_seq(len2, c.alphabet, rng);
                pos2 = static_cast<int64_t>(rng() % (len2 + 1));
                for (int64_t k = -pos2; pos2 + k < static_cast<int64_t>(len2); ++k) {
                    const int64_t i1 = pos1 + k;
                    if (i1 < 0 || i1 >= static_cast<int64_t>(len1)) continue;
                    if (static_cast<int>(rng() % 100) < c.keep) s2[static_cast<std::size_t>(pos2 + k)] = s1[i1];
                }
            }
            const single_hit_job job{s1.data(), s2.data(), static_cast<int64_t>(len1), static_cast<int64_t>(s2.size()),
                                     pos1, pos2};
            single_hit_outcome want;
            ref.kernel(ref, job, &want);
            for (const char* set : sets) {
                ungapped_table t;
                ASSERT_TRUE(prepare_ungapped_with(t, table.data(), c.xdrop, set));
                const bool lanes = std::string(set) == "sse41" || std::string(set) == "avx2";
                ASSERT_EQ(t.kernel != single_hit_scalar, lanes && c.narrow) << set;
                single_hit_outcome got;
                t.kernel(t, job, &got);
                ASSERT_EQ(got.best_left, want.best_left) << set << " iteration " << it;
                ASSERT_EQ(got.best_right, want.best_right) << set << " iteration " << it;
                ASSERT_EQ(got.reach_left, want.reach_left) << set << " iteration " << it;
                ASSERT_EQ(got.reach_right, want.reach_right) << set << " iteration " << it;
            }
        }
    }
}

// Sides whose running sums leave the 16-bit range by far: a long identical run (the best climbs
// to 5 x 20000), then chance letters, so that the best so far is far above the running sum.
TEST(Ungapped, LongRunsMatchTheScalarRoutine) {
    std::mt19937 rng(5);
    const std::vector<int32_t> table = make_table(5, -3, -4, 0, false, rng);
    for (int64_t run : {31, 32, 33, 64, 20000}) {
        Seq s1 = random_seq(static_cast<std::size_t>(run + 300), 4, rng);
        Seq s2 = random_seq(s1.size(), 4, rng);
        std::copy(s1.begin() + 150, s1.begin() + 150 + run, s2.begin() + 150);
        for (int64_t pos : {int64_t{150}, 150 + run / 2, 150 + run}) {
            const single_hit_job job{s1.data(), s2.data(), static_cast<int64_t>(s1.size()),
                                     static_cast<int64_t>(s2.size()), pos, pos};
            ungapped_table ref;
            prepare_ungapped_with(ref, table.data(), 25, "scalar");
            single_hit_outcome want;
            ref.kernel(ref, job, &want);
            for (const char* set : runnable_sets()) {
                ungapped_table t;
                prepare_ungapped_with(t, table.data(), 25, set);
                single_hit_outcome got;
                t.kernel(t, job, &got);
                EXPECT_EQ(got.best_left, want.best_left) << set << " run " << run << " at " << pos;
                EXPECT_EQ(got.best_right, want.best_right) << set << " run " << run << " at " << pos;
                EXPECT_EQ(got.reach_left, want.reach_left) << set << " run " << run << " at " << pos;
                EXPECT_EQ(got.reach_right, want.reach_right) << set << " run " << run << " at " << pos;
            }
        }
    }
}

// Blocks of 32 pairs at the 8-bit lanes' limits, on both sides of a hit: pairs that score 5
// (M), 0 (Z) or -5 (X) laid out so that the sums from a block's start reach 125 or 130, -125 or
// -130, while the side goes on.
TEST(Ungapped, BlocksAtTheByteLimits) {
    std::vector<int32_t> table(32 * 32, -5);
    for (int a = 0; a < 32; ++a) {
        table[32 * a + a] = 5;
        table[32 * a + (a ^ 2)] = 0;
    }
    struct Script {
        const char* what;
        const char* pairs;  // from the hit outward, then chance letters
    } scripts[] = {
        {"25 rises", "MMMMMMMMMMMMMMMMMMMMMMMMMZZZZZZZ"},
        {"26 rises", "MMMMMMMMMMMMMMMMMMMMMMMMMMZZZZZZ"},
        {"25 falls after a best of 120", "MMMMMMMMMMMMMMMMMMMMMMMMZZZZZZZZXXXXXXXXXXXXXXXXXXXXXXXXXZZZZZZZ"},
        {"26 falls after a best of 120", "MMMMMMMMMMMMMMMMMMMMMMMMZZZZZZZZXXXXXXXXXXXXXXXXXXXXXXXXXXZZZZZZ"},
        {"falls, then rises to a new best", "MMMMMMMMMMMMMMMMMMMMMMMMZZZZZZZZXXXXXXXXXXXXXXXXXXXXMMMMMMMMMMMM"},
        // A best of 40 and a sum of 0 at the second block keep its stop bound within a byte.
        {"25 falls after a best of 40", "MMMMMMMMXXXXXXXXXXMMZZZZZZZZZZZZXXXXXXXXXXXXXXXXXXXXXXXXXZZZZZZZ"},
        {"26 falls after a best of 40", "MMMMMMMMXXXXXXXXXXMMZZZZZZZZZZZZXXXXXXXXXXXXXXXXXXXXXXXXXXZZZZZZ"},
    };
    std::mt19937 rng(9);
    for (const Script& sc : scripts) {
        const int64_t pos = 200;
        Seq s1 = random_seq(400, 4, rng);
        Seq s2 = random_seq(400, 4, rng);
        for (int64_t i = 0; sc.pairs[i]; ++i) {
            const char c = sc.pairs[i];
            const uint8_t flip = c == 'M' ? 0 : c == 'Z' ? 2 : 1;
            s2[static_cast<std::size_t>(pos + i)] = s1[static_cast<std::size_t>(pos + i)] ^ flip;
            s2[static_cast<std::size_t>(pos - 1 - i)] = s1[static_cast<std::size_t>(pos - 1 - i)] ^ flip;
        }
        const single_hit_job job{s1.data(), s2.data(), 400, 400, pos, pos};
        ungapped_table ref;
        prepare_ungapped_with(ref, table.data(), 100, "scalar");
        single_hit_outcome want;
        ref.kernel(ref, job, &want);
        EXPECT_GE(want.best_right, 40) << sc.what;
        for (const char* set : runnable_sets()) {
            ungapped_table t;
            prepare_ungapped_with(t, table.data(), 100, set);
            single_hit_outcome got;
            t.kernel(t, job, &got);
            EXPECT_EQ(got.best_left, want.best_left) << set << " " << sc.what;
            EXPECT_EQ(got.best_right, want.best_right) << set << " " << sc.what;
            EXPECT_EQ(got.reach_left, want.reach_left) << set << " " << sc.what;
            EXPECT_EQ(got.reach_right, want.reach_right) << set << " " << sc.what;
        }
    }
}

// Batches of the hits of one place of seq2 against the scalar routine hit by hit: seq1 copies
// seq2's letters around each hit at the case's odds, so that sides end within the lanes' pairs,
// go on past them or reach a sequence end; batches of 1 to 16 hits.
TEST(Ungapped, BatchesMatchTheScalarRoutine) {
    const auto sets = runnable_sets();
    std::mt19937 rng(31);
    for (const Case& c : kCases) {
        if (c.self) continue;
        SCOPED_TRACE(c.what);
        const std::vector<int32_t> table =
            make_table(c.match, c.transition, c.other, c.spread, c.lower_apart, rng);
        ungapped_table ref;
        ASSERT_TRUE(prepare_ungapped_with(ref, table.data(), c.xdrop, "scalar"));
        for (int it = 0; it < c.iterations / 10 + 20; ++it) {
            const std::size_t len2 = rng() % (2 * c.max_len + 1);
            Seq s2 = random_seq(len2, c.alphabet, rng);
            const std::size_t len1 = rng() % (4 * c.max_len + 1);
            Seq s1 = random_seq(len1, c.alphabet, rng);
            single_hit_batch b{s1.data(), s2.data(), static_cast<int64_t>(len1), static_cast<int64_t>(len2),
                               static_cast<int64_t>(rng() % (len2 + 1)), static_cast<int>(rng() % kSingleHitBatch + 1),
                               {}};
            for (int k = 0; k < b.count; ++k) {
                b.pos1[k] = static_cast<int64_t>(rng() % (len1 + 1));
                for (int64_t o = -b.pos2; b.pos2 + o < b.len2; ++o) {
                    const int64_t i1 = b.pos1[k] + o;
                    if (i1 >= 0 && i1 < b.len1 && static_cast<int>(rng() % 100) < c.keep)
                        s1[static_cast<std::size_t>(i1)] = s2[static_cast<std::size_t>(b.pos2 + o)];
                }
            }
            int64_t want[kSingleHitBatch];
            for (int k = 0; k < b.count; ++k) {
                single_hit_outcome o;
                ref.kernel(ref, single_hit_job{b.seq1, b.seq2, b.len1, b.len2, b.pos1[k], b.pos2}, &o);
                want[k] = o.best_left + o.best_right;
            }
            for (const char* set : sets) {
                ungapped_table t;
                ASSERT_TRUE(prepare_ungapped_with(t, table.data(), c.xdrop, set));
                ASSERT_EQ(t.batch == single_hits_avx2, std::string(set) == "avx2" && ungapped_batch_fits(t)) << set;
                int64_t got[kSingleHitBatch];
                t.batch(t, b, got);
                for (int k = 0; k < b.count; ++k) ASSERT_EQ(got[k], want[k]) << set << " iteration " << it << " hit " << k;
            }
        }
    }
}

TEST(Ungapped, NarrowLanesPrecondition) {
    EXPECT_TRUE(ungapped_fits_16(0, 0));
    EXPECT_TRUE(ungapped_fits_16(511, 100));
    EXPECT_FALSE(ungapped_fits_16(512, 100));
    EXPECT_FALSE(ungapped_fits_16(5, -1));
    EXPECT_FALSE(ungapped_fits_16(-1, 25));
    EXPECT_TRUE(ungapped_bytes_fit(127, 100));
    EXPECT_FALSE(ungapped_bytes_fit(128, 100));
}

}  // namespace

// The reverse-complement image and the progress-marks table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "input/input.h"

namespace {

// Checks two input helpers: the per-chunk reverse complement and the table that shares progress
// marks among chunks. Sequences are written as letters, turned into codes by their index in
// kCodeLetters, passed on with chunk sizes and starts, and turned back into letters, so a failed
// comparison prints readable text. The marks test depends on the global gv_reverse, which it sets
// for each case and puts back at the end.
std::vector<uint8_t> Codes(const std::string& letters) {
    std::vector<uint8_t> out;
    for (char ch : letters) out.push_back(static_cast<uint8_t>(std::strchr(kCodeLetters, ch) - kCodeLetters));
    return out;
}

std::string Letters(const std::vector<uint8_t>& codes) {
    std::string out;
    for (uint8_t c : codes) out += kCodeLetters[c];
    return out;
}

struct ReverseCase {
    const char* label;
    std::string forward;  // chunks back to back
    std::vector<int32_t> sizes;
    std::string reverse;
};

TEST(InputReverse, EachChunkReversedInPlace) {
    const std::vector<ReverseCase> cases = {
        {"ACGTN", "ACGTN", {5}, "NACGT"},
        {"lower case stays lower case", "ac", {2}, "gt"},
        {"ambiguity letters", "RYKMBVDHSWNU", {12}, "ANWSDHBVKMRY"},
        {"lower-case ambiguity letters and u", "rykmbvdhswnu", {12}, "anwsdhbvkmry"},
        {"chunks keep their ranges and order", "AACGTTTG", {3, 1, 4}, "GTTCCAAA"},
        {"single-letter chunks", "ACG", {1, 1, 1}, "TGC"},
    };
    for (const ReverseCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> fwd = Codes(c.forward);
        std::vector<int32_t> starts;
        int32_t at = 0;
        for (int32_t n : c.sizes) {
            // Chunks lie back to back, so a start is the sum of the sizes before it: 3, 1, 4 gives
            // 0, 3, 4. The push has to come before the addition.
            starts.push_back(at);
            at += n;
        }
        const auto rev = CreateDataReverseComplement(fwd.data(), static_cast<int32_t>(fwd.size()),
                                                     static_cast<int32_t>(c.sizes.size()), c.sizes.data(), starts.data());
        EXPECT_EQ(Letters(rev), c.reverse);
    }
}

TEST(InputReverse, ComplementTwiceGivesBackTheCode) {
    for (int c = 0; c < 32; ++c) {
        if (c % 16 == 7) continue;  // U complements to A, whose complement is T
        EXPECT_EQ(gp_complement[gp_complement[c]], c) << kCodeLetters[c];
    }
}

struct DotsCase {
    const char* label;
    int32_t reverse;
    std::vector<int32_t> sizes;
    std::vector<int32_t> dots;
};

// One strand shares out 80 marks, two strands 40. The cumulative share is rounded up and the
// differences taken, so the counts still add up: sizes 1000, 1, 1001 reach 40, 40, 80 and get 40,
// 0, 40.
TEST(InputDots, MarksSpreadByChunkSize) {
    const int32_t saved = gv_reverse;
    const std::vector<DotsCase> cases = {
        {"10/10/20, one strand", 0, {10, 10, 20}, {20, 20, 40}},
        {"10/10/20, reverse only", 1, {10, 10, 20}, {20, 20, 40}},
        {"10/10/20, both strands", 2, {10, 10, 20}, {10, 10, 20}},
        {"one chunk", 2, {7}, {40}},
        {"a chunk below total / 80 gets none", 0, {1000, 1, 1001}, {40, 0, 40}},
        // 80 x cumulative passes 2^31: ceil(80 x 2e9 / (2^31 - 1)) = 75, ceil(80 x 2.1e9 / (2^31 - 1)) = 79.
        {"products beyond 32 bits", 0, {2000000000, 100000000, 47483647}, {75, 4, 1}},
        {"no chunk", 0, {}, {}},
    };
    for (const DotsCase& c : cases) {
        SCOPED_TRACE(c.label);
        gv_reverse = c.reverse;
        EXPECT_EQ(ComputeDotsTable(static_cast<int32_t>(c.sizes.size()), c.sizes.data()), c.dots);
    }
    // A failed EXPECT_EQ does not end the test, so the global is restored after failures too.
    gv_reverse = saved;
}

}  // namespace

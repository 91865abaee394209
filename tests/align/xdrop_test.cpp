// Ungapped score, hop and X-drop extensions, and the bridge between two hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/align.h"
#include "driver/driver.h"

namespace {

using Seq = std::vector<uint8_t>;

Seq codes(const std::string& letters) {
    Seq s;
    for (char c : letters) s.push_back(static_cast<uint8_t>(std::strchr(kCodeLetters, c) - kCodeLetters));
    return s;
}

Seq repeat(char c, int n) { return codes(std::string(static_cast<std::size_t>(n), c)); }

Seq cat(std::initializer_list<Seq> parts) {
    Seq s;
    for (const Seq& p : parts) s.insert(s.end(), p.begin(), p.end());
    return s;
}

// Nucleotide scores: match 5 (ACGTRY and their lower-case twins, U as T), transition -3
// (A/G, C/T), everything else -4.
void fill_nucleotide_table() {
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) {
            int fa = a & 15, fb = b & 15;
            if (fa == 7) fa = 3;
            if (fb == 7) fb = 3;
            int v = -4;
            if (fa <= 5 && fb <= 5 && fa == fb)
                v = 5;
            else if (fa <= 3 && fb <= 3 && (fa ^ fb) == 2)
                v = -3;
            gp_score_table[a][b] = v;
        }
}

// Every code is its own letter: 5 on equal codes, -4 otherwise; code kX scores x against any
// other code. Sequences of distinct codes then match only on the diagonals they were built for.
constexpr uint8_t kX = 31;
void fill_distinct_table(int32_t x, int32_t mismatch = -4) {
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) gp_score_table[a][b] = a == b ? 5 : mismatch;
    for (int c = 0; c < 31; ++c) gp_score_table[kX][c] = gp_score_table[c][kX] = x;
}

// R[i] = i mod 31: no code 31, no two equal codes closer than 31 positions.
Seq distinct(int from, int to) {
    Seq s;
    for (int i = from; i < to; ++i) s.push_back(static_cast<uint8_t>(i % 31));
    return s;
}

// ---------------------------------------------------------------------------------------------
// An unbanded, unpruned dynamic programme over the whole window, cell (i, j) by cell, kept apart
// from the layered rows of the routines under test. Cells pair a(i) with b(j) (1-based);
// same(i, j) marks a position compared with itself.
struct FullDP {
    static constexpr int64_t kNeg = -(int64_t{1} << 50);
    int n1, n2;
    std::vector<int64_t> M, G;
    int64_t& m(int i, int j) { return M[static_cast<std::size_t>(i) * (n2 + 1) + j]; }
    int64_t& g(int i, int j) { return G[static_cast<std::size_t>(i) * (n2 + 1) + j]; }

    // edge_rule: the cells on the far edges of the window (i = n1 below the diagonal, j = n2
    // above it) take no gap step along that edge.
    template <class Score, class Same>
    FullDP(int len1, int len2, Score score, Same same, bool edge_rule) : n1(len1), n2(len2) {
        M.assign(static_cast<std::size_t>(n1 + 1) * (n2 + 1), kNeg);
        G.assign(M.size(), kNeg);
        const int64_t open = gv_gap_open, ext = gv_gap_extend;
        m(0, 0) = 0;
        for (int i = 1; i <= n1; ++i) g(i, 0) = open + (i - 1) * ext;
        for (int j = 1; j <= n2; ++j) g(0, j) = open + (j - 1) * ext;
        for (int i = 1; i <= n1; ++i)
            for (int j = 1; j <= n2; ++j) {
                m(i, j) = same(i, j) ? kNeg : std::max(m(i - 1, j - 1), g(i - 1, j - 1)) + score(i, j);
                const bool from_up = !(edge_rule && i < j && j == n2);    // from (i - 1, j)
                const bool from_left = !(edge_rule && i > j && i == n1);  // from (i, j - 1)
                int64_t v = kNeg;
                if (from_up) v = std::max({v, m(i - 1, j) + open, g(i - 1, j) + ext});
                if (from_left) v = std::max({v, m(i, j - 1) + open, g(i, j - 1) + ext});
                g(i, j) = std::max(v, kNeg);
                if (m(i, j) < kNeg / 2) m(i, j) = kNeg;
                if (g(i, j) < kNeg / 2) g(i, j) = kNeg;
            }
    }
    int64_t best_match() {
        int64_t b = kNeg;
        for (int i = 1; i <= n1; ++i)
            for (int j = 1; j <= n2; ++j) b = std::max(b, m(i, j));
        return b;
    }
};

int32_t S(uint8_t row, uint8_t col) { return gp_score_table[row][col]; }

// Reference for an extension from (pos1, pos2) over windows len1, len2.
FullDP reference_extension(bool left, const uint8_t* s1, int32_t pos1, int32_t len1, const uint8_t* s2,
                           int32_t pos2, int32_t len2) {
    auto at1 = [=](int i) { return left ? s1 + pos1 - i : s1 + pos1 + i - 1; };
    auto at2 = [=](int j) { return left ? s2 + pos2 - j : s2 + pos2 + j - 1; };
    return FullDP(
        len1, len2, [&](int i, int j) { return S(*at1(i), *at2(j)); },
        [&](int i, int j) { return at1(i) == at2(j); }, false);
}

class Xdrop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        feature* f = nullptr;
        InitFeature(&f);
        ctx_.reset(f);
    }
    static void TearDownTestSuite() { ctx_.reset(); }
    void SetUp() override {
        ResetSettings();
        gv_gap_open = -16;
        gv_gap_extend = -4;
        gv_delta = 6;
        fill_nucleotide_table();
    }
    void TearDown() override { ResetSettings(); }
    feature* f() { return ctx_.get(); }

    struct Ext {
        int32_t best, p1, p2, ret;
    };
    Ext right(const Seq& a, int32_t pos1, int32_t len1, const Seq& b, int32_t pos2, int32_t len2, int32_t xdrop,
              int32_t best = 0) {
        Ext e{best, -7, -7, 0};
        e.ret = right_alignment_xdrop(a.data(), pos1, len1, b.data(), pos2, len2, xdrop, &e.best, &e.p1, &e.p2, f());
        return e;
    }
    Ext left(const Seq& a, int32_t pos1, int32_t len1, const Seq& b, int32_t pos2, int32_t len2, int32_t xdrop,
             int32_t best = 0) {
        Ext e{best, -7, -7, 0};
        e.ret = left_alignment_xdrop(a.data(), pos1, len1, b.data(), pos2, len2, xdrop, &e.best, &e.p1, &e.p2, f());
        return e;
    }
    int32_t bridge(const Seq& a, const Seq& b, int32_t xdrop) {
        return alignment_bridge_score(a.data(), 0, static_cast<int32_t>(a.size()), b.data(), 0,
                                      static_cast<int32_t>(b.size()), xdrop, f());
    }

    static std::unique_ptr<feature> ctx_;
};
std::unique_ptr<feature> Xdrop::ctx_;

// ---------------------------------------------------------------------------------------------
// Ungapped score.

TEST_F(Xdrop, UngappedScoreSumsPairsAndIgnoresEmptyLengths) {
    const Seq a = codes("ACGTACGT"), b = codes("GCGAACGu");
    struct Case {
        int32_t pos1, pos2, length, expected;
    } cases[] = {
        {0, 0, 0, 0},
        {0, 0, -3, 0},
        {4, 4, 4, 20},      // ACGT / ACGu: u scores as T
        {0, 0, 4, -3 + 5 + 5 - 4},  // A/G transition, C, G, T/A transversion
        {0, 4, 4, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alignment_ungapped_score(a.data(), c.pos1, b.data(), c.pos2, c.length), c.expected)
            << c.pos1 << " " << c.pos2 << " " << c.length;
}

TEST_F(Xdrop, UngappedScoreReadsTheRowBySecondSequenceExtensionsByFirst) {
    const Seq a = codes("C"), b = codes("A");
    gp_score_table[0][1] = 7;   // row A (seq2), column C (seq1)
    gp_score_table[1][0] = -9;  // row C (seq1), column A (seq2)
    EXPECT_EQ(alignment_ungapped_score(a.data(), 0, b.data(), 0, 1), 7);
    gp_score_table[1][0] = 9;
    gp_score_table[0][1] = -7;
    const Ext e = right(a, 0, 1, b, 0, 1, 25);
    EXPECT_EQ(e.best, 9);
    EXPECT_EQ(e.p1, 1);
    EXPECT_EQ(e.p2, 1);
}

// ---------------------------------------------------------------------------------------------
// Bridge.

TEST_F(Xdrop, BridgeWithoutLettersOnOneSideIsOneGap) {
    struct Case {
        int32_t len1, len2, open, ext, expected;
    } cases[] = {
        {0, 0, -16, -4, 0}, {0, 5, -16, -4, -32}, {5, 0, -16, -4, -32},
        {1, 0, -16, -4, -16}, {0, 2, -16, -4, -20}, {0, 5, -10, -1, -14},
    };
    const Seq s = codes("ACGTA");
    for (const Case& c : cases) {
        gv_gap_open = c.open;
        gv_gap_extend = c.ext;
        EXPECT_EQ(alignment_bridge_score(s.data(), 0, c.len1, s.data(), 0, c.len2, 30, f()), c.expected)
            << c.len1 << "/" << c.len2;
    }
}

TEST_F(Xdrop, BridgeScoresGapColumnsAndMatches) {
    fill_distinct_table(-4);
    const Seq x = {kX};
    struct Case {
        const char* what;
        Seq a, b;
        int32_t expected;
    } cases[] = {
        {"one gap column", cat({distinct(0, 4), x, distinct(4, 8)}), distinct(0, 8), 8 * 5 - 16},
        {"two gap columns", cat({distinct(0, 4), x, x, distinct(4, 8)}), distinct(0, 8), 8 * 5 - 20},
        {"gap on the second sequence", distinct(0, 8), cat({distinct(0, 3), x, distinct(3, 8)}), 8 * 5 - 16},
        {"identical", distinct(0, 10), distinct(0, 10), 50},
    };
    for (const Case& c : cases) EXPECT_EQ(bridge(c.a, c.b, 40), c.expected) << c.what;
    fill_nucleotide_table();
    EXPECT_EQ(bridge(codes("ACGTTGCAAGTC"), codes("ACGTTGCAAGTC"), 40), 60);
}

TEST_F(Xdrop, BridgeOfOneLetterEachSideCollapses) {
    EXPECT_EQ(bridge(codes("A"), codes("A"), 30), -30);
    EXPECT_EQ(bridge(codes("A"), codes("C"), 45), -45);
}

TEST_F(Xdrop, BridgeWhoseTargetDiagonalDiesIsHopeless) {
    // Eight letters more on the first side: the target diagonal lies beyond what a floor of -25
    // lets live, while diagonal -1 keeps the band open.
    EXPECT_EQ(bridge(codes("ACGTACGTAC"), codes("AC"), 25), MINUS_INFINITY);
    // Killed, then collapsed in the same call: the collapse decides.
    EXPECT_EQ(bridge(codes("ACG"), codes("A"), 1), -1);
    // Three mismatches (-12): with a floor of -20 both side cells of layer 2 score -24, and in
    // layer 3 the side diagonals have left the window, so the band collapses on its last layer.
    EXPECT_EQ(bridge(codes("AAA"), codes("CCC"), 20), -20);
    EXPECT_EQ(bridge(codes("AAA"), codes("CCC"), 24), -12);
    // With room enough the same bridge has a real score.
    const Seq a = codes("ACGTACGTAC"), b = codes("AC");
    FullDP ref(
        10, 2, [&](int i, int j) { return S(a[i - 1], b[j - 1]); }, [](int, int) { return false; }, true);
    EXPECT_EQ(bridge(a, b, 1000), std::max(ref.m(10, 2), ref.g(10, 2)));
    EXPECT_GT(bridge(a, b, 1000), MINUS_INFINITY);
}

// ---------------------------------------------------------------------------------------------
// X-drop extensions.

TEST_F(Xdrop, ExtensionsPriceGapsAndReportBoundaries) {
    fill_distinct_table(-4);
    const Seq x = {kX};
    {   // right: exclusive ends
        const Seq a = cat({distinct(0, 4), x, distinct(4, 12)}), b = distinct(0, 12);
        Ext e = right(a, 0, 13, b, 0, 12, 25);
        EXPECT_EQ(e.best, 12 * 5 - 16);
        EXPECT_EQ(e.p1, 13);
        EXPECT_EQ(e.p2, 12);
        const Seq a2 = cat({distinct(0, 4), x, x, distinct(4, 12)});
        e = right(a2, 0, 14, b, 0, 12, 25);
        EXPECT_EQ(e.best, 12 * 5 - 20);
        EXPECT_EQ(e.p1, 14);
        EXPECT_EQ(e.p2, 12);
    }
    {   // left: inclusive starts, the window counted leftward from pos
        const Seq a = cat({x, x, distinct(0, 8), x, distinct(8, 12)}), b = cat({x, distinct(0, 12)});
        const Ext e = left(a, 15, 13, b, 13, 12, 25);
        EXPECT_EQ(e.best, 12 * 5 - 16);
        EXPECT_EQ(e.p1, 2);
        EXPECT_EQ(e.p2, 1);
    }
}

TEST_F(Xdrop, IdenticalSequencesReachTheLastCorner) {
    const Seq a = codes("ACGTTGCAAGTCCATGAGTA"), b = codes("ACGTTGCAAGTCCATGAGTAGGTCA");
    Ext e = right(a, 0, 20, b, 0, 25, 25);
    EXPECT_EQ(e.best, 100);
    EXPECT_EQ(e.p1, 20);
    EXPECT_EQ(e.p2, 20);
    EXPECT_EQ(e.ret, 100);  // the main diagonal of the last layer
    e = left(a, 20, 20, b, 20, 20, 25);
    EXPECT_EQ(e.best, 100);
    EXPECT_EQ(e.p1, 0);
    EXPECT_EQ(e.p2, 0);
}

TEST_F(Xdrop, OneLayerCollapsesButKeepsItsBest) {
    const Seq a = codes("G"), b = codes("G");
    const Ext e = right(a, 0, 1, b, 0, 1, 30);
    EXPECT_EQ(e.best, 5);
    EXPECT_EQ(e.p1, 1);
    EXPECT_EQ(e.ret, -30);
}

TEST_F(Xdrop, BestIsOverwrittenOnlyByAStrictlyBetterScore) {
    const Seq a = codes("ACGTTGCAAG");
    struct Case {
        int32_t in, expected_best;
        bool moved;
    } cases[] = {{0, 50, true}, {49, 50, true}, {50, 50, false}, {1000, 1000, false}};
    const Seq b = a;  // a copy: not a self comparison
    for (const Case& c : cases) {
        Ext e = right(a, 0, 10, b, 0, 10, 25, c.in);
        EXPECT_EQ(e.best, c.expected_best) << c.in;
        EXPECT_EQ(e.p1 == 10 && e.p2 == 10, c.moved) << c.in;
        EXPECT_EQ(e.p1 == -7 && e.p2 == -7, !c.moved) << c.in;
        e = left(a, 10, 10, b, 10, 10, 25, c.in);
        EXPECT_EQ(e.best, c.expected_best) << c.in;
        EXPECT_EQ(e.p1 == 0 && e.p2 == 0, c.moved) << c.in;
    }
}

TEST_F(Xdrop, EmptyWindowLeavesOutputsUntouched) {
    const Seq a = codes("ACGTACGTACGT");
    struct Case {
        int32_t len1, len2;
    } cases[] = {{0, 5}, {5, 0}, {-1, 5}, {0, 0}};
    for (const Case& c : cases) {
        Ext e = right(a, 0, c.len1, a, 0, c.len2, 25, -3);
        EXPECT_EQ(e.best, -3);
        EXPECT_EQ(e.p1, -7);
        EXPECT_EQ(e.p2, -7);
        e = left(a, 12, c.len1, a, 12, c.len2, 25, -3);
        EXPECT_EQ(e.best, -3);
        EXPECT_EQ(e.p1, -7);
        int32_t best = -3, p1 = -7, p2 = -7;
        left_alignment_hop(a.data(), 12, c.len1, a.data(), 12, c.len2, 25, &best, &p1, &p2);
        right_alignment_hop(a.data(), 0, c.len1, a.data(), 0, c.len2, 25, &best, &p1, &p2);
        EXPECT_EQ(best, -3);
        EXPECT_EQ(p1, -7);
        EXPECT_EQ(p2, -7);
    }
}

TEST_F(Xdrop, TieGoesToTheFirstCellMet) {
    // Layer 1 holds two cells of -11 (a gap, then a match), the corner scores -50; every later
    // cell is worse. Which one is reported depends on which arm comes first.
    gp_score_table[1][2] = gp_score_table[2][1] = -50;  // C/G
    struct Case {
        const char* a;
        const char* b;
        int32_t p1, p2;  // cell (i, j) of the expected winner
    } cases[] = {
        {"CG", "GC", 1, 2},    // equal windows: the seq2 arm first
        {"CGA", "GC", 1, 2},   // shorter second window: the seq2 arm first
        {"CG", "GCT", 2, 1},   // shorter first window: the seq1 arm first
    };
    for (const Case& c : cases) {
        const Seq a = codes(c.a), b = codes(c.b);
        const int32_t n1 = static_cast<int32_t>(a.size()), n2 = static_cast<int32_t>(b.size());
        FullDP ref = reference_extension(false, a.data(), 0, n1, b.data(), 0, n2);
        ASSERT_EQ(ref.best_match(), -11) << c.a << "/" << c.b;
        ASSERT_EQ(ref.m(1, 2), -11);
        ASSERT_EQ(ref.m(2, 1), -11);
        Ext e = right(a, 0, n1, b, 0, n2, 1000, -1000);
        EXPECT_EQ(e.best, -11);
        EXPECT_EQ(e.p1, c.p1) << c.a << "/" << c.b;
        EXPECT_EQ(e.p2, c.p2) << c.a << "/" << c.b;
        // The mirror image to the left.
        Seq ra(a.rbegin(), a.rend()), rb(b.rbegin(), b.rend());
        e = left(ra, n1, n1, rb, n2, n2, 1000, -1000);
        EXPECT_EQ(e.best, -11);
        EXPECT_EQ(e.p1, n1 - c.p1) << c.a << "/" << c.b;
        EXPECT_EQ(e.p2, n2 - c.p2) << c.a << "/" << c.b;
    }
}

TEST_F(Xdrop, SelfComparisonNeverAlignsAPositionWithItself) {
    const Seq s = repeat('A', 8);
    // Main diagonal barred: one gap, then seven matches, on diagonal -1 (met before +1).
    Ext e = right(s, 0, 8, s, 0, 8, 25);
    EXPECT_EQ(e.best, -16 + 7 * 5);
    EXPECT_EQ(e.p1, 7);
    EXPECT_EQ(e.p2, 8);
    e = left(s, 8, 8, s, 8, 8, 25);
    EXPECT_EQ(e.best, -16 + 7 * 5);
    EXPECT_EQ(e.p1, 1);
    EXPECT_EQ(e.p2, 0);
    // The same elements reached through two different pointers into one array.
    const Seq big = repeat('A', 20);
    e = Ext{0, -7, -7, 0};
    right_alignment_xdrop(big.data() + 2, 0, 8, big.data(), 2, 8, 25, &e.best, &e.p1, &e.p2, f());
    EXPECT_EQ(e.best, 19);
    // A copy is another array: the whole diagonal counts.
    const Seq copy = s;
    e = right(s, 0, 8, copy, 0, 8, 25);
    EXPECT_EQ(e.best, 40);
}

TEST_F(Xdrop, PruningStopsAtADeepEnoughDrop) {
    // Five matches, fifteen transversions, twenty matches: 25 - 60 + 100 = 65 at the end, but
    // with a floor of -25 every side diagonal dies in the valley and the band collapses.
    const Seq a = cat({repeat('A', 5), repeat('C', 15), repeat('T', 20)});
    const Seq b = cat({repeat('A', 5), repeat('G', 15), repeat('T', 20)});
    FullDP ref = reference_extension(false, a.data(), 0, 40, b.data(), 0, 40);
    ASSERT_EQ(ref.best_match(), 65);
    Ext e = right(a, 0, 40, b, 0, 40, 25);
    EXPECT_EQ(e.best, 25);
    EXPECT_EQ(e.p1, 5);
    EXPECT_EQ(e.p2, 5);
    EXPECT_EQ(e.ret, -25);
    e = right(a, 0, 40, b, 0, 40, 100);
    EXPECT_EQ(e.best, 65);
    EXPECT_EQ(e.p1, 40);
    EXPECT_EQ(e.p2, 40);
    const Seq ra(a.rbegin(), a.rend()), rb(b.rbegin(), b.rend());
    e = left(ra, 40, 40, rb, 40, 40, 25);
    EXPECT_EQ(e.best, 25);
    EXPECT_EQ(e.p1, 35);
    EXPECT_EQ(e.p2, 35);
    e = left(ra, 40, 40, rb, 40, 40, 100);
    EXPECT_EQ(e.best, 65);
    EXPECT_EQ(e.p1, 0);
}

// With a band wider than both windows and a floor nothing reaches, the layered extension must find
// the best cell of the full dynamic programme.
TEST_F(Xdrop, AgreesWithTheFullDynamicProgrammeOnRandomWindows) {
    std::mt19937 rng(20240611);
    gv_delta = 14;
    const char* letters = "ACGTACGTACGTRN";
    for (int iter = 0; iter < 400; ++iter) {
        const bool self = iter % 4 == 3;
        const int n1 = 1 + static_cast<int>(rng() % 12), n2 = 1 + static_cast<int>(rng() % 12);
        Seq a, b;
        for (int i = 0; i < 30; ++i) a.push_back(codes(std::string(1, letters[rng() % 14]))[0]);
        for (int i = 0; i < 30; ++i) b.push_back(codes(std::string(1, letters[rng() % 14]))[0]);
        const Seq& second = self ? a : b;
        const int32_t p1 = 13 + static_cast<int32_t>(rng() % 4), p2 = 13 + static_cast<int32_t>(rng() % 4);
        for (bool to_left : {false, true}) {
            FullDP ref = reference_extension(to_left, a.data(), p1, n1, second.data(), p2, n2);
            const int64_t want = std::max<int64_t>(0, ref.best_match());
            Ext e = to_left ? left(a, p1, n1, second, p2, n2, 100000000)
                            : right(a, p1, n1, second, p2, n2, 100000000);
            ASSERT_EQ(e.best, want) << "iter " << iter << (to_left ? " left" : " right");
            if (want > 0) {
                const int i = to_left ? p1 - e.p1 : e.p1 - p1;
                const int j = to_left ? p2 - e.p2 : e.p2 - p2;
                ASSERT_EQ(ref.m(i, j), want) << "iter " << iter;
                if (self) {
                    ASSERT_NE(a.data() + (to_left ? e.p1 : e.p1 - 1), second.data() + (to_left ? e.p2 : e.p2 - 1));
                }
            } else {
                ASSERT_EQ(e.p1, -7);
            }
        }
    }
}

TEST_F(Xdrop, BridgeAgreesWithTheFullDynamicProgrammeOnRandomGaps) {
    std::mt19937 rng(7);
    gv_delta = 12;
    for (int iter = 0; iter < 400; ++iter) {
        const int n1 = static_cast<int>(rng() % 11), n2 = static_cast<int>(rng() % 11);
        if (n1 == 1 && n2 == 1) continue;  // always collapses
        Seq a, b;
        for (int i = 0; i < n1; ++i) a.push_back(static_cast<uint8_t>(rng() % 4));
        for (int i = 0; i < n2; ++i) b.push_back(static_cast<uint8_t>(rng() % 4));
        FullDP ref(
            n1, n2, [&](int i, int j) { return S(a[i - 1], b[j - 1]); }, [](int, int) { return false; }, true);
        const int64_t want = std::max(ref.m(n1, n2), ref.g(n1, n2));
        ASSERT_EQ(bridge(a, b, 100000000), n1 + n2 == 0 ? 0 : want) << n1 << "/" << n2 << " iter " << iter;
    }
}

// ---------------------------------------------------------------------------------------------
// Bands that do not fit into the strand context's buffer.

TEST_F(Xdrop, BandFarWiderThanTheWindowGivesTheSameResult) {
    std::mt19937 rng(99);
    for (int iter = 0; iter < 6; ++iter) {
        Seq a, b;
        for (int i = 0; i < 40; ++i) a.push_back(static_cast<uint8_t>(rng() % 4));
        b = a;
        for (int i = 0; i < 6; ++i) b[rng() % 40] = static_cast<uint8_t>(rng() % 4);
        gv_delta = 20;
        const Ext narrow_r = right(a, 10, 12, b, 10, 15, 30);
        const Ext narrow_l = left(a, 20, 15, b, 20, 12, 30);
        gv_delta = 600000;  // 4 x (2 x delta + 3) integers would exceed the buffer
        const Ext wide_r = right(a, 10, 12, b, 10, 15, 30);
        const Ext wide_l = left(a, 20, 15, b, 20, 12, 30);
        EXPECT_EQ(wide_r.best, narrow_r.best);
        EXPECT_EQ(wide_r.p1, narrow_r.p1);
        EXPECT_EQ(wide_r.p2, narrow_r.p2);
        EXPECT_EQ(wide_r.ret, narrow_r.ret);
        EXPECT_EQ(wide_l.best, narrow_l.best);
        EXPECT_EQ(wide_l.p1, narrow_l.p1);
        EXPECT_EQ(wide_l.p2, narrow_l.p2);
    }
}

TEST_F(Xdrop, ExtensionTooWideForTheBufferIsStillExact) {
    // 600,000 layers over a band of 1.2 million diagonals (pruning keeps a handful alive).
    std::mt19937 rng(5);
    Seq a(600000);
    for (auto& c : a) c = static_cast<uint8_t>(rng() % 4);
    Seq b = a;
    for (int i = 0; i < 2000; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng() % 4);
    gv_delta = 6;
    const Ext narrow = right(a, 0, 600000, b, 0, 600000, 40);
    gv_delta = 600000;
    const Ext wide = right(a, 0, 600000, b, 0, 600000, 40);
    EXPECT_GT(narrow.best, 2000000);
    EXPECT_EQ(wide.best, narrow.best);
    EXPECT_EQ(wide.p1, narrow.p1);
    EXPECT_EQ(wide.p2, narrow.p2);
    EXPECT_EQ(wide.ret, narrow.ret);
}

TEST_F(Xdrop, BridgeTooWideForTheBufferIsStillExact) {
    // One letter against L letters, all A: one match and a gap of L - 1 letters, -4 L - 3.
    for (int32_t len : {10, 1100000}) {
        const Seq a = codes("A"), b = repeat('A', len);
        EXPECT_EQ(bridge(a, b, 1000000000), -4 * len - 3) << len;
        EXPECT_EQ(bridge(b, a, 1000000000), -4 * len - 3) << len;
    }
    EXPECT_EQ(bridge(codes("A"), repeat('A', 1100000), 25), MINUS_INFINITY);
}

// ---------------------------------------------------------------------------------------------
// Hop extensions. Sequences of distinct codes match only on the diagonals built into them.

struct Hop {
    int32_t best, p1, p2;
};

Hop hop(bool to_left, const uint8_t* a, int32_t pos1, int32_t len1, const uint8_t* b, int32_t pos2, int32_t len2,
        int32_t best = 0, int32_t size1 = kSizeUnknown, int32_t size2 = kSizeUnknown, int32_t xdrop = 25) {
    Hop h{best, -7, -7};
    if (to_left)
        EXPECT_EQ(left_alignment_hop(a, pos1, len1, b, pos2, len2, xdrop, &h.best, &h.p1, &h.p2, size1, size2), 1);
    else
        EXPECT_EQ(right_alignment_hop(a, pos1, len1, b, pos2, len2, xdrop, &h.best, &h.p1, &h.p2, size1, size2), 1);
    return h;
}

TEST_F(Xdrop, HopFollowsDiagonalsAsDescribed) {
    const Seq x = {kX};
    const Seq r = distinct(0, 40);
    struct Case {
        const char* what;
        int32_t x_score;
        bool to_left;
        Seq a, b;
        int32_t pos1, len1, pos2, len2;
        Hop want;
        int32_t mismatch = -4;
    } cases[] = {
        // delta 6, windows 40/41: n = 34 offsets.
        {"identical, left", -100, true, r, r, 40, 40, 40, 40, {5 * 33, 7, 7}},
        {"identical, right", -100, false, r, r, 0, 40, 0, 40, {5 * 34, 34, 34}},
        // A first pair far below the floor ends diagonal 0 at once; diagonal +1 starts from
        // the opening cost plus one extension.
        {"first pair hopeless, left", -100, true, r, cat({r, x}), 40, 40, 41, 41, {-20 + 5 * 33, 7, 7}},
        {"first pair hopeless, right", -100, false, r, cat({x, r}), 0, 40, 0, 41, {-20 + 5 * 34, 34, 35}},
        // Ten matches, then an extra letter on the second sequence: the next diagonal resumes
        // after the best pair (left) or at it (right, the X is scored again there).
        {"resume, left", -100, true, r, cat({distinct(0, 30), x, distinct(30, 40)}), 40, 40, 41, 41,
         {50 - 16 - 4 + 5 * 23, 7, 7}},
        {"resume, right", -30, false, r, cat({distinct(0, 10), x, distinct(10, 40)}), 0, 40, 0, 41,
         {50 - 16 - 4 - 30 + 5 * 24, 34, 35}},
        // A letter missing on the second sequence: +1 fails, -1 carries on.
        {"shift -1 after +1, right", -100, false, r, cat({distinct(0, 10), distinct(11, 40)}), 0, 40, 0, 39,
         {50 - 16 - 4 - 4 - 4 + 5 * 22, 33, 32}},
        // Cheap mismatches keep diagonal 0 alive to the end of the window, which ends the
        // routine: diagonal +1 (R[9] doubled, 155 on its own) is never tried.
        {"window end reached, right", -100, false, r, cat({distinct(0, 10), distinct(9, 39)}), 0, 40, 0, 40,
         {50, 10, 10}, -1},
        // Windows no longer than delta: nothing happens.
        {"short window", -100, false, r, r, 0, 6, 0, 40, {0, -7, -7}},
    };
    for (const Case& c : cases) {
        fill_distinct_table(c.x_score, c.mismatch);
        const Hop h = hop(c.to_left, c.a.data(), c.pos1, c.len1, c.b.data(), c.pos2, c.len2);
        EXPECT_EQ(h.best, c.want.best) << c.what;
        EXPECT_EQ(h.p1, c.want.p1) << c.what;
        EXPECT_EQ(h.p2, c.want.p2) << c.what;
    }
}

TEST_F(Xdrop, HopOverwritesOnlyOnAStrictlyBetterScore) {
    fill_distinct_table(-100);
    const Seq r = distinct(0, 40), copy = r;
    Hop h = hop(true, r.data(), 40, 40, copy.data(), 40, 40, 165);
    EXPECT_EQ(h.best, 165);
    EXPECT_EQ(h.p1, -7);
    h = hop(true, r.data(), 40, 40, copy.data(), 40, 40, 164);
    EXPECT_EQ(h.best, 165);
    EXPECT_EQ(h.p1, 7);
}

TEST_F(Xdrop, HopSelfComparisonSkipsThePositionItself) {
    const Seq s = repeat('A', 60);
    // Diagonal 0 pairs every position with itself and ends at once; +1 costs -20, then 33 matches.
    Hop h = hop(true, s.data(), 50, 40, s.data(), 50, 40);
    EXPECT_EQ(h.best, -20 + 5 * 33);
    EXPECT_EQ(h.p1, 17);
    EXPECT_EQ(h.p2, 16);
    h = hop(false, s.data(), 10, 40, s.data(), 10, 40);
    EXPECT_EQ(h.best, -20 + 5 * 34);
    EXPECT_EQ(h.p1, 44);
    EXPECT_EQ(h.p2, 45);
    // Through two pointers into the one array.
    h = hop(true, s.data(), 50, 40, s.data() + 10, 40, 40);
    EXPECT_EQ(h.best, -20 + 5 * 33);
    EXPECT_EQ(h.p2, 6);
    // A copy is not a self comparison.
    const Seq copy = s;
    h = hop(true, s.data(), 50, 40, copy.data(), 50, 40);
    EXPECT_EQ(h.best, 5 * 33);
}

// Shifted diagonals reach up to delta letters past the starting point into the run; at the edge
// of an array such a diagonal ends instead of reading outside it. The letters just outside the
// array here would make a perfect diagonal, so any read of them would show in the result.
TEST_F(Xdrop, HopNeverReadsOutsideItsArrays) {
    fill_distinct_table(-100);
    const Seq r = distinct(0, 40);
    // Left: seq2 holds X, R[0..38] and ends at the starting point; R[39] follows in memory.
    const Seq left_mem = cat({Seq{kX}, r});  // 41 codes; the array is the first 40
    Hop h = hop(true, r.data(), 40, 40, left_mem.data(), 40, 40, 0, 40, 40);
    EXPECT_EQ(h.best, 0);
    EXPECT_EQ(h.p1, -7);
    h = hop(true, r.data(), 40, 40, left_mem.data(), 40, 40, 0, 40, 41);  // the 41st letter belongs
    EXPECT_EQ(h.best, -20 + 5 * 33);
    EXPECT_EQ(h.p1, 7);
    EXPECT_EQ(h.p2, 8);
    // Right: seq2 starts one letter into a block holding R, so R[0] lies just before it.
    const Seq right_mem = r;
    Hop g = hop(false, r.data(), 0, 40, right_mem.data() + 1, 0, 39, 0, 40, 39);
    EXPECT_EQ(g.best, 0);
    EXPECT_EQ(g.p1, -7);
    g = hop(false, r.data(), 0, 40, right_mem.data(), 1, 39, 0, 40, 40);  // the same letters, R[0] inside
    EXPECT_EQ(g.best, -20 + 5 * 33);
    EXPECT_EQ(g.p1, 33);
    EXPECT_EQ(g.p2, 33);

    // Exactly sized heap copies, so that a sanitizer build catches any stray read.
    std::unique_ptr<uint8_t[]> one(new uint8_t[40]), two(new uint8_t[39]), first(new uint8_t[40]);
    std::memcpy(one.get(), left_mem.data(), 40);
    std::memcpy(two.get(), r.data() + 1, 39);
    std::memcpy(first.get(), r.data(), 40);
    h = hop(true, first.get(), 40, 40, one.get(), 40, 40, 0, 40, 40);
    EXPECT_EQ(h.best, 0);
    g = hop(false, first.get(), 0, 40, two.get(), 0, 39, 0, 40, 39);
    EXPECT_EQ(g.best, 0);
    // Without sizes a read before the start of an array is still refused.
    g = hop(false, first.get(), 0, 40, two.get(), 0, 39);
    EXPECT_EQ(g.best, 0);
}

}  // namespace

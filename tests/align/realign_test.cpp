// Bordered semi-global re-alignment: the columns of a piece, the piece walk over a record, and the
// statistics gathered from the columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "align/align.h"
#include "realign_test_util.h"

namespace {

using namespace realign_test;

// ---------------------------------------------------------------------------------------------
// Statistics of hand-built records.

struct StatsCase {
    const char* name;
    std::string s1, s2;
    int32_t begin1, begin2, end1, end2;
    std::vector<anchor> anchors;
    int32_t ts, tv, gaps, base_insert1, base_insert2, num_insert1, num_insert2;
    std::array<int32_t, 3> mutations1, mutations2;
};

const StatsCase kStatsCases[] = {
    {"single tuple, no borders", "ACGTACGTAA", "ACGTACGTAA", 0, 0, 10, 10, {{0, 0, 10}},
     0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}},
    {"gap piece 0/0 counts nothing", "ACGTACGT", "ACGTACGT", 0, 0, 8, 8, {{0, 0, 4}, {4, 4, 4}},
     0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}},
    {"gap piece 0/5: five seq2 letters, one opening", "ACGTACGT", "ACGTTTTTTACGT", 0, 0, 8, 13,
     {{0, 0, 4}, {4, 9, 4}}, 0, 0, 5, 0, 5, 0, 1, {0, 0, 0}, {0, 0, 0}},
    {"gap piece 4/0: four seq1 letters, one opening", "ACGTCCCCACGT", "ACGTACGT", 0, 0, 12, 8,
     {{0, 0, 4}, {8, 4, 4}}, 0, 0, 4, 4, 0, 1, 0, {0, 0, 0}, {0, 0, 0}},
    {"left border with only seq2 letters is skipped", "ACGTACGT", "GGGACGTACGT", 0, 0, 8, 11, {{0, 3, 8}},
     0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}},
    {"right border with only seq1 letters is skipped", "ACGTACGTCCC", "ACGTACGT", 0, 0, 11, 8, {{0, 0, 8}},
     0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}},
    // "AC" against "AGC" just left of the tuple: A/A, -/G, C/C scores -6, every other path less.
    {"left border opens one seq2 gap", "ACTTTT", "AGCTTTT", 0, 0, 6, 7, {{2, 3, 4}},
     0, 0, 1, 0, 1, 0, 1, {0, 0, 0}, {0, 0, 0}},
    {"right border opens one seq2 gap", "TTTTCA", "TTTTCGA", 0, 0, 6, 7, {{0, 0, 4}},
     0, 0, 1, 0, 1, 0, 1, {0, 0, 0}, {0, 0, 0}},
    // One mismatching column at seq1 position 4 and seq2 position 5.
    {"A/G is a transition", "CCCCA", "CCCCCG", 4, 5, 5, 6, {{4, 5, 1}}, 1, 0, 0, 0, 0, 0, 0, {0, 1, 0}, {0, 0, 1}},
    {"C/T is a transition", "CCCCC", "CCCCCT", 4, 5, 5, 6, {{4, 5, 1}}, 1, 0, 0, 0, 0, 0, 0, {0, 1, 0}, {0, 0, 1}},
    {"A/N is a transversion", "CCCCA", "CCCCCN", 4, 5, 5, 6, {{4, 5, 1}}, 0, 1, 0, 0, 0, 0, 0, {0, 1, 0}, {0, 0, 1}},
    {"A/C is a transversion", "CCCCA", "CCCCCC", 4, 5, 5, 6, {{4, 5, 1}}, 0, 1, 0, 0, 0, 0, 0, {0, 1, 0}, {0, 0, 1}},
    {"R/N differ by 2: a transition", "CCCCR", "CCCCCn", 4, 5, 5, 6, {{4, 5, 1}}, 1, 0, 0, 0, 0, 0, 0, {0, 1, 0},
     {0, 0, 1}},
    {"a/A is a match", "CCCCa", "CCCCCA", 4, 5, 5, 6, {{4, 5, 1}}, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}},
    {"U/T is a match", "CCCCU", "CCCCCT", 4, 5, 5, 6, {{4, 5, 1}}, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}},
    {"u/T is a match", "CCCCu", "CCCCCT", 4, 5, 5, 6, {{4, 5, 1}}, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}},
    {"N/N is a match", "CCCCN", "CCCCCN", 4, 5, 5, 6, {{4, 5, 1}}, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}},
    // A 2/2 gap piece of two mismatches (-8) beats any path with gaps; positions 5, 6 and 5, 6.
    {"mismatches inside a gap piece", "ACGTACCTACGT", "ACGTAAATACGT", 0, 0, 12, 12, {{0, 0, 5}, {7, 7, 5}},
     0, 2, 0, 0, 0, 0, 0, {1, 0, 1}, {1, 0, 1}},
};

void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }

class RealignStats : public RealignFixture, public ::testing::WithParamInterface<StatsCase> {};

TEST_P(RealignStats, CountsOfHandBuiltRecords) {
    const StatsCase& c = GetParam();
    const Seq s1 = codes(c.s1);
    const Seq s2 = codes(c.s2);
    record_ptr r = make_record(c.begin1, c.begin2, c.end1, c.end2, c.anchors);
    auto f = make_feature();
    alignment_SG_stats_MA(s1.data(), s2.data(), r.get(), f.get());
    EXPECT_EQ(r->ts, c.ts);
    EXPECT_EQ(r->tv, c.tv);
    EXPECT_EQ(r->gaps, c.gaps);
    EXPECT_EQ(r->base_insert1, c.base_insert1);
    EXPECT_EQ(r->base_insert2, c.base_insert2);
    EXPECT_EQ(r->num_insert1, c.num_insert1);
    EXPECT_EQ(r->num_insert2, c.num_insert2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r->mutations1[k], c.mutations1[k]) << k;
        EXPECT_EQ(r->mutations2[k], c.mutations2[k]) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RealignStats, ::testing::ValuesIn(kStatsCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

using RealignTrinucleotides = RealignFixture;

int sum(const int32_t* v, int n) { return std::accumulate(v, v + n, 0); }
int pair_sum(const feature& f) {
    int s = 0;
    for (int a = 0; a < 64; ++a) s += sum(f.tri_pair[a], 64);
    return s;
}

TEST_F(RealignTrinucleotides, MatchRunSpansPieceBordersAndCountsOnce) {
    // T T A C | G | T T T T: the gap piece of one letter on each side aligns G/G, so the match run
    // A C G crosses from the first tuple into the gap piece.
    const Seq s1 = codes("TTACGTTTT");
    const Seq s2 = s1;  // a copy: the same array would be a self comparison
    record_ptr r = make_record(0, 0, 9, 9, {{0, 0, 4}, {5, 5, 4}});
    auto f = make_feature();
    alignment_SG_stats_MA(s1.data(), s2.data(), r.get(), f.get());
    const int ACG = 0 * 16 + 1 * 4 + 2;
    EXPECT_EQ(f->tri_count_match[ACG], 1);
    EXPECT_EQ(sum(f->tri_count_match, 64), 7);  // TTA TAC ACG CGT GTT TTT TTT
    EXPECT_EQ(f->tri_count1[ACG], 1);
    EXPECT_EQ(f->tri_count2[ACG], 1);
    EXPECT_EQ(f->tri_count_match[63], 2);  // TTT
    EXPECT_EQ(f->tri_pair[ACG][ACG], 1);
    EXPECT_EQ(pair_sum(*f), 7);
}

TEST_F(RealignTrinucleotides, AaaCountsEverywhereButInThePairTable) {
    const Seq s1 = codes("AAAAC");
    const Seq s2 = s1;
    record_ptr r = make_record(0, 0, 5, 5, {{0, 0, 5}});
    auto f = make_feature();
    alignment_SG_stats_MA(s1.data(), s2.data(), r.get(), f.get());
    EXPECT_EQ(f->tri_count1[0], 2);
    EXPECT_EQ(f->tri_count2[0], 2);
    EXPECT_EQ(f->tri_count_match[0], 2);
    EXPECT_EQ(f->tri_pair[0][0], 0);
    EXPECT_EQ(f->tri_pair[1][1], 1);  // AAC
    EXPECT_EQ(pair_sum(*f), 1);
}

TEST_F(RealignTrinucleotides, MismatchBreaksOnlyTheMatchRun) {
    const Seq s1 = codes("ACGTA");
    const Seq s2 = codes("ACCTA");
    record_ptr r = make_record(0, 0, 5, 5, {{0, 0, 5}});
    auto f = make_feature();
    alignment_SG_stats_MA(s1.data(), s2.data(), r.get(), f.get());
    EXPECT_EQ(sum(f->tri_count_match, 64), 0);  // A C x T A: no three matches in a row
    EXPECT_EQ(f->tri_count1[6], 1);              // ACG
    EXPECT_EQ(f->tri_count1[27], 1);             // CGT
    EXPECT_EQ(f->tri_count1[44], 1);             // GTA
    EXPECT_EQ(f->tri_count2[5], 1);              // ACC
    EXPECT_EQ(f->tri_count2[23], 1);             // CCT
    EXPECT_EQ(f->tri_count2[28], 1);             // CTA
    EXPECT_EQ(f->tri_pair[6][5], 1);
    EXPECT_EQ(f->tri_pair[27][23], 1);
    EXPECT_EQ(f->tri_pair[44][28], 1);
    EXPECT_EQ(pair_sum(*f), 3);
}

TEST_F(RealignTrinucleotides, LettersOppositeGapsAreNotPushed) {
    // A C | - / T | G T: the seq2 letter opposite the gap stays out of the seq2 register.
    const Seq s1 = codes("ACGT");
    const Seq s2 = codes("ACTGT");
    record_ptr r = make_record(0, 0, 4, 5, {{0, 0, 2}, {2, 3, 2}});
    auto f = make_feature();
    alignment_SG_stats_MA(s1.data(), s2.data(), r.get(), f.get());
    EXPECT_EQ(r->gaps, 1);
    EXPECT_EQ(sum(f->tri_count_match, 64), 0);
    EXPECT_EQ(f->tri_count1[6], 1);
    EXPECT_EQ(f->tri_count1[27], 1);
    EXPECT_EQ(f->tri_count2[6], 1);
    EXPECT_EQ(f->tri_count2[27], 1);
    EXPECT_EQ(sum(f->tri_count2, 64), 2);
    EXPECT_EQ(f->tri_pair[6][6], 1);
    EXPECT_EQ(f->tri_pair[27][27], 1);
}

TEST_F(RealignTrinucleotides, RegistersStartEmptyForEveryRecord) {
    const Seq s1 = codes("ACGT");
    const Seq s2 = s1;
    record_ptr r = make_record(0, 0, 2, 2, {{0, 0, 2}});
    auto f = make_feature();
    alignment_SG_stats_MA(s1.data(), s2.data(), r.get(), f.get());
    alignment_SG_stats_MA(s1.data(), s2.data(), r.get(), f.get());
    EXPECT_EQ(sum(f->tri_count1, 64), 0);  // two letters each time: never a whole trinucleotide
}

// ---------------------------------------------------------------------------------------------
// Column order and tie rules of one piece.

// Matches 5, every mismatch -100: gaps then win over most mismatches.
void fill_harsh_table() {
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) gp_score_table[a][b] = fold_code(static_cast<uint8_t>(a)) == fold_code(static_cast<uint8_t>(b)) ? 5 : -100;
}

struct TieCase {
    const char* name;
    piece_kind kind;
    std::string s1, s2;  // the piece's letters
    std::vector<int32_t> codes;  // left to right
};

// Worked by hand from the recurrences (gap open -16, extend -4).
const TieCase kTieCases[] = {
    // G(1,1) = -20 by extension from either side; equal lengths prefer seq1: A/- is the column at
    // (1,1), the remaining C is opposite a gap next to the start.
    {"equal lengths extend seq1 first", piece_kind::between, "A", "C", {4, 5}},
    {"left piece traces from its left end", piece_kind::left_border, "A", "C", {5, 4}},
    // The longer side's extension wins the tie.
    {"longer seq2 extends seq2 first", piece_kind::between, "A", "CC", {3, 6, 6}},
    {"longer seq1 extends seq1 first", piece_kind::between, "CC", "A", {4, 5, 5}},
    {"left piece, longer seq2", piece_kind::left_border, "A", "CC", {6, 6, 3}},
    // G(2,3) = M(1,3) - 16 = M(2,2) - 16 = -31: the opening tie goes to seq2, the longer side.
    {"opening tie, longer seq2", piece_kind::between, "AT", "CTA", {3, 6, 2, 4}},
    {"opening tie, longer seq1", piece_kind::between, "CTA", "AT", {4, 5, 2, 3}},
    // G(2,2) = M(1,2) - 16 = M(2,1) - 16: equal lengths open on seq1.
    {"opening tie, equal lengths", piece_kind::between, "AT", "TA", {4, 2, 3}},
    {"right border follows the same rules", piece_kind::right_border, "AT", "CTA", {3, 6, 2, 4}},
    // The end cell (3, 2) is the outermost cell of its layer's seq1 arm, so its gap value ignores
    // M(3, 1) = -15 (C/C after two seq1 gaps) and is G(2, 2) - 4 = -32: five gap columns, not
    // G/-, A/-, C/C, -/T (-31).
    {"outermost cell ignores its previous-layer neighbour", piece_kind::between, "GAC", "CT", {4, 6, 5, 5, 5}},
};

void PrintTo(const TieCase& c, std::ostream* os) { *os << c.name; }

class RealignTies : public RealignFixture, public ::testing::WithParamInterface<TieCase> {};

TEST_P(RealignTies, ColumnCodesLeftToRight) {
    const TieCase& c = GetParam();
    fill_harsh_table();
    const Seq s1 = codes("GG" + c.s1 + "GG");
    const Seq s2 = codes("GG" + c.s2 + "GG");
    const int32_t l1 = static_cast<int32_t>(c.s1.size());
    const int32_t l2 = static_cast<int32_t>(c.s2.size());
    const bool left = c.kind == piece_kind::left_border;
    const auto cols =
        piece_columns(c.kind, s1.data(), left ? 2 + l1 : 2, l1, s2.data(), left ? 2 + l2 : 2, l2);
    EXPECT_EQ(codes_of(cols), c.codes);
    // Positions run left to right over exactly the piece's letters.
    int32_t p1 = 2, p2 = 2;
    for (const auto& col : cols) {
        if (move_is_pair(col.code) || move_is_seq1_gap(col.code)) {
            EXPECT_EQ(col.p1, p1++);
        }
        if (move_is_pair(col.code) || move_is_seq2_gap(col.code)) {
            EXPECT_EQ(col.p2, p2++);
        }
    }
    EXPECT_EQ(p1, 2 + l1);
    EXPECT_EQ(p2, 2 + l2);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealignTies, ::testing::ValuesIn(kTieCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

using RealignPiece = RealignFixture;

TEST_F(RealignPiece, EmptyAndNegativeLengthsGiveNoColumns) {
    const Seq s = codes("ACGTACGT");
    EXPECT_TRUE(piece_columns(piece_kind::between, s.data(), 4, 0, s.data(), 4, 0).empty());
    // Overlapping tuples would ask for a negative length: nothing is aligned, nothing is read.
    EXPECT_TRUE(piece_columns(piece_kind::between, s.data(), 4, -2, s.data(), 4, 3).empty());
}

TEST_F(RealignPiece, OneEmptySideGivesOneRunOpenedNextToTheStart) {
    const Seq s = codes("ACGTACGTACGT");
    EXPECT_EQ(codes_of(piece_columns(piece_kind::between, s.data(), 2, 0, s.data(), 2, 5)),
              (std::vector<int32_t>{4, 6, 6, 6, 6}));
    EXPECT_EQ(codes_of(piece_columns(piece_kind::between, s.data(), 2, 3, s.data(), 2, 0)),
              (std::vector<int32_t>{3, 5, 5}));
}

TEST_F(RealignPiece, LeftBorderReachingLayerZeroOpensNextToTheTuple) {
    // seq1[1..4] = "TTCT" against seq2[1] = "C", leftward from (5, 2). M(4, 1) = G(3, 0) - 4 = -28
    // ties G(4, 1) = -28 and wins: T/C at the far left, then the three seq1 letters opposite gaps
    // (-28 beats -31 for the path through C/C). The run's opening is its column next to the
    // tuple, the start cell of a left piece.
    const Seq s1 = codes("GTTCTT");
    const Seq s2 = codes("GCTT");
    const auto cols = piece_columns(piece_kind::left_border, s1.data(), 5, 4, s2.data(), 2, 1);
    EXPECT_EQ(codes_of(cols), (std::vector<int32_t>{2, 5, 5, 3}));
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[0].p1, 1);
    EXPECT_EQ(cols[0].p2, 1);
    EXPECT_EQ(cols[3].p1, 4);
}

TEST_F(RealignPiece, SelfComparisonNeverPairsAPositionWithItself) {
    // seq1 and seq2 are the same array; the piece's offset -2 diagonal pairs each position with
    // itself, and the end cell lies on it.
    const Seq s = codes("ACGTACGTACGTACGTACGT");
    const auto cols = piece_columns(piece_kind::between, s.data(), 10, 4, s.data(), 8, 6);
    int32_t n1 = 0, n2 = 0;
    for (const auto& c : cols) {
        if (move_is_pair(c.code)) {
            EXPECT_NE(c.p1, c.p2);
        }
        n1 += move_is_pair(c.code) || move_is_seq1_gap(c.code);
        n2 += move_is_pair(c.code) || move_is_seq2_gap(c.code);
    }
    EXPECT_EQ(n1, 4);
    EXPECT_EQ(n2, 6);
}

TEST_F(RealignPiece, BorderEndCellBeyondTheBandStillYieldsEveryLetter) {
    // The extensions never report such an end cell; a record that brings one still aligns fully.
    gv_delta = 0;
    const Seq s1 = codes("ACGTTTTTTTT");
    const Seq s2 = codes("ACGT");
    const auto cols = piece_columns(piece_kind::right_border, s1.data(), 0, 11, s2.data(), 0, 4);
    int32_t n1 = 0, n2 = 0;
    for (const auto& c : cols) {
        n1 += move_is_pair(c.code) || move_is_seq1_gap(c.code);
        n2 += move_is_pair(c.code) || move_is_seq2_gap(c.code);
    }
    EXPECT_EQ(n1, 11);
    EXPECT_EQ(n2, 4);
}

// ---------------------------------------------------------------------------------------------
// Random pieces against an independent full-matrix computation of the same recurrences.

constexpr int64_t kMI = MINUS_INFINITY;

struct band {
    int64_t lo, hi;
};

// Best end value over the cells (i, j) of the whole rectangle, cell by cell in row order, with the
// band, the borders and the rule that the outermost cell of a layer's arm takes its gap value only
// from its neighbour toward the corner.
int64_t reference_optimum(bool leftward, const uint8_t* s1, int32_t pos1, int32_t len1, const uint8_t* s2,
                          int32_t pos2, int32_t len2, band b) {
    const int64_t open = gv_gap_open, ext = gv_gap_extend;
    std::vector<std::vector<int64_t>> M(len1 + 1, std::vector<int64_t>(len2 + 1, kMI));
    std::vector<std::vector<int64_t>> G = M;
    auto in_band = [&](int32_t i, int32_t j) { return i - j >= b.lo && i - j <= b.hi; };
    M[0][0] = 0;
    for (int32_t i = 1; i <= len1; ++i)
        if (in_band(i, 0)) G[i][0] = open + (i - 1) * ext;
    for (int32_t j = 1; j <= len2; ++j)
        if (in_band(0, j)) G[0][j] = open + (j - 1) * ext;
    for (int32_t i = 1; i <= len1; ++i)
        for (int32_t j = 1; j <= len2; ++j) {
            if (!in_band(i, j)) continue;
            const uint8_t* a = leftward ? s1 + pos1 - i : s1 + pos1 + i - 1;
            const uint8_t* c = leftward ? s2 + pos2 - j : s2 + pos2 + j - 1;
            M[i][j] = a == c ? kMI : std::max(M[i - 1][j - 1], G[i - 1][j - 1]) + gp_score_table[*a][*c];
            const int64_t d = i - j;
            bool use1 = in_band(i - 1, j);  // seq1 letter opposite a gap, from (i - 1, j)
            bool use2 = in_band(i, j - 1);  // seq2 letter opposite a gap, from (i, j - 1)
            if (d > 0 && d == std::min<int64_t>(b.hi, len1 - j)) use2 = false;
            if (d < 0 && d == std::max<int64_t>(b.lo, i - len2)) use1 = false;
            int64_t g = kMI * 4;
            if (use1) g = std::max({g, M[i - 1][j] + open, G[i - 1][j] + ext});
            if (use2) g = std::max({g, M[i][j - 1] + open, G[i][j - 1] + ext});
            G[i][j] = g;
        }
    return std::max(M[len1][len2], G[len1][len2]);
}

// Score of the columns under the affine single-gap-state model, walked from the start cell; also
// checks that the path stays inside the band.
int64_t path_score(bool leftward, const Seq& s1, const Seq& s2, const std::vector<column_record>& cols, band b,
                   int32_t* letters1, int32_t* letters2) {
    std::vector<column_record> walk = cols;
    if (leftward) std::reverse(walk.begin(), walk.end());
    int64_t score = 0;
    bool in_gap = false;
    int32_t i = 0, j = 0;
    for (const auto& c : walk) {
        if (move_is_pair(c.code)) {
            score += gp_score_table[s1[c.p1]][s2[c.p2]];
            in_gap = false;
            ++i;
            ++j;
        } else {
            score += in_gap ? gv_gap_extend : gv_gap_open;
            in_gap = true;
            if (move_is_seq1_gap(c.code))
                ++i;
            else
                ++j;
        }
        EXPECT_TRUE(i - j >= b.lo && i - j <= b.hi) << "path leaves the band at " << i << "," << j;
    }
    *letters1 = i;
    *letters2 = j;
    return score;
}

TEST_F(RealignPiece, RandomPiecesFollowAnOptimalPathThroughTheBand) {
    std::mt19937 rng(20240611);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int trial = 0; trial < 400; ++trial) {
        gv_delta = uni(0, 4);
        const int64_t reach = gv_delta + 1;
        const piece_kind kind = static_cast<piece_kind>(uni(0, 2));
        const bool leftward = kind == piece_kind::left_border;
        int32_t len1 = uni(kind == piece_kind::between ? 0 : 1, 14);
        int32_t len2 = uni(kind == piece_kind::between ? 0 : 1, 14);
        if (kind != piece_kind::between) {
            // A border's end cell comes from an extension within the band of its start diagonal.
            if (len2 > len1 + reach) len2 = static_cast<int32_t>(len1 + reach);
            if (len1 > len2 + reach) len1 = static_cast<int32_t>(len2 + reach);
        }
        // Mostly related letters over a small alphabet (with lower case and U), so that real
        // alignments with ties occur; a few ambiguity codes.
        Seq s1(40), s2(40);
        for (auto& x : s1) x = static_cast<uint8_t>(uni(0, 9) == 0 ? uni(0, 31) : uni(0, 3));
        for (size_t k = 0; k < s2.size(); ++k)
            s2[k] = uni(0, 2) == 0 ? static_cast<uint8_t>(uni(0, 3)) : s1[(k + 40 - uni(0, 1)) % 40];
        const bool self = uni(0, 4) == 0;
        const Seq& t2 = self ? s1 : s2;
        const int32_t pos1 = leftward ? uni(len1, 40) : uni(0, 40 - len1);
        const int32_t pos2 = leftward ? uni(len2, 40) : uni(0, 40 - len2);
        band b;
        const int64_t shift = int64_t{len1} - len2;
        if (kind == piece_kind::between)
            b = {-reach + std::min<int64_t>(0, shift), reach + std::max<int64_t>(0, shift)};
        else
            b = {-reach, reach};
        const auto cols = piece_columns(kind, s1.data(), pos1, len1, t2.data(), pos2, len2);
        int32_t n1 = 0, n2 = 0;
        const int64_t got = path_score(leftward, s1, t2, cols, b, &n1, &n2);
        ASSERT_EQ(n1, len1) << "trial " << trial;
        ASSERT_EQ(n2, len2) << "trial " << trial;
        if (len1 > 0 && len2 > 0) {
            const int64_t best = reference_optimum(leftward, s1.data(), pos1, len1, t2.data(), pos2, len2, b);
            if (best > kMI / 2) {
                ASSERT_EQ(got, best) << "trial " << trial;
            }
        }
        // Positions run left to right, each letter once.
        int32_t p1 = leftward ? pos1 - len1 : pos1, p2 = leftward ? pos2 - len2 : pos2;
        for (const auto& c : cols) {
            if (move_is_pair(c.code) || move_is_seq1_gap(c.code)) {
                ASSERT_EQ(c.p1, p1++);
            }
            if (move_is_pair(c.code) || move_is_seq2_gap(c.code)) {
                ASSERT_EQ(c.p2, p2++);
            }
            if (self && move_is_pair(c.code)) {
                ASSERT_NE(c.p1, c.p2);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Inconsistent tables (through the test hook): the warnings, and every letter still accounted for.

struct corruption {
    int warning;  // 1, 2 or 3
    piece_kind kind;
};
corruption g_corrupt{0, piece_kind::between};

void corrupt_piece(realign_piece_view& v) {
    if (v.kind != g_corrupt.kind) return;
    const int32_t row = std::min(v.len1, v.len2);
    const int32_t col = v.len1 - v.len2 - v.band_lo;
    if (v.stage == 1 && g_corrupt.warning == 1) {
        (*v.match)[row][col] = 1000;  // no predecessor gives this value
        (*v.gap)[row][col] = 0;
    } else if (v.stage == 1 && g_corrupt.warning == 2) {
        (*v.match)[row][col] = -100000;
        (*v.gap)[row][col] = 1000;
    } else if (v.stage == 2 && g_corrupt.warning == 3) {
        v.bk[v.bk_first] = 9;
    }
}

enum class family { stats, display, psl };

struct WarningCase {
    family fam;
    piece_kind kind;
    int warning;
    const char* text;
};

const WarningCase kWarningCases[] = {
    {family::stats, piece_kind::left_border, 1, "left_alignment_SG_stats_Border() 1"},
    {family::stats, piece_kind::left_border, 2, "left_alignment_SG_stats_Border() 2"},
    {family::stats, piece_kind::between, 1, "alignment_SG_stats_Border_noflush() 1"},
    {family::stats, piece_kind::between, 2, "alignment_SG_stats_Border_noflush() 2"},
    {family::stats, piece_kind::between, 3, "alignment_SG_stats_Border_noflush() 3"},
    {family::stats, piece_kind::right_border, 1, "right_alignment_SG_stats_Border() 1"},
    {family::stats, piece_kind::right_border, 2, "right_alignment_SG_stats_Border() 2"},
    {family::stats, piece_kind::right_border, 3, "right_alignment_SG_stats_Border() 3"},
    {family::display, piece_kind::left_border, 1, "display_left_alignment_SG_Border_noflush() 1"},
    {family::display, piece_kind::left_border, 2, "display_left_alignment_SG_Border_noflush() 2"},
    {family::display, piece_kind::between, 1, "display_alignment_SG_Border_noflush() 1"},
    {family::display, piece_kind::between, 2, "display_alignment_SG_Border_noflush() 2"},
    {family::display, piece_kind::between, 3, "display_alignment_SG_Border_noflush() 3"},
    {family::display, piece_kind::right_border, 1, "display_right_alignment_SG_Border_noflush() 1"},
    {family::display, piece_kind::right_border, 2, "display_right_alignment_SG_Border_noflush() 2"},
    {family::display, piece_kind::right_border, 3, "display_right_alignment_SG_Border_noflush() 3"},
    {family::psl, piece_kind::left_border, 1, "left_alignment_SG_PSL_Border() 1"},
    {family::psl, piece_kind::left_border, 2, "left_alignment_SG_PSL_Border() 2"},
    {family::psl, piece_kind::between, 1, "alignment_SG_PSL_Border_noflush() 1"},
    {family::psl, piece_kind::between, 2, "alignment_SG_PSL_Border_noflush() 2"},
    {family::psl, piece_kind::between, 3, "alignment_SG_PSL_Border_noflush() 3"},
    {family::psl, piece_kind::right_border, 1, "right_alignment_SG_PSL_Border() 1"},
    {family::psl, piece_kind::right_border, 2, "right_alignment_SG_PSL_Border() 2"},
    {family::psl, piece_kind::right_border, 3, "right_alignment_SG_PSL_Border() 3"},
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.text; }

class RealignWarnings : public RealignFixture, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(RealignWarnings, WarnAndStillConsumeEveryLetter) {
    const WarningCase& c = GetParam();
    // Record: left border "ACG"/"ACTG", tuple of 4, gap piece "ACG"/"ACTG", tuple of 4, right
    // border "ACG"/"ACTG".
    const Seq s1 = codes("ACG" "TTTT" "ACG" "TTTT" "ACG");
    const Seq s2 = codes("ACTG" "TTTT" "ACTG" "TTTT" "ACTG");
    record_ptr r = make_record(0, 0, 17, 20, {{3, 4, 4}, {10, 12, 4}});
    g_corrupt = {c.warning, c.kind};
    realign_test_hook = corrupt_piece;

    testing::internal::CaptureStderr();
    std::string out;
    if (c.fam == family::stats) {
        auto f = make_feature();
        alignment_SG_stats_MA(s1.data(), s2.data(), r.get(), f.get());
        // columns = len1 + base_insert2 = len2 + base_insert1
        EXPECT_EQ(r->base_insert2 - r->base_insert1, 20 - 17);
        EXPECT_EQ(r->gaps, r->base_insert1 + r->base_insert2);
        if (c.warning != 3) {
            // The corrupted piece is abandoned at its end cell: its 7 letters all face gaps, as
            // one seq1 run and one seq2 run; the two other pieces each open one seq2 gap.
            EXPECT_EQ(r->base_insert1, 3);
            EXPECT_EQ(r->base_insert2, 4 + 1 + 1);
            EXPECT_EQ(r->num_insert1, 1);
            EXPECT_EQ(r->num_insert2, 3);
        }
    } else if (c.fam == family::display) {
        out = capture_results([&] { display_alignment_SG_MA(s1.data(), s2.data(), r.get(), nullptr); });
    } else {
        out = capture_results([&] {
            alignment_SG_PSL_MA(s1.data(), s2.data(), 0, r.get(), 3);
        });
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("* Warning : \"") + c.text + "\" \n");

    if (c.fam == family::display) {
        // Letter lines hold exactly the record's letters, in order.
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(out.substr(start, nl - start));
        ASSERT_EQ(lines.size(), 6u);
        std::string l1 = lines[1], l2 = lines[3];
        l1.erase(std::remove(l1.begin(), l1.end(), '-'), l1.end());
        l2.erase(std::remove(l2.begin(), l2.end(), '-'), l2.end());
        EXPECT_EQ(l1, letters(s1, 0, 17));
        EXPECT_EQ(l2, letters(s2, 0, 20));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RealignWarnings, ::testing::ValuesIn(kWarningCases), [](const auto& info) {
    std::string n = info.param.text;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

}  // namespace

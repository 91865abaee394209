// Substitution score table: the build from four costs, the build from sixteen values with the
// running maximum cost, U following T, and the composition adjustment.
#include <climits>
#include <vector>

#include "stats_test_util.h"

namespace {

using namespace stats_test;

std::vector<int32_t> Snapshot() {
    std::vector<int32_t> v;
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 32; ++y) v.push_back(gp_score_table[x][y]);
    return v;
}

// U and u score exactly as T and t, as rows and as columns.
void ExpectUFollowsT() {
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(gp_score_table[Code('U')][i], gp_score_table[Code('T')][i]) << "column " << i;
        EXPECT_EQ(gp_score_table[Code('u')][i], gp_score_table[Code('t')][i]) << "column " << i;
        EXPECT_EQ(gp_score_table[i][Code('U')], gp_score_table[i][Code('T')]) << "row " << i;
        EXPECT_EQ(gp_score_table[i][Code('u')], gp_score_table[i][Code('t')]) << "row " << i;
    }
}

using StatsScoreTable = StatsTest;

TEST_F(StatsScoreTable, DefaultCosts) {
    struct Row {
        char x, y;
        int32_t score;
    } rows[] = {
        {'A', 'A', 5},  {'A', 'G', -3}, {'A', 'C', -4}, {'A', 'N', -4}, {'N', 'N', -4}, {'U', 'T', 5},
        {'a', 'A', 5},  {'T', 'U', 5},  {'U', 'U', 5},  {'u', 'U', 5},  {'u', 'A', -4}, {'U', 'C', -3},
        {'C', 'T', -3}, {'G', 'T', -4}, {'R', 'R', 5},  {'R', 'A', -3}, {'R', 'G', -3}, {'R', 'C', -4},
        {'R', 'Y', -4}, {'Y', 'Y', 5},  {'Y', 'T', -3}, {'y', 'c', -3}, {'Y', 'a', -4}, {'r', 'g', -3},
        {'K', 'A', -4}, {'A', 'b', -4}, {'g', 'G', 5},  {'t', 'a', -4}, {'c', 'C', 5},
    };
    for (const Row& r : rows) EXPECT_EQ(Score(r.x, r.y), r.score) << r.x << "/" << r.y;
    EXPECT_EQ(gv_max_cost, 5);
    EXPECT_EQ(gv_full_matrix, 0);
    ExpectUFollowsT();
}

TEST_F(StatsScoreTable, RebuildKeepsTheLargestCostEverWritten) {
    // -M 0 style: the table follows the new costs, the maximum stays 5 from the default build.
    gv_costs[0] = 1;
    gv_costs[1] = -3;
    gv_costs[2] = -2;
    gv_costs[3] = -3;
    CreateScoreTable();
    EXPECT_EQ(Score('A', 'A'), 1);
    EXPECT_EQ(Score('A', 'C'), -3);
    EXPECT_EQ(Score('A', 'G'), -2);
    EXPECT_EQ(Score('A', 'N'), -3);
    EXPECT_EQ(Score('t', 'U'), 1);
    EXPECT_EQ(gv_max_cost, 5);

    // A larger "other" cost raises it (ambiguity entries count), a later build does not lower it.
    gv_costs[3] = -11;
    CreateScoreTable();
    EXPECT_EQ(Score('N', 'A'), -11);
    EXPECT_EQ(gv_max_cost, 11);
    gv_costs[3] = -1;
    CreateScoreTable();
    EXPECT_EQ(gv_max_cost, 11);
}

TEST_F(StatsScoreTable, ExtremeCostKeepsMaximumInRange) {
    gv_costs[3] = INT32_MIN;
    CreateScoreTable();
    EXPECT_EQ(Score('N', 'N'), INT32_MIN);
    EXPECT_EQ(gv_max_cost, INT32_MAX);
    const int32_t values[16] = {5, -4, -3, -4, -4, 5, -4, -3, -3, -4, 5, -4, -4, -3, -4, 5};
    CreateFullScoreTable(values);
    EXPECT_EQ(Score('N', 'A'), -INT32_MAX);
}

TEST_F(StatsScoreTable, SixteenValuesUnscoredEntriesFollowTheRunningMaximum) {
    for (int32_t big : {9, -9}) {
        ResetSettings();
        const int32_t values[16] = {5, -4, -3, -4, -4, 5, -4, -3, -3, -4, 5, -4, -4, -3, -4, big};
        CreateFullScoreTable(values);
        EXPECT_EQ(gv_full_matrix, 1);
        EXPECT_EQ(gv_max_cost, 9);
        EXPECT_EQ(Score('T', 'T'), big);
        for (int x = 0; x < 32; ++x) {
            for (int y = 0; y < 32; ++y) {
                const bool row_scored = (x & 15) <= 5 || (x & 15) == 7;
                const bool col_scored = (y & 15) <= 5 || (y & 15) == 7;
                if (row_scored && col_scored) continue;
                // Rows before T are filled while the maximum is still 5 from the default build.
                const int32_t want = (x < 3) ? -5 : -9;
                EXPECT_EQ(gp_score_table[x][y], want) << "big " << big << " at " << x << "," << y;
            }
        }
        ExpectUFollowsT();
    }
}

TEST_F(StatsScoreTable, SixteenValuesFoldAmbiguityAndCase) {
    int32_t values[16];
    for (int i = 0; i < 16; ++i) values[i] = 10 * (i / 4) + (i % 4) - 20;  // all distinct, row-major
    CreateFullScoreTable(values);
    auto v = [&values](int r, int c) { return values[4 * r + c]; };
    struct Row {
        char x, y;
        int r, c;
    } rows[] = {
        {'R', 'G', 0, 2}, {'Y', 'T', 1, 3}, {'A', 'C', 0, 1}, {'C', 'A', 1, 0}, {'r', 'y', 0, 1}, {'g', 'Y', 2, 1},
        {'t', 'a', 3, 0}, {'U', 'G', 3, 2}, {'c', 'u', 1, 3}, {'R', 'R', 0, 0}, {'y', 'Y', 1, 1}, {'T', 'T', 3, 3},
    };
    for (const Row& r : rows) EXPECT_EQ(Score(r.x, r.y), v(r.r, r.c)) << r.x << "/" << r.y;
    ExpectUFollowsT();
}

TEST_F(StatsScoreTable, UniformCompositionLeavesTheDefaultTable) {
    const std::vector<int32_t> before = Snapshot();
    EXPECT_EQ(AdjustScoreTableToComposition(UniformPairs()), 0);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(StatsScoreTable, GcBiasAdjustsTheFourBlocks) {
    const double gc[4] = {0.05, 0.45, 0.45, 0.05};
    const std::vector<int32_t> before = Snapshot();
    EXPECT_EQ(AdjustScoreTableToComposition(Pairs(gc, gc)), 1);
    // Worked by hand: A/A has P = 0.0025, factor |ln 0.0125 / ln(1/16)| = 1.5805, 5 x 1.5805 + 0.5
    // = 8.40 -> 8; C/C has P = 0.2025, factor 0.5586 -> 3.29 -> 3; C/G: factor 1.7902,
    // -4 x 1.7902 - 0.5 = -7.66 -> -7; A/C and A/T: factor 0.8092 -> -3.74 -> -3; A/G and C/T:
    // -3 x 0.8092 - 0.5 = -2.93 -> -2.
    const int32_t want[4][4] = {{8, -3, -2, -3}, {-3, 3, -7, -2}, {-2, -7, 3, -3}, {-3, -2, -3, 8}};
    for (int rb : {0, 16})
        for (int cb : {0, 16})
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(gp_score_table[rb + j][cb + k], want[j][k]) << rb + j << "," << cb + k;
    ExpectUFollowsT();
    EXPECT_EQ(Score('U', 'U'), 8);
    EXPECT_EQ(Score('u', 'C'), -2);
    // R, Y and the ambiguity letters keep their values; the maximum cost is not touched.
    EXPECT_EQ(Score('R', 'R'), 5);
    EXPECT_EQ(Score('R', 'A'), -3);
    EXPECT_EQ(Score('Y', 'c'), -3);
    EXPECT_EQ(Score('N', 'C'), -4);
    EXPECT_EQ(Score('C', 'N'), -4);
    EXPECT_EQ(gv_max_cost, 5);
    EXPECT_NE(Snapshot(), before);
}

TEST_F(StatsScoreTable, OnlyTheChangedCountsAsChange) {
    // A pair table that moves only the A/A factor far enough to change that entry.
    direct_table<double> P = UniformPairs();
    P[0][0] = 0.001;  // factor |ln 0.011 / ln(1/16)| = 1.63 -> 5 x 1.63 + 0.5 = 8.6 -> 8
    EXPECT_EQ(AdjustScoreTableToComposition(P), 1);
    EXPECT_EQ(Score('A', 'A'), 8);
    EXPECT_EQ(Score('a', 'a'), 8);
    EXPECT_EQ(Score('A', 'C'), -4);
}

TEST_F(StatsScoreTable, AlmostCertainPairSaturates) {
    // A pair of probability near 0.99 makes ln(0.01 + P) vanish: the off-diagonal factor is huge.
    const double all_a[4] = {1.0, 0.0, 0.0, 0.0};
    const double mostly_c[4] = {0.0, 0.99, 0.01, 0.0};
    EXPECT_EQ(AdjustScoreTableToComposition(Pairs(all_a, mostly_c)), 1);
    EXPECT_EQ(Score('A', 'C'), INT32_MIN);
    EXPECT_EQ(Score('a', 'c'), INT32_MIN);

    // A zero entry stays zero.
    ResetSettings();
    gv_costs[1] = 0;
    CreateScoreTable();
    AdjustScoreTableToComposition(Pairs(all_a, mostly_c));
    EXPECT_EQ(Score('A', 'C'), 0);
}

}  // namespace

// Karlin-Altschul parameters: frequencies, pair probabilities, lambda and K (checked against an
// independent computation), their failure texts, and the threshold, E-value and bit score.
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "stats_test_util.h"

namespace {

using namespace stats_test;

const std::string kLambdaError =
    "* Error : \"Lambda value cannot be computed\\n\" \" Most common reason is a strong AT/GC sequence bias "
    "...\\n\" \" Please fix it with the -L option, or change the scoring system with the -C parameter\\n\" \" "
    "Example : -C 5,-4\\n\" \n";
const std::string kKTooLarge =
    "* Error : \"compute K is not possible, because the scores given (-C parameter) are too large\\n\" \n";
const std::string kExponent = "* Error : \"compute K,  exponent is too large\\n\" \n";

// ---- An independent derivation of lambda and K from the A, C, G, T block ------------------

// The scores with their probabilities, equal scores pooled.
std::map<int, double> ScoreDistribution(const direct_table<double>& P) {
    std::map<int, double> d;
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) d[gp_score_table[j][k]] += P[j][k];
    return d;
}

// Root of sum p e^(lambda s) = 1 by Newton's method from the right, where the convex function
// is above 1 and the iteration falls monotonically onto the positive root.
double ReferenceLambda(const direct_table<double>& P) {
    const std::map<int, double> d = ScoreDistribution(P);
    auto g = [&d](double x) {
        double v = -1.0;
        for (const auto& [s, p] : d) v += p * std::exp(x * s);
        return v;
    };
    double x = 1.0;
    while (g(x) <= 0.0) x += 1.0;
    for (int it = 0; it < 200; ++it) {
        double dg = 0.0;
        for (const auto& [s, p] : d) dg += p * s * std::exp(x * s);
        const double next = x - g(x) / dg;
        if (std::fabs(next - x) < 1e-15) return next;
        x = next;
    }
    return x;
}

// K = exp(-2 sigma) / H x lambda / (1 - e^-lambda), H = lambda x E[s e^(lambda s)],
// sigma = sum over k = 1..19 of (1/k) (Pr[S_k >= 0] + E[e^(lambda S_k); S_k < 0]),
// S_k the sum of k independent scores, its law kept as a sparse map.
double ReferenceK(const direct_table<double>& P, double lambda) {
    const std::map<int, double> step = ScoreDistribution(P);
    std::map<long, double> walk{{0, 1.0}};
    double sigma = 0.0;
    for (int k = 1; k <= 19; ++k) {
        std::map<long, double> next;
        for (const auto& [w, pw] : walk)
            for (const auto& [s, ps] : step) next[w + s] += pw * ps;
        walk.swap(next);
        double term = 0.0;
        for (const auto& [w, pw] : walk) term += w >= 0 ? pw : pw * std::exp(lambda * w);
        sigma += term / k;
    }
    double mean_tilted = 0.0;
    for (const auto& [s, p] : step) mean_tilted += p * s * std::exp(lambda * s);
    return std::exp(-2.0 * sigma) / (lambda * mean_tilted) * lambda / (1.0 - std::exp(-lambda));
}

using StatsKarlin = StatsTest;

TEST_F(StatsKarlin, FrequenciesAndPairs) {
    int32_t counts[2][4] = {{1, 2, 3, 4}, {0, 0, 0, 0}};
    direct_table<double> freq = computeFrequencies(counts);
    const double want0[4] = {0.1, 0.2, 0.3, 0.4};
    for (int c = 0; c < 4; ++c) {
        EXPECT_DOUBLE_EQ(freq[0][c], want0[c]);
        // No A, C, G or T at all: counts become 1 each, frequencies uniform.
        EXPECT_EQ(counts[1][c], 1);
        EXPECT_EQ(freq[1][c], 0.25);
    }
    EXPECT_EQ(counts[0][3], 4);
    EXPECT_EQ((freq[1][1] + freq[1][2]) * 100, 50.0);  // GC content of the empty side
    direct_table<double> P = computePairProbabilities(freq);
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(P[j][k], want0[j] * 0.25);
}

TEST_F(StatsKarlin, LargeCountsDoNotOverflow) {
    int32_t counts[2][4] = {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MAX, 0, 0, INT32_MAX}};
    direct_table<double> freq = computeFrequencies(counts);
    EXPECT_EQ(freq[0][2], 0.25);
    EXPECT_EQ(freq[1][0], 0.5);
    EXPECT_EQ(freq[1][1], 0.0);
}

TEST_F(StatsKarlin, DefaultScoresUniformComposition) {
    const direct_table<double> P = UniformPairs();
    const double lambda = computeLambda(P);
    EXPECT_GT(lambda, 0.0);
    EXPECT_LE(lambda, 1.0);
    const double ref_lambda = ReferenceLambda(P);
    EXPECT_NEAR(lambda, ref_lambda, 2e-9);
    const double K = computeK(P, ref_lambda);
    EXPECT_NEAR(K, ReferenceK(P, ref_lambda), 1e-12 * K);
    EXPECT_GT(K, 0.0);
    EXPECT_LT(K, 1.0);
    std::printf("default table, uniform composition: lambda = %.12f, K = %.12f\n", lambda, computeK(P, lambda));
}

TEST_F(StatsKarlin, AgreesWithTheReferenceAcrossTablesAndCompositions) {
    struct Case {
        const char* name;
        int32_t values[16];  // A, C, G, T rows; a leading 0 match means: keep the default table
        double query[4];
        double subject[4];
    } cases[] = {
        {"default GC-rich", {0}, {0.1, 0.4, 0.4, 0.1}, {0.1, 0.4, 0.4, 0.1}},
        {"default AT-rich query", {0}, {0.35, 0.15, 0.15, 0.35}, {0.25, 0.25, 0.25, 0.25}},
        {"default, no T in subject", {0}, {0.25, 0.25, 0.25, 0.25}, {0.4, 0.3, 0.3, 0.0}},
        {"1/-3 table", {1, -3, -2, -3, -3, 1, -3, -2, -2, -3, 1, -3, -3, -2, -3, 1},
         {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}},
        {"asymmetric table", {4, -5, -2, -6, -3, 7, -4, -1, -2, -5, 3, -6, -7, -2, -3, 6},
         {0.3, 0.2, 0.2, 0.3}, {0.2, 0.3, 0.3, 0.2}},
    };
    for (const Case& c : cases) {
        ResetSettings();
        if (c.values[0] != 0) CreateFullScoreTable(c.values);
        const direct_table<double> P = Pairs(c.query, c.subject);
        const double lambda = computeLambda(P);
        const double ref_lambda = ReferenceLambda(P);
        EXPECT_NEAR(lambda, ref_lambda, 2e-9) << c.name;
        const double K = computeK(P, ref_lambda);
        EXPECT_NEAR(K, ReferenceK(P, ref_lambda), 1e-12 * K) << c.name;
        EXPECT_GT(K, 0.0) << c.name;
    }
}

TEST_F(StatsKarlin, LambdaRefusals) {
    struct Case {
        const char* name;
        int32_t values[16];
        double query[4];
        double subject[4];
    } cases[] = {
        // (4 x 5 + 12 x (-1)) / 16 > 0, as -C 5,-1 gives on equal composition.
        {"positive expected score", {5, -1, -1, -1, -1, 5, -1, -1, -1, -1, 5, -1, -1, -1, -1, 5},
         {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}},
        {"zero expected score", {3, -1, -1, -1, -1, 3, -1, -1, -1, -1, 3, -1, -1, -1, -1, 3},
         {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}},
        // Every score negative: f only falls, the bracketing doubles to infinity.
        {"no positive score", {-1, -4, -3, -4, -4, -1, -4, -3, -3, -4, -1, -4, -4, -3, -4, -1},
         {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}},
        // A zero score and negative ones: f tends to P(0) < 1.
        {"zero and negative scores", {0, -4, -3, -4, -4, 0, -4, -3, -3, -4, 0, -4, -4, -3, -4, 0},
         {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}},
        // Positive scores exist but never occur: all-A query against an all-C subject.
        {"positive scores never occur", {5, -4, -3, -4, -4, 5, -4, -3, -3, -4, 5, -4, -4, -3, -4, 5},
         {1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        ResetSettings();
        CreateFullScoreTable(c.values);
        const direct_table<double> P = Pairs(c.query, c.subject);
        const auto t0 = std::chrono::steady_clock::now();
        const Outcome o = Capture([&] { computeLambda(P); });
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << c.name;
        EXPECT_TRUE(o.exited) << c.name;
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_EQ(o.err, kLambdaError) << c.name;
    }
}

TEST_F(StatsKarlin, LambdaWithRarePositiveScore) {
    // A match probability near the smallest a frequency product can give: lambda is large but
    // the bracketing and the bisection both end.
    const double q[4] = {1e-9, 1.0 - 1e-9, 0.0, 0.0};
    const double s[4] = {1e-9, 0.0, 1.0 - 1e-9, 0.0};
    const direct_table<double> P = Pairs(q, s);
    const double lambda = computeLambda(P);
    EXPECT_NEAR(lambda, ReferenceLambda(P), 1e-8);
    EXPECT_GT(lambda, 8.0);
}

TEST_F(StatsKarlin, KArrayLengthLimit) {
    const direct_table<double> P = UniformPairs();
    // The largest score of the default table is 5: a transversion of -209709 gives a range of
    // 209714 (20 x 209714 + 21 = 4194301 entries), one more exceeds 4194304.
    gp_score_table[0][1] = -209709;
    Outcome ok = Capture([&] {
        const double K = computeK(P, computeLambda(P));
        EXPECT_GT(K, 0.0);
        EXPECT_TRUE(std::isfinite(K));
    });
    EXPECT_FALSE(ok.exited) << ok.err;
    EXPECT_EQ(ok.err, "");

    gp_score_table[0][1] = -209710;
    Outcome refused = Capture([&] { computeK(P, 0.01); });
    EXPECT_TRUE(refused.exited);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, kKTooLarge);

    // The range counts from the smallest score as well, and cannot wrap.
    ResetSettings();
    gp_score_table[1][2] = INT32_MIN;
    gp_score_table[2][1] = INT32_MAX;
    refused = Capture([&] { computeK(P, 0.01); });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, kKTooLarge);
}

TEST_F(StatsKarlin, KExponentCheck) {
    // The factors exp(lambda x (i - o)) with o = 80 for the default table exceed 1e17 only for
    // lambda below -ln(1e17) / 80 = -0.489.
    const direct_table<double> P = UniformPairs();
    Outcome o = Capture([&] { computeK(P, -0.5); });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, kExponent);
    o = Capture([&] { computeK(P, -0.48); });
    EXPECT_FALSE(o.exited);
    EXPECT_EQ(o.err, "");
}

TEST_F(StatsKarlin, ScoreThreshold) {
    struct Case {
        double K, lambda;
        int32_t q, s;
        double evalue;
        int32_t want;
    } cases[] = {
        // floor(5 x (ln(1000 x 0.1 x 1000) - ln 10)) = floor(5 x ln 1e4) = floor(46.05)
        {0.1, 0.2, 1000, 1000, 10.0, 46},
        // A tiny search space and a large limit: floor(5 x (ln 0.1 - ln 1e10)) = floor(-126.6)
        {0.1, 0.2, 1, 1, 1e10, -127},
        // An empty search space saturates instead of converting minus infinity.
        {0.1, 0.2, 0, 1000, 10.0, INT32_MIN},
        {0.1, 1e-9, INT32_MAX, INT32_MAX, 1e-100, INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(computeScoreThreshold(c.K, c.lambda, c.q, c.s, c.evalue), c.want)
            << c.K << " " << c.lambda << " " << c.q << " " << c.s << " " << c.evalue;
}

TEST_F(StatsKarlin, EvalueAndBitScore) {
    // 1000 x 0.1 x 1000 x e^(-0.2 x 46) = 1e5 x 1.0103940e-4
    EXPECT_NEAR(computeEvalue(0.1, 0.2, 1000, 1000, 46), 10.10394, 1e-5);
    // Lengths are converted before multiplying: no 32-bit product.
    EXPECT_NEAR(computeEvalue(1.0, 1.0, 100000, 100000, 0), 1e10, 1e-3);
    // floor() puts the limit between the E-values of the threshold and of the next score.
    const int32_t t = computeScoreThreshold(0.173, 0.192, 123456, 7654321, 10.0);
    EXPECT_GE(computeEvalue(0.173, 0.192, 123456, 7654321, t), 10.0);
    EXPECT_LT(computeEvalue(0.173, 0.192, 123456, 7654321, t + 1), 10.0);
    // lambda = ln 2 turns a score into bits; K = 1/4 adds 2 bits.
    EXPECT_NEAR(computeBitScore(1.0, std::log(2.0), 37), 37.0, 1e-12);
    EXPECT_NEAR(computeBitScore(0.25, std::log(2.0), 37), 39.0, 1e-12);
    EXPECT_NEAR(computeBitScore(0.1, 0.2, 100), (20.0 + std::log(10.0)) / std::log(2.0), 1e-12);
}

}  // namespace

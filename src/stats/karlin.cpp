// Karlin-Altschul statistics: background frequencies, pair probabilities, lambda and K of the
// A, C, G, T block of the score table, and the threshold, E-value and bit-score formulas.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "stats/stats.h"

namespace {

// Longest array the series for K may use.
constexpr int64_t kMaxKLength = 4194304;
constexpr int kKRounds = 19;

[[noreturn]] void stats_error(const char* text) {
    std::fputs(text, stderr);
    std::fputs(" \n", stderr);
    kofa_exit(1);
}

[[noreturn]] void lambda_error() {
    stats_error(R"(* Error : "Lambda value cannot be computed\n" " Most common reason is a strong AT/GC sequence bias ...\n" " Please fix it with the -L option, or change the scoring system with the -C parameter\n" " Example : -C 5,-4\n")");
}

// sum of P[j][k] x exp(x x s(j,k)). A pair that never occurs adds nothing, even where
// exp(x x s) overflows (0 x inf would otherwise poison the sum).
double moment(const direct_table<double>& P, double x) {
    double f = 0.0;
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            if (P[j][k] != 0.0) f += P[j][k] * std::exp(x * gp_score_table[j][k]);
    return f;
}

}  // namespace

direct_table<double> computeFrequencies(int32_t counts[2][4]) {
    direct_table<double> freq = double_directtable(2, 4);
    for (int r = 0; r < 2; ++r) {
        int64_t total = 0;
        for (int c = 0; c < 4; ++c) total += counts[r][c];
        if (total == 0) {
            for (int c = 0; c < 4; ++c) counts[r][c] = 1;
            total = 4;
        }
        for (int c = 0; c < 4; ++c) freq[r][c] = static_cast<double>(counts[r][c]) / static_cast<double>(total);
    }
    return freq;
}

direct_table<double> computePairProbabilities(const direct_table<double>& freq) {
    direct_table<double> P = double_directtable(4, 4);
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) P[j][k] = freq[0][j] * freq[1][k];
    return P;
}

double computeLambda(const direct_table<double>& P) {
    double expected = 0.0;
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) expected += P[j][k] * gp_score_table[j][k];
    if (!(expected < 0.0)) lambda_error();

    double lo = 0.0;
    double hi = 1.0;
    const double f1 = moment(P, 1.0);
    if (!(f1 >= 1.0) && !std::isnan(f1)) {
        lo = 1.0;
        hi = 2.0;
        for (;;) {
            // No positive score that occurs: f falls for ever and never comes back to 1.
            if (std::isinf(hi)) lambda_error();
            if (!(moment(P, hi) < 1.0)) break;
            lo = hi;
            hi *= 2.0;
        }
    }
    double mid = 0.5 * (lo + hi);
    while (hi - lo > 1e-9) {
        mid = 0.5 * (lo + hi);
        // At large magnitudes the midpoint can fall on an end; the interval cannot shrink further.
        if (mid <= lo || mid >= hi) break;
        if (moment(P, mid) > 1.0)
            hi = mid;
        else
            lo = mid;
    }
    return mid;
}

double computeK(const direct_table<double>& P, double lambda) {
    int32_t smax = 0;
    int32_t smin = 0;
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) {
            smax = std::max(smax, gp_score_table[j][k]);
            smin = std::min(smin, gp_score_table[j][k]);
        }
    }
    const int64_t n = 20 * (static_cast<int64_t>(smax) - smin) + 21;
    if (n > kMaxKLength)
        stats_error(R"(* Error : "compute K is not possible, because the scores given (-C parameter) are too large\n")");
    const int64_t neg_min = -static_cast<int64_t>(smin);  // |smin|
    const int64_t o = 20 * neg_min;                        // index of score 0

    std::vector<double> a;
    std::vector<double> b;
    checked_assign(a, static_cast<std::size_t>(n), 0.0, "pr", "computeK");
    checked_assign(b, static_cast<std::size_t>(n), 0.0, "pr_new", "computeK");
    a[o] = 1.0;

    int32_t score[16];
    double prob[16];
    double W = 0.0;
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) {
            score[4 * j + k] = gp_score_table[j][k];
            prob[4 * j + k] = P[j][k];
            W += P[j][k] * score[4 * j + k] * std::exp(lambda * score[4 * j + k]);
        }
    }

    // The factors exp(lambda x (i - o)) of the negative scores grow toward index 0 only when
    // lambda is not positive, so the factor at index 0 is the largest one the rounds would meet.
    if (o > 0 && std::exp(lambda * static_cast<double>(-o)) > 1e17)
        stats_error(R"(* Error : "compute K,  exponent is too large\n")");

    // Entries outside [lo, hi] are zero; the walk after r rounds spans r x smin .. r x smax, which
    // the origin and the array length keep inside the convolution range for all 19 rounds.
    int64_t lo = o;
    int64_t hi = o;
    const int64_t first = neg_min;
    const int64_t last = n - smax - 1;
    double sigma = 0.0;
    for (int round = 1; round <= kKRounds; ++round) {
        const int64_t from = std::max(lo, first);
        const int64_t to = std::min(hi, last);
        for (int64_t i = from; i <= to; ++i) {
            const double ai = a[i];
            if (ai == 0.0) continue;
            for (int p = 0; p < 16; ++p) b[i + score[p]] += ai * prob[p];
        }
        std::fill(a.begin() + lo, a.begin() + hi + 1, 0.0);
        lo = std::max<int64_t>(0, from + smin);
        hi = std::min<int64_t>(n - 1, to + smax);

        double neg = 0.0;
        for (int64_t i = lo; i < std::min(hi + 1, o); ++i)
            if (b[i] != 0.0) neg += b[i] * std::exp(lambda * static_cast<double>(i - o));
        double pos = 0.0;
        for (int64_t i = std::max(lo, o); i <= hi; ++i) pos += b[i];
        sigma = sigma + (pos + neg) / round;
        std::swap(a, b);
    }
    return std::exp(-2.0 * sigma) / (lambda * W) * lambda / (1.0 - std::exp(-lambda));
}

int32_t computeScoreThreshold(double K, double lambda, int32_t query_len, int32_t subject_len, double evalue) {
    const double space = static_cast<double>(query_len) * K * static_cast<double>(subject_len);
    const double t = std::floor((1.0 / lambda) * (std::log(space) - std::log(evalue)));
    // Degenerate inputs (an empty search space, an unusable K) must not reach an undefined
    // conversion: out-of-range values saturate, and no number at all reports nothing.
    if (std::isnan(t) || t >= 2147483647.0) return INT32_MAX;
    if (t <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

double computeEvalue(double K, double lambda, int32_t query_len, int32_t subject_len, int32_t score) {
    return static_cast<double>(query_len) * K * static_cast<double>(subject_len) *
           std::exp(-lambda * static_cast<double>(score));
}

double computeBitScore(double K, double lambda, int32_t score) {
    return (lambda * static_cast<double>(score) - std::log(K)) / std::log(2.0);
}

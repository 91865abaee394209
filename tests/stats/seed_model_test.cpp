// Seed-hit model: rho from the waiting time of a run of k matches, delta from the random walk of
// indels, checked against the numbers of the model and against independent computations; the
// bound on the waiting time.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "stats_test_util.h"

namespace {

using namespace stats_test;

const std::string kRhoError =
    "* Error : \"rho cannot be computed for this mutation rate and seed weight: the first seed would need more "
    "than 134217728 positions to hit, please lower the mutation rate (-m) or use a lighter seed (-p)\" \n";

// rho and delta as the run driver derives them from the rates in percent and the first seed's
// weight in bits.
int32_t Rho(int m, int a, int weight) { return waiting_time_distrib_2(1.0 - m / 100.0, weight / 2, a / 100.0); }
int32_t Delta(int i, int a, int32_t rho) { return randomwalk_quantile(i / 100.0, rho, a / 100.0); }

// Independent waiting time: a Markov chain on the length of the current run of matches. After
// `pos` positions, `absorbed` is the probability that a run of k matches has been completed.
// The model books a completion at position pos as step pos, and answers the step after it.
int32_t ReferenceRho(double p, int k, double alpha) {
    if (k == 0) return 1;
    // run[r]: probability that no run is complete yet and the current run has r matches.
    std::vector<double> run(static_cast<std::size_t>(k), 0.0);
    run[0] = 1.0;
    double absorbed = 0.0;
    for (int pos = 1; pos < 100000000; ++pos) {
        double alive = 0.0;
        for (double r : run) alive += r;
        absorbed += run.back() * p;
        for (std::size_t r = run.size() - 1; r > 0; --r) run[r] = run[r - 1] * p;
        run[0] = alive * (1.0 - p);
        if (absorbed >= 1.0 - alpha) return pos + 1;
    }
    return -1;
}

// Independent walk distribution: n successive convolutions with the single step.
std::vector<double> ReferenceWalk(double x, int n) {
    std::vector<double> f(2 * static_cast<std::size_t>(n) + 1, 0.0);
    f[static_cast<std::size_t>(n)] = 1.0;
    for (int step = 0; step < n; ++step) {
        std::vector<double> g(f.size(), 0.0);
        for (std::size_t e = 0; e < f.size(); ++e) {
            if (f[e] == 0.0) continue;
            g[e] += f[e] * (1.0 - x);
            if (e > 0) g[e - 1] += f[e] * x / 2;
            if (e + 1 < f.size()) g[e + 1] += f[e] * x / 2;
        }
        f.swap(g);
    }
    return f;
}

int32_t ReferenceDelta(double x, int n, double alpha) {
    if (n <= 0) return 0;
    const std::vector<double> f = ReferenceWalk(x, n);
    double sum = f[static_cast<std::size_t>(n)];
    for (int e = 0; e <= n; ++e) {
        if (e > 0) sum += f[static_cast<std::size_t>(n - e)] + f[static_cast<std::size_t>(n + e)];
        if (sum >= 1.0 - alpha) return e;
    }
    return n;
}

using StatsSeedModel = StatsTest;

TEST_F(StatsSeedModel, KnownSettings) {
    struct Case {
        int m, i, a, weight;
        int32_t rho, delta;  // -1: not stated, checked against the independent walk
    } cases[] = {
        {25, 8, 5, 18, 135, 6},  // defaults: rho_delta = 142
        {10, 8, 5, 18, 36, 3},   {30, 8, 5, 18, 225, 8},  {25, 0, 5, 18, 135, 0}, {25, 8, 1, 18, 204, 10},
        {0, 8, 5, 18, 10, -1},   // p = 1: the first run completes at step k
        {0, 8, 5, 30, 16, -1},   {25, 8, 5, 0, 1, -1},    {25, 8, 5, 1, 1, -1},   {99, 8, 5, 1, 1, -1},
    };
    for (const Case& c : cases) {
        const int32_t rho = Rho(c.m, c.a, c.weight);
        EXPECT_EQ(rho, c.rho) << "m " << c.m << " a " << c.a << " weight " << c.weight;
        const int32_t delta = Delta(c.i, c.a, rho);
        const int32_t want = c.delta >= 0 ? c.delta : ReferenceDelta(c.i / 100.0, rho, c.a / 100.0);
        EXPECT_EQ(delta, want) << "m " << c.m << " i " << c.i << " a " << c.a;
    }
    EXPECT_EQ(Rho(25, 5, 18) + Delta(8, 5, Rho(25, 5, 18)) + 1, 142);
}

TEST_F(StatsSeedModel, WaitingTimeAgreesWithMarkovChain) {
    for (int m : {0, 3, 10, 25, 40, 55})
        for (int a : {1, 5, 20, 50, 99})
            for (int weight : {0, 2, 5, 11, 18, 24})
                EXPECT_EQ(Rho(m, a, weight), ReferenceRho(1.0 - m / 100.0, weight / 2, a / 100.0))
                    << "m " << m << " a " << a << " weight " << weight;
}

TEST_F(StatsSeedModel, NoToleranceLeftGivesZero) {
    EXPECT_EQ(waiting_time_distrib_2(0.75, 9, 1.0), 0);
    EXPECT_EQ(waiting_time_distrib_2(0.75, 9, 1.5), 0);
}

TEST_F(StatsSeedModel, WalkDistribution) {
    const double x = 0.3;
    std::vector<double> f = randomwalk_probability_of_pos3(x, 2);
    const std::vector<double> want = {x * x / 4, x * (1 - x), (1 - x) * (1 - x) + x * x / 2, x * (1 - x), x * x / 4};
    ASSERT_EQ(f.size(), want.size());
    for (std::size_t e = 0; e < want.size(); ++e) EXPECT_NEAR(f[e], want[e], 1e-15) << e;

    EXPECT_EQ(randomwalk_probability_of_pos3(x, 0), std::vector<double>{1.0});
    // No indels: everything stays on the diagonal.
    f = randomwalk_probability_of_pos3(0.0, 9);
    ASSERT_EQ(f.size(), 19u);
    for (std::size_t e = 0; e < f.size(); ++e) EXPECT_EQ(f[e], e == 9 ? 1.0 : 0.0) << e;

    for (double xx : {0.08, 0.5, 1.0}) {
        for (int n : {1, 7, 37, 64, 135}) {
            const std::vector<double> got = randomwalk_probability_of_pos3(xx, n);
            const std::vector<double> ref = ReferenceWalk(xx, n);
            ASSERT_EQ(got.size(), ref.size());
            double total = 0.0;
            for (std::size_t e = 0; e < ref.size(); ++e) {
                EXPECT_NEAR(got[e], ref[e], 1e-12 * ref[e] + 1e-300) << "x " << xx << " n " << n << " e " << e;
                total += got[e];
            }
            EXPECT_NEAR(total, 1.0, 1e-12);
            // When every step moves, the end has the parity of n.
            if (xx == 1.0) {
                EXPECT_EQ(got[static_cast<std::size_t>(n) + (n % 2 == 0 ? 1 : 0)], 0.0);
            }
        }
    }
}

TEST_F(StatsSeedModel, QuantileAgreesWithReference) {
    for (int i : {0, 1, 8, 30, 100})
        for (int a : {1, 5, 50, 99})
            for (int n : {0, 1, 2, 17, 135, 300})
                EXPECT_EQ(Delta(i, a, n), ReferenceDelta(i / 100.0, n, a / 100.0))
                    << "i " << i << " a " << a << " n " << n;
    EXPECT_EQ(randomwalk_quantile(0.5, -3, 0.05), 0);
}

TEST_F(StatsSeedModel, HeavySettingsAnswerQuickly) {
    // -m 70 with the default seeds, at the smallest tolerance and at full indel rate.
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t rho = Rho(70, 1, 18);
    EXPECT_EQ(rho, ReferenceRho(0.3, 9, 0.01));
    EXPECT_GT(rho, 100000);
    const int32_t delta = Delta(8, 1, rho);
    EXPECT_GT(delta, 0);
    EXPECT_LT(delta, rho);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(StatsSeedModel, UnreachableWaitingTimeEndsTheRun) {
    struct Case {
        const char* name;
        double p;
        int k;
        double alpha;
    } cases[] = {
        {"-m 99, default seeds", 0.01, 9, 0.05},
        {"-m 99, heaviest alpha", 0.01, 9, 0.01},
        {"-m 80, weight-40 seed", 0.2, 20, 0.05},
        {"every position mutated", 0.0, 9, 0.05},
        {"p^k underflows", 0.01, 200, 0.05},
        {"beyond the bound after the quick estimate", 0.14, 9, 0.01},
    };
    for (const Case& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        const Outcome o = Capture([&] { waiting_time_distrib_2(c.p, c.k, c.alpha); });
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << c.name;
        EXPECT_TRUE(o.exited) << c.name;
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_EQ(o.err, kRhoError) << c.name;
    }
}

TEST_F(StatsSeedModel, TotalThatStopsGrowingEndsTheRun) {
    // Without tolerance the total has to reach 1; in double precision it stalls just below, well
    // before the step bound, and the loop must notice.
    for (double p : {0.75, 0.3}) {
        const auto t0 = std::chrono::steady_clock::now();
        const Outcome o = Capture([p] { waiting_time_distrib_2(p, 9, 0.0); });
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << p;
        EXPECT_TRUE(o.exited) << p;
        EXPECT_EQ(o.status, 1) << p;
        EXPECT_EQ(o.err, kRhoError) << p;
    }
}

TEST_F(StatsSeedModel, LargeButReachableWaitingTimeIsAccepted) {
    // -m 85 with the default seeds: about 9 x 10^7 steps, under the bound.
    const int32_t rho = Rho(85, 5, 18);
    EXPECT_GT(rho, 50000000);
    EXPECT_LE(rho, kMaxWaitingTime);
}

}  // namespace

// Cost of the routines that score and extend chains of hits, on unrelated random sequences and
// with the default settings, as they run for the chance chains that make up most of a megabase
// search: the bridge between two hits, the fast hop extensions and the exact X-drop extensions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "align/align.h"
#include "driver/driver.h"
#include "stats/stats.h"

namespace {

constexpr int32_t kLength = 1 << 20;
constexpr int32_t kCalls = 4096;
constexpr int32_t kRhoDelta = 141;  // gv_rho + gv_delta of the default settings

struct Inputs {
    std::vector<uint8_t> seq1, seq2;
    struct Call {
        int32_t pos1, pos2, len1, len2, xdrop;
    };
    std::vector<Call> calls;
};

uint64_t next(uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// Random A, C, G, T on both sides; per call a start well inside both sequences, gap lengths up
// to gv_rho that differ by at most gv_delta (bridges) and an allowance of the X-drop value plus a
// typical hit score.
const Inputs& Setup() {
    static const Inputs in = [] {
        ResetSettings();
        CreateScoreTable();
        // As the driver does once the table is final.
        for (int a = 0; a < 32; ++a)
            for (int b = 0; b < 32; ++b)
                gv_score_bound = std::max<int64_t>(gv_score_bound, std::abs(static_cast<int64_t>(gp_score_table[a][b])));
        gv_delta = 6;
        gv_rho = 135;
        gv_rho_delta = kRhoDelta;
        Inputs r;
        uint64_t x = 0x9E3779B97F4A7C15ull;
        r.seq1.resize(kLength);
        r.seq2.resize(kLength);
        for (auto& c : r.seq1) c = static_cast<uint8_t>(next(x) >> 62);
        for (auto& c : r.seq2) c = static_cast<uint8_t>(next(x) >> 62);
        for (int32_t k = 0; k < kCalls; ++k) {
            Inputs::Call call;
            call.pos1 = 1000 + static_cast<int32_t>(next(x) % (kLength - 2000));
            call.pos2 = 1000 + static_cast<int32_t>(next(x) % (kLength - 2000));
            // Hits of one chain lie within gv_delta diagonals of each other.
            call.len1 = static_cast<int32_t>(next(x) % 136);
            call.len2 = std::max(0, call.len1 + static_cast<int32_t>(next(x) % 13) - 6);
            call.xdrop = 25 + 40 + static_cast<int32_t>(next(x) % 40);
            r.calls.push_back(call);
        }
        return r;
    }();
    return in;
}

feature* Feature() {
    static feature* f = [] {
        feature* p = nullptr;
        InitFeature(&p);
        return p;
    }();
    return f;
}

void BM_Bridge(benchmark::State& state) {
    const Inputs& in = Setup();
    feature* f = Feature();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Inputs::Call& c : in.calls)
            sum += alignment_bridge_score(in.seq1.data(), c.pos1, c.len1, in.seq2.data(), c.pos2, c.len2, c.xdrop, f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Bridge);

// The same bridges as the chain walk asks for them: the join test fails at or below -uN (the hit
// score that the allowance adds to the X-drop value), and such a score need not be exact.
void BM_BridgeBounded(benchmark::State& state) {
    const Inputs& in = Setup();
    feature* f = Feature();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Inputs::Call& c : in.calls)
            sum += std::max<int64_t>(alignment_bridge_score(in.seq1.data(), c.pos1, c.len1, in.seq2.data(), c.pos2,
                                                            c.len2, c.xdrop, f, -(c.xdrop - gv_xdrop)),
                                     -(c.xdrop - gv_xdrop));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_BridgeBounded);

template <bool kLeft, bool kHop>
void BM_Extension(benchmark::State& state) {
    const Inputs& in = Setup();
    feature* f = Feature();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Inputs::Call& c : in.calls) {
            int32_t best = 0, p1 = c.pos1, p2 = c.pos2;
            if (kHop && kLeft)
                left_alignment_hop(in.seq1.data(), c.pos1, kRhoDelta, in.seq2.data(), c.pos2, kRhoDelta, gv_xdrop, &best,
                                   &p1, &p2, kLength, kLength);
            else if (kHop)
                right_alignment_hop(in.seq1.data(), c.pos1, kRhoDelta, in.seq2.data(), c.pos2, kRhoDelta, gv_xdrop,
                                    &best, &p1, &p2, kLength, kLength);
            else if (kLeft)
                left_alignment_xdrop(in.seq1.data(), c.pos1, kRhoDelta, in.seq2.data(), c.pos2, kRhoDelta, gv_xdrop,
                                     &best, &p1, &p2, f);
            else
                right_alignment_xdrop(in.seq1.data(), c.pos1, kRhoDelta, in.seq2.data(), c.pos2, kRhoDelta, gv_xdrop,
                                      &best, &p1, &p2, f);
            sum += best + p1 - p2;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Extension<true, true>)->Name("BM_LeftHop");
BENCHMARK(BM_Extension<false, true>)->Name("BM_RightHop");
BENCHMARK(BM_Extension<true, false>)->Name("BM_LeftXdrop");
BENCHMARK(BM_Extension<false, false>)->Name("BM_RightXdrop");

}  // namespace

// Seed index build time on a 5 Mb chunk with the default seeds, and the cost of the window keys
// alone, computed window by window or with the consecutive-window keys.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "seeds/seeds.h"

namespace {

// Times the seed index build over one shared pseudo-random chunk, and separately the key
// computation it rests on, done in two ways over the same windows. Each benchmark first resets the
// global settings, then fetches the chunk before its timed loop, so generating the letters is not
// measured. Results go through DoNotOptimize so that the compiler cannot drop the work, and rates
// are given in letters of the chunk.
constexpr int32_t kChunk = 5000000;

// Random A, C, G, T with one N in about every 10,000 letters.
const std::vector<uint8_t>& Chunk() {
    static const std::vector<uint8_t> seq = [] {
        std::vector<uint8_t> s(kChunk);
        uint64_t x = 0x2545F4914F6CDD1Dull;
        for (auto& c : s) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // The N draw uses the bits from 40 up and the letter uses bits 20 and 21, so one step
            // of the generator serves both.
            c = (x >> 40) % 10000 == 0 ? 6 : static_cast<uint8_t>((x >> 20) & 3);
        }
        return s;
    }();
    return seq;
}

void BM_CreateKeyList(benchmark::State& state) {
    ResetSettings();
    const std::vector<uint8_t>& seq = Chunk();
    const int32_t s = static_cast<int32_t>(state.range(0));
    feature f;
    for (auto _ : state) {
        // The index lives for one iteration, so the time includes freeing it.
        seed_index idx = CreateKeyList(seq.data(), kChunk, s, &f);
        benchmark::DoNotOptimize(idx.first.data());
    }
    state.SetItemsProcessed(state.iterations() * kChunk);
}
BENCHMARK(BM_CreateKeyList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Both default seeds, as a scan builds them.
void BM_CreateKeyListBothSeeds(benchmark::State& state) {
    ResetSettings();
    const std::vector<uint8_t>& seq = Chunk();
    feature f;
    for (auto _ : state) {
        for (int32_t s = 0; s < gv_nb_motifs; ++s) {
            seed_index idx = CreateKeyList(seq.data(), kChunk, s, &f);
            benchmark::DoNotOptimize(idx.first.data());
        }
    }
    // The chunk counts once per iteration however many seeds are built, so the rate is for the
    // whole set.
    state.SetItemsProcessed(state.iterations() * kChunk);
}
BENCHMARK(BM_CreateKeyListBothSeeds)->Unit(benchmark::kMillisecond);

void BM_ComputeSeedKeyEveryWindow(benchmark::State& state) {
    ResetSettings();
    const std::vector<uint8_t>& seq = Chunk();
    const int32_t s = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t p = 0; p + gv_motif_span[s] <= kChunk; ++p) sum += ComputeSeedKey(seq.data(), p, s);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kChunk);
}
BENCHMARK(BM_ComputeSeedKeyEveryWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ConsecutiveWindowKeys(benchmark::State& state) {
    ResetSettings();
    const std::vector<uint8_t>& seq = Chunk();
    const int32_t s = static_cast<int32_t>(state.range(0));
    const seed_shape sh = MakeSeedShape(s);
    for (auto _ : state) {
        int64_t sum = 0;
        seed_key_state st;
        // The state starts afresh at position 0 in each iteration, because SeedKeyNext is then
        // called for consecutive positions only.
        SeedKeyStart(sh, seq.data(), 0, st);
        for (int32_t p = 0; p + sh.span <= kChunk; ++p) sum += SeedKeyNext(sh, seq.data(), p, st);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kChunk);
}
BENCHMARK(BM_ConsecutiveWindowKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

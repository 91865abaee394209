// Seeds and index: seed keys, the diagonal-shift table and the per-seed index of a query chunk.
// (Pattern normalisation and sorting, InitMotifs, is declared with the command line.)
#pragma once

#include <cstdint>
#include <vector>

#include "driver/driver.h"

// The key of the window of seed s starting at p, or -1 when the window has no key.
int32_t ComputeSeedKey(const uint8_t* seq, int32_t p, int32_t s);

// Builds gv_delta_shift (0, -1, 1, -2, 2, ...) once gv_delta is known.
void initialise_deltashift();

// One seed index: the run of key k is listcompress[first[k] .. first[k + 1] - 1], ascending places
// (a place is the end of the seed window).
struct seed_index {
    std::vector<int32_t> first;         // N + 1 entries
    std::vector<int32_t> listcompress;  // total + 1 entries
};

seed_index CreateKeyList(const uint8_t* seq, int32_t len, int32_t s, feature* f);

// Refuses, before anything is allocated, a seed whose index could not be held in memory
// (fatal error naming the pattern and its weight). Called by the driver after the command line.
void CheckSeedWeights();

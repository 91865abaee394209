// Placeholder bodies until seeds and the index land.
#include "seeds/seeds.h"

int32_t ComputeSeedKey(const uint8_t*, int32_t, int32_t) { return -1; }
void initialise_deltashift() {}
seed_index CreateKeyList(const uint8_t*, int32_t, int32_t, feature*) { return {}; }
void CheckSeedWeights() {}

// Placeholder bodies until the reader lands.
#include "input/input.h"

// Defines the code tables as all zeros and gives the input functions bodies that read nothing: the
// two returning vectors size them from their arguments and leave every element zero.
const uint8_t gp_nuc_value[32] = {};
const uint8_t gp_complement[32] = {};
uint8_t gp_seed_excluded[32] = {};
const int8_t gp_letter_code[256] = {};
void ResetCodeTable() {}
void MaskLowercaseCodes() {}
void CreateData(const char*, data&, int32_t[4], int32_t[64]) {}
std::vector<uint8_t> CreateDataReverseComplement(const uint8_t*, int32_t size, int32_t, const int32_t*,
                                                 const int32_t*) {
    return std::vector<uint8_t>(size);
}
std::vector<int32_t> ComputeDotsTable(int32_t count, const int32_t*) { return std::vector<int32_t>(count); }

// The 32-code nucleotide alphabet and its per-code tables.
#include "input/input.h"

//                                  A  C  G  T  R  Y  N  U  K  W  S  M  V  H  D  B
const uint8_t gp_nuc_value[32] = {0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0};

// Upper-case codes complement to upper case, lower-case codes to lower case (u gives a).
const uint8_t gp_complement[32] = {3,  2,  1,  0,  5,  4,  6,  0,  11, 9,  10, 8,  15, 14, 13, 12,
                                   19, 18, 17, 16, 21, 20, 22, 16, 27, 25, 26, 24, 31, 30, 29, 28};

namespace {

// Only A, C, G, T, R, Y and U (either case) can take part in a seed key.
constexpr uint8_t kSeedExcludedDefault[32] = {0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                              0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1};

}  // namespace

uint8_t gp_seed_excluded[32] = {0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1};

// Byte -> code; -1 for every byte that is not one of the 32 letters.
#define N_ -1
const int8_t gp_letter_code[256] = {
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0x00
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0x10
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0x20
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0x30
    //  A   B   C   D   E   F   G   H   I   J   K   L   M   N   O
    N_, 0,  15, 1,  14, N_, N_, 2,  13, N_, N_, 8,  N_, 11, 6,  N_,  // 0x40
    //  P   Q   R   S   T   U   V   W   X   Y   Z
    N_, N_, 4,  10, 3,  7,  12, 9,  N_, 5,  N_, N_, N_, N_, N_, N_,  // 0x50
    //  a   b   c   d   e   f   g   h   i   j   k   l   m   n   o
    N_, 16, 31, 17, 30, N_, N_, 18, 29, N_, N_, 24, N_, 27, 22, N_,  // 0x60
    //  p   q   r   s   t   u   v   w   x   y   z
    N_, N_, 20, 26, 19, 23, 28, 25, N_, 21, N_, N_, N_, N_, N_, N_,  // 0x70
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0x80
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0x90
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0xA0
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0xB0
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0xC0
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0xD0
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0xE0
    N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_,  // 0xF0
};
#undef N_

void ResetCodeTable() {
    for (int c = 0; c < 32; ++c) gp_seed_excluded[c] = kSeedExcludedDefault[c];
}

void MaskLowercaseCodes() {
    for (int c = 16; c < 32; ++c) gp_seed_excluded[c] = 1;
}

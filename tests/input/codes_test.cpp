// The 32-code alphabet: letters, nucleotide values, complements and seed exclusion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/driver.h"
#include "input/input.h"

namespace {

// The complement is held as a letter and turned into a code by CodeOf. The mapping need not be its
// own inverse: U gives A, but A gives T.
struct CodeRow {
    char letter;
    int value;
    char complement;
    bool excluded;
};

// The upper-case half as the alphabet defines it; the lower-case half mirrors it.
const CodeRow kUpperCodes[16] = {
    {'A', 0, 'T', false}, {'C', 1, 'G', false}, {'G', 2, 'C', false}, {'T', 3, 'A', false},
    {'R', 0, 'Y', false}, {'Y', 1, 'R', false}, {'N', 0, 'N', true},  {'U', 3, 'A', false},
    {'K', 0, 'M', true},  {'W', 0, 'W', true},  {'S', 0, 'S', true},  {'M', 0, 'K', true},
    {'V', 0, 'B', true},  {'H', 0, 'D', true},  {'D', 0, 'H', true},  {'B', 0, 'V', true},
};

// The letter must occur in kCodeLetters: strchr returns null otherwise, and the subtraction would
// mean nothing. 'T' gives 3 and 't' gives 19.
int CodeOf(char letter) { return static_cast<int>(std::strchr(kCodeLetters, letter) - kCodeLetters); }

TEST(InputCodes, TablesFollowTheAlphabet) {
    // The tables are global and another test masks the lower-case codes, so the result must not
    // depend on test order.
    ResetCodeTable();
    for (int c = 0; c < 16; ++c) {
        const CodeRow& row = kUpperCodes[c];
        const char lower = static_cast<char>(row.letter - 'A' + 'a');
        const char lower_complement = static_cast<char>(row.complement - 'A' + 'a');
        SCOPED_TRACE(row.letter);
        EXPECT_EQ(kCodeLetters[c], row.letter);
        EXPECT_EQ(kCodeLetters[c + 16], lower);
        EXPECT_EQ(gp_nuc_value[c], row.value);
        EXPECT_EQ(gp_nuc_value[c + 16], row.value);
        EXPECT_EQ(gp_complement[c], CodeOf(row.complement));
        // Complementing keeps the case: 'a' (16) maps to 't' (19), not to 'T' (3).
        EXPECT_EQ(gp_complement[c + 16], CodeOf(lower_complement));
        EXPECT_EQ(gp_seed_excluded[c], row.excluded ? 1 : 0);
        EXPECT_EQ(gp_seed_excluded[c + 16], row.excluded ? 1 : 0);
    }
}

TEST(InputCodes, LetterCodeOfEveryByte) {
    for (int b = 0; b < 256; ++b) {
        // Byte 0 is kept from strchr, which would match the string's terminator and return a
        // position instead of null.
        const char* hit = b == 0 ? nullptr : std::strchr(kCodeLetters, b);
        const int want = hit ? static_cast<int>(hit - kCodeLetters) : -1;
        EXPECT_EQ(gp_letter_code[b], want) << "byte " << b;
    }
    // Spelled out because the loop above takes its expectations from kCodeLetters itself and would
    // accept a letter wrongly added there.
    for (char c : std::string("EFIJLOPQXZefijlopqxz")) EXPECT_EQ(gp_letter_code[static_cast<unsigned char>(c)], -1) << c;
}

TEST(InputCodes, LowercaseMaskingAndReset) {
    ResetCodeTable();
    MaskLowercaseCodes();
    for (int c = 0; c < 16; ++c) EXPECT_EQ(gp_seed_excluded[c], kUpperCodes[c].excluded ? 1 : 0) << c;
    for (int c = 16; c < 32; ++c) EXPECT_EQ(gp_seed_excluded[c], 1) << c;
    // The reset must restore each lower-case entry, not clear them all: 'a' returns to 0 while 'n'
    // stays 1.
    ResetCodeTable();
    for (int c = 16; c < 32; ++c) EXPECT_EQ(gp_seed_excluded[c], kUpperCodes[c - 16].excluded ? 1 : 0) << c;
}

}  // namespace

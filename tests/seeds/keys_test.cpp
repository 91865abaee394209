// Seed keys, consecutive-window keys and the diagonal-shift table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seeds/seeds.h"
#include "seed_test_util.h"

namespace {

using seedtest::Codes;
using seedtest::SetSeeds;

// Checks seed keys in three ways: against keys written out by hand, against RefKey, which spells
// out the code table independently, and by comparing the consecutive-window functions with
// ComputeSeedKey. SetSeeds installs the pattern under test as seed 0 in global settings, so it has
// to run before a key or a shape is computed. The last test covers the table built from gv_delta,
// which is global as well.
struct KeyCase {
    const char* pattern;
    const char* window;
    int32_t key;  // -1: no key
};

TEST(SeedKey, TextExamplesAndLetterValues) {
    // A '#' appends the letter's two-bit value and a '@' only its low bit, so A and G give 0 while
    // C and T give 1. Thus "@@" over CA is 1 * 2 + 0 = 2.
    const KeyCase cases[] = {
        {"####", "ACGT", 0 * 64 + 1 * 16 + 2 * 4 + 3},  // 27
        {"#@#-", "ACGT", (0 * 2 + 1) * 4 + 2},          // 6: the T under the joker is not read
        {"#@#-", "ACGN", -1},                           // but an N there discards the window
        {"@@", "AC", 1},
        {"@@", "GC", 1},
        {"@@", "AT", 1},
        {"@@", "GT", 1},
        {"@@", "CA", 2},
        {"##-##", "ACNGT", -1},
        {"##-##", "ACTGT", 0 * 64 + 1 * 16 + 2 * 4 + 3},
        {"##", "AC", 1},
        {"#", "R", 0},  // R keys like A, Y like C, U like T
        {"#", "Y", 1},
        {"#", "U", 3},
        {"@", "R", 0},
        {"@", "Y", 1},
        {"@", "U", 1},
        {"@", "G", 0},
        {"####", "acgt", 27},  // lower case keys like upper case without masking
        {"#", "N", -1},
        {"#", "K", -1},
        {"#", "W", -1},
        {"#", "S", -1},
        {"#", "M", -1},
        {"#", "V", -1},
        {"#", "H", -1},
        {"#", "D", -1},
        {"#", "B", -1},
        {"#", "b", -1},
        {"---", "ACG", 0},  // jokers only: key 0 ...
        {"---", "AnG", -1},  // ... unless a letter is excluded
        {"", "", 0},
        {"###-#@-##@##", "CCCCCCCCCCCC", 0b01'01'01'01'1'01'01'1'01'01},
        {"###-#@-##@##", "TTTTTTTTTTTT", (1 << 18) - 1},
    };
    for (const KeyCase& c : cases) {
        SetSeeds({c.pattern});
        // The two leading N codes lie just before the window at position 2. A key that read from
        // the wrong offset would meet them and come out as -1.
        const std::vector<uint8_t> w = Codes(std::string("NN") + c.window);
        EXPECT_EQ(ComputeSeedKey(w.data(), 2, 0), c.key) << c.pattern << " " << c.window;
    }
}

TEST(SeedKey, LowercaseMaskingDiscardsWindowsTouchingLowercase) {
    SetSeeds({"#-#"});
    MaskLowercaseCodes();
    // The middle case has its lower-case letter under the joker, which discards the window all the
    // same.
    for (const char* w : {"aCG", "AcG", "ACg"}) {
        const std::vector<uint8_t> v = Codes(w);
        EXPECT_EQ(ComputeSeedKey(v.data(), 0, 0), -1) << w;
    }
    const std::vector<uint8_t> v = Codes("ACG");
    // A and G are the letters read: 0 * 4 + 2 = 2.
    EXPECT_EQ(ComputeSeedKey(v.data(), 0, 0), 2);
    ResetCodeTable();
    const std::vector<uint8_t> l = Codes("aCg");
    EXPECT_EQ(ComputeSeedKey(l.data(), 0, 0), 2);
}

TEST(SeedKey, AgreesWithTheCodeTableOnEveryWindow) {
    const std::vector<std::string> patterns = {"###-#@-##@##", "###--#-#--#-###", "@", "#@@#-@", "-#-",
                                               std::string(31, '@'), "##############-#"};
    seedtest::Rng r(7);
    std::vector<uint8_t> seq(3000);
    // Three letters in ten are drawn from all 32 codes, 18 of which are excluded, so about one
    // position in six discards the windows over it and both outcomes occur.
    for (auto& c : seq) c = static_cast<uint8_t>(r.below(10) < 7 ? r.below(4) : r.below(32));
    for (const std::string& p : patterns) {
        SetSeeds({p});
        for (std::size_t i = 0; i + p.size() <= seq.size(); ++i)
            ASSERT_EQ(ComputeSeedKey(seq.data(), static_cast<int32_t>(i), 0), seedtest::RefKey(seq.data(), i, p))
                << p << " at " << i;
    }
}

TEST(SeedKey, KeysOfThirtyTwoBitsOrMoreThatReadNegativeAreNoKey) {
    // Sixteen '#' make 32 bits. All T sets every bit, which reads as -1 in a signed 32-bit key; a
    // leading A clears the top two bits and leaves a valid 30-bit key.
    SetSeeds({std::string(16, '#')});
    const std::vector<uint8_t> t = Codes(std::string(16, 'T'));
    EXPECT_EQ(ComputeSeedKey(t.data(), 0, 0), -1);
    const std::vector<uint8_t> a = Codes("A" + std::string(15, 'T'));
    EXPECT_EQ(ComputeSeedKey(a.data(), 0, 0), 0x3FFFFFFF);
}

// The consecutive-window keys must equal ComputeSeedKey's, excluded letters included.
TEST(SeedKey, ConsecutiveWindowKeysEqualComputeSeedKey) {
    const std::vector<std::string> patterns = {"###-#@-##@##", "###--#-#--#-###", "#", "@", "-@-", "@#@#@#",
                                               "#-------------------------------",  // span 32
                                               "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@",    // 30 bits
                                               "###############"};
    const std::vector<uint8_t> seq = seedtest::MixedSequence(11, 5000);
    for (const std::string& p : patterns) {
        SetSeeds({p});
        const seed_shape sh = MakeSeedShape(0);
        ASSERT_TRUE(sh.rolling) << p;
        EXPECT_EQ(sh.weight, gv_motif_weight[0]);
        // Starting at 17 shows that the state can be set up in mid-sequence.
        for (int32_t start : {0, 17}) {
            seed_key_state st;
            SeedKeyStart(sh, seq.data(), start, st);
            // The state carries over from one window to the next, so SeedKeyNext is called once
            // per position, in increasing order without gaps, even where the key is -1.
            for (int32_t i = start; i + sh.span <= static_cast<int32_t>(seq.size()); ++i)
                ASSERT_EQ(SeedKeyNext(sh, seq.data(), i, st), ComputeSeedKey(seq.data(), i, 0)) << p << " at " << i;
        }
    }
    SetSeeds({std::string(33, '-') + "#"});
    EXPECT_FALSE(MakeSeedShape(0).rolling);  // too long for the packed words
    // An empty pattern has key 0 under ComputeSeedKey but no rolling shape.
    SetSeeds({""});
    EXPECT_FALSE(MakeSeedShape(0).rolling);
}

TEST(DeltaShift, TableOrderAndSingleBuild) {
    struct {
        int32_t delta;
        std::vector<int32_t> table;
    } cases[] = {{3, {0, -1, 1, -2, 2, -3, 3}}, {0, {0}}, {1, {0, -1, 1}}};
    for (const auto& c : cases) {
        // The build keeps a table it finds, so without this reset the case for 0 would still see
        // the seven entries made for 3.
        ResetSettings();
        gv_delta = c.delta;
        initialise_deltashift();
        EXPECT_EQ(gv_delta_shift, c.table) << c.delta;
    }
    // A second call keeps the table it finds.
    ResetSettings();
    gv_delta = 2;
    initialise_deltashift();
    gv_delta = 5;
    initialise_deltashift();
    EXPECT_EQ(gv_delta_shift, (std::vector<int32_t>{0, -1, 1, -2, 2}));
    ResetSettings();
}

}  // namespace

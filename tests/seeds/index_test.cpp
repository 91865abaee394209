// The seed index: places by key, low-complexity exclusion, trimming, compaction, heavy seeds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/workers.h"
#include "seeds/seeds.h"
#include "seed_test_util.h"

namespace {

using seedtest::Codes;
using seedtest::SetSeeds;

// The places of a key fill the half-open range from first[key] to first[key + 1]. The table has
// one element more than there are keys, so this also works for the highest key.
std::vector<int32_t> KeyRun(const seed_index& idx, int32_t key) {
    return std::vector<int32_t>(idx.listcompress.begin() + idx.first[key],
                                idx.listcompress.begin() + idx.first[key + 1]);
}

// The closing element of first is the end of the last run, and so the number of places stored.
int32_t Total(const seed_index& idx) { return idx.first.back(); }

seed_index Build(const std::vector<uint8_t>& seq, feature& f, int32_t s = 0) {
    return CreateKeyList(seq.data(), static_cast<int32_t>(seq.size()), s, &f);
}

// The key depends on the seed patterns currently set, so call this after SetSeeds, with at least
// as many letters as seed 0 spans.
int32_t KeyOf(const std::string& letters) {
    const std::vector<uint8_t> w = Codes(letters);
    return ComputeSeedKey(w.data(), 0, 0);
}

// An index built the slow way, straight from the rules: every two-letter word enumerated
// literally, places gathered per key in a map.
struct RefIndex {
    std::vector<int32_t> first;
    std::vector<int32_t> places;
    int32_t removed = 0;
};

// The keys left out for low complexity.
std::set<int64_t> RefExcludedKeys(const std::string& pattern) {
    // Jokers add nothing to a key, so only the # and @ positions are kept. A # weighs two bits and
    // an @ one.
    std::string kinds;
    int32_t w = 0;
    for (char c : pattern)
        if (c == '#' || c == '@') {
            kinds += c;
            w += c == '#' ? 2 : 1;
        }
    // Builds the key from left to right: a # appends the letter code in two bits, an @ just its
    // lowest bit. With A, C, G, T as 0 to 3, the letters T, G under "#@" give 3 * 2 + 0 = 6, the
    // same as T, A.
    auto word_key = [&](const std::vector<int>& letters) {
        int64_t key = 0;
        for (std::size_t i = 0; i < kinds.size(); ++i)
            key = kinds[i] == '#' ? key * 4 + letters[i] : key * 2 + letters[i] % 2;
        return key;
    };
    std::set<int64_t> excluded;
    const std::size_t L = kinds.size();
    std::vector<int> letters(L);
    // From 12 bits on, the four words of a single repeated letter are left out. Under @ two of
    // them can share a key, and the set absorbs that.
    if (w > 11)
        for (int v = 0; v < 4; ++v) excluded.insert(word_key(std::vector<int>(L, v)));
    // From 16 bits on, words over two letters are left out too. There are six letter pairs with
    // 2^L fillings each, so a pattern with many # and @ positions makes this enumeration slow.
    if (w > 15)
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b)
                for (uint64_t m = 0; m < (uint64_t{1} << L); ++m) {
                    // Bit i of the mask chooses between the two letters at position i. Masks of
                    // all zeros or all ones repeat single-letter words, which the set already
                    // holds.
                    for (std::size_t i = 0; i < L; ++i) letters[i] = (m >> i) & 1 ? b : a;
                    excluded.insert(word_key(letters));
                }
    return excluded;
}

using KeyPlaces = std::map<int64_t, std::vector<int32_t>>;

// Every window end, by key, of the windows that have a key outside the excluded set.
KeyPlaces RefPlaces(const std::vector<uint8_t>& seq, const std::string& pattern, const std::set<int64_t>& excluded,
                    bool mask_lower) {
    KeyPlaces by_key;
    const std::size_t n = pattern.size();
    // Adding n on the left avoids an unsigned underflow when the sequence is shorter than the
    // pattern. For an empty pattern the loop also visits the position after the last letter.
    for (std::size_t p = 0; p + n <= seq.size(); ++p) {
        const int64_t key = seedtest::RefKey(seq.data(), p, pattern, mask_lower);
        // A negative key marks a window that cannot be keyed. Such windows leave no trace, so an
        // excluded key later counts as one that never occurred.
        if (key < 0 || excluded.count(key)) continue;
        // A place is the offset just past the window. Since p only grows, each list comes out in
        // ascending order.
        by_key[key].push_back(static_cast<int32_t>(p + n));
    }
    return by_key;
}

// The index after trimming.
RefIndex RefTrim(const KeyPlaces& by_key, const std::string& pattern, double trim) {
    int32_t w = 0;
    for (char c : pattern) w += c == '#' ? 2 : c == '@' ? 1 : 0;
    const int64_t nkeys = int64_t{1} << w;
    // Class j counts the keys with 2^j up to 2^(j+1) - 1 places. Class 0 also takes the keys that
    // do not occur, which are added in the next step.
    int64_t classes[32] = {};
    classes[0] = nkeys - static_cast<int64_t>(by_key.size());
    for (const auto& [key, v] : by_key) {
        // Finds the class by doubling: a key with 5 places passes 2 and 4 but not 8, and so lands
        // in class 2.
        int j = 0;
        while (static_cast<int64_t>(v.size()) >= (int64_t{1} << (j + 1))) ++j;
        classes[j] += 1;
    }
    // Works out as N - trim * sqrt(N) for N keys. With N = 4 and trim 1 that is 2. At trim 0 the
    // tiny constant vanishes in rounding, the limit equals N, and the sum can never exceed it.
    const double limit = (1 - (1e-32 + trim) / std::sqrt(static_cast<double>(nkeys))) * static_cast<double>(nkeys);
    int64_t sum = 0, bound = -1;
    for (int j = 0; j < 32 && bound < 0; ++j) {
        sum += classes[j];
        // The upper end of the first class that lifts the sum above the limit becomes the bound.
        // For counts 1, 5, 0, 2 and a limit of 2 the sums are 2, then 3, so the bound is 4 and
        // just the key with 5 places goes.
        if (sum > limit) bound = int64_t{1} << (j + 1);
    }
    RefIndex r;
    auto it = by_key.begin();
    for (int64_t key = 0; key < nkeys; ++key) {
        // The start is noted before any places are added, so an absent or removed key gets an
        // empty run.
        r.first.push_back(static_cast<int32_t>(r.places.size()));
        if (it == by_key.end() || it->first != key) continue;
        // The iterator moves on even if the key is then removed. Otherwise it would stay on that
        // key and the later ones would not be matched.
        const auto here = it++;
        if (bound >= 0 && static_cast<int64_t>(here->second.size()) >= bound) {
            // Counts keys, not the places lost with them.
            r.removed += 1;
            continue;
        }
        r.places.insert(r.places.end(), here->second.begin(), here->second.end());
    }
    r.first.push_back(static_cast<int32_t>(r.places.size()));
    return r;
}

TEST(SeedIndex, EqualsTheIndexBuiltFromTheRules) {
    const std::vector<std::string> patterns = {
        "#", "@", "##", "#@", "#####@",     // up to 11 bits: nothing excluded
        "######", "#######@", "#@#@#@#@#@",  // 12 to 15 bits: homopolymers
        "########", "###-#@-##@##", "###--#-#--#-###", "@@@##@@@##@@",  // 16 and more
        "---", "", "#" + std::string(34, '-') + "######",  // jokers only, empty, beyond 32 letters
        "#-------------@--------------##",
    };
    const std::vector<uint8_t> seq = seedtest::MixedSequence(3, 12000);
    for (bool mask_lower : {false, true})
        for (const std::string& p : patterns) {
            // The places do not depend on the trimming value, so the slow enumeration is done once
            // per pattern and reused for the whole row of trims.
            const KeyPlaces places = RefPlaces(seq, p, RefExcludedKeys(p), mask_lower);
            for (double trim : {0.0, 0.001, 1.0, 30.0, 1e9}) {
                // Masking affects which windows have a key, not how keys are trimmed, so one trim
                // value is enough for it.
                if (mask_lower && trim != 0.001) continue;
                SetSeeds({p});
                gv_trim = trim;
                if (mask_lower) MaskLowercaseCodes();
                feature f;
                const seed_index idx = Build(seq, f);
                const RefIndex ref = RefTrim(places, p, trim);
                const std::string what = "\"" + p + "\" trim " + std::to_string(trim) + (mask_lower ? " -l" : "");
                ASSERT_EQ(idx.first, ref.first) << what;
                // listcompress has one element more than there are places. The comparison that
                // follows therefore runs over the reference's length only.
                ASSERT_EQ(idx.listcompress.size(), ref.places.size() + 1) << what;
                EXPECT_TRUE(std::equal(ref.places.begin(), ref.places.end(), idx.listcompress.begin())) << what;
                EXPECT_EQ(f.keys_removed, ref.removed) << what;
            }
        }
    // Seeds, trim and letter codes are global settings. They are put back so that later tests
    // start from the defaults.
    ResetSettings();
}

TEST(SeedIndex, LowComplexityExclusionDependsOnWeight) {
    // Exclusion works on keys, not on letters. AAAAAAACG has three letters, but its last two sit
    // under @, where G looks like A, so its key is also that of a two-letter word and it is left
    // out.
    struct Case {
        const char* pattern;  // weight in bits in the comment
        const char* word;     // a window of the pattern's span
        bool stored;
    } cases[] = {
        {"#####@", "AAAAAA", true},        // 11: nothing excluded
        {"#####@", "ACACAC", true},
        {"######", "AAAAAA", false},       // 12: homopolymers only
        {"######", "TTTTTT", false},
        {"######", "ACACAC", true},
        {"#######@", "GGGGGGGG", false},   // 15
        {"#######@", "GGGGGGGA", false},   // the seed sees G and A alike under @
        {"#######@", "CTCTCTCT", true},
        {"########", "CCCCCCCC", false},   // 16: two-letter words too
        {"########", "ACACACAC", false},
        {"########", "GTTGTGGG", false},
        {"########", "ACGACGAC", true},
        {"#######@@", "ACGAAAAAA", true},   // 16 bits: three letters under the # positions
        {"#######@@", "AAAAAAACG", false},  // three letters, but keyed like the word AAAAAAACA
        {"#######@@", "AGAGAGAGA", false},
        {"#######@@", "AAAAAAATT", false},
    };
    for (const Case& c : cases) {
        SetSeeds({c.pattern});
        // The pattern spans exactly one word, so doubling the word puts it at offset 0 and again
        // right after.
        const std::string text = std::string(c.word) + c.word;  // each window twice or more
        const std::vector<uint8_t> seq = Codes(text);
        feature f;
        const seed_index idx = Build(seq, f);
        EXPECT_EQ(KeyRun(idx, KeyOf(c.word)).empty(), !c.stored) << c.pattern << " " << c.word;
        // Low-complexity keys are dropped before trimming and must not appear in the count of
        // trimmed keys.
        EXPECT_EQ(f.keys_removed, 0);
    }
}

TEST(SeedIndex, DefaultSeedExcludesTheCHomopolymerKey) {
    SetSeeds({"###-#@-##@##"});
    // C has code 1, which is written as 01 under each # and as 1 under each @, in pattern order.
    // Eight # and two @ make 18 bits, enough for both kinds of exclusion.
    const int32_t ckey = 0b01'01'01'01'1'01'01'1'01'01;
    EXPECT_EQ(KeyOf("CCCCCCCCCCCC"), ckey);
    const std::vector<uint8_t> seq = Codes("CCCCCCCCCCCCCCCCCCCCACGTTGCAAGTC");
    feature f;
    const seed_index idx = Build(seq, f);
    EXPECT_TRUE(KeyRun(idx, ckey).empty());
    // Exactly the windows that are neither a two-letter word nor excluded otherwise are stored.
    for (int32_t p = 0; p + 12 <= static_cast<int32_t>(seq.size()); ++p) {
        const std::string w(std::string("CCCCCCCCCCCCCCCCCCCCACGTTGCAAGTC").substr(p, 12));
        std::set<char> letters(w.begin(), w.end());
        const int32_t key = ComputeSeedKey(seq.data(), p, 0);
        // The letters of the whole window are counted, including those under jokers. Two or fewer
        // there means two or fewer under the key positions, so the key must be among the excluded
        // ones.
        if (letters.size() <= 2) {
            EXPECT_TRUE(KeyRun(idx, key).empty()) << w;
        }
    }
    // The last of the 20 leading Cs starts this window at offset 19. With a span of 12 its end,
    // and so its place, is 31.
    EXPECT_EQ(KeyRun(idx, KeyOf("CACGTTGCAAGT")), std::vector<int32_t>{31});
}

TEST(SeedIndex, TrimmingExampleOfFourKeys) {
    // Seed "#": w = 2, N = 4; counts 1, 5, 0, 2 for A, C, G, T.
    const std::vector<uint8_t> seq = Codes("ACCCCCTT");
    struct {
        double trim;
        std::vector<int32_t> first;
        std::vector<int32_t> places;
        int32_t removed;
    } cases[] = {
        {0.001, {0, 1, 6, 6, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 0},  // limit 3.998: j* = 2, nothing removed
        {1.0, {0, 1, 1, 1, 3}, {1, 7, 8}, 1},                   // limit 2.0: j* = 1, C removed
        {0.0, {0, 1, 6, 6, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 0},     // limit = N: nothing ever removed
        {1e9, {0, 1, 1, 1, 1}, {1}, 2},                          // negative limit: every key with 2+ places
    };
    for (const auto& c : cases) {
        SetSeeds({"#"});
        gv_trim = c.trim;
        feature f;
        // Starting from 10 shows that the build adds to the counter and does not overwrite it.
        f.keys_removed = 10;  // the counter accumulates over indexes
        const seed_index idx = Build(seq, f);
        EXPECT_EQ(idx.first, c.first) << c.trim;
        ASSERT_EQ(idx.listcompress.size(), c.places.size() + 1) << c.trim;
        EXPECT_TRUE(std::equal(c.places.begin(), c.places.end(), idx.listcompress.begin())) << c.trim;
        EXPECT_EQ(f.keys_removed, 10 + c.removed) << c.trim;
    }
    ResetSettings();
}

TEST(SeedIndex, ZeroTrimKeepsEvenAHeavilySkewedKey) {
    // C has 21 places, A and T one each, G none. At trim 1 the limit is 2 and class 0 alone holds
    // three keys, so the bound is 2 and C is removed. At trim 0 no bound is found.
    const std::vector<uint8_t> seq = Codes("A" + std::string(21, 'C') + "T");
    for (double trim : {0.0, 1.0}) {
        SetSeeds({"#"});
        gv_trim = trim;
        feature f;
        const seed_index idx = Build(seq, f);
        EXPECT_EQ(KeyRun(idx, 1).size(), trim == 0.0 ? 21u : 0u) << trim;
        EXPECT_EQ(f.keys_removed, trim == 0.0 ? 0 : 1) << trim;
    }
    ResetSettings();
}

TEST(SeedIndex, ExcludedKeysAreNeitherStoredNorCountedAsRemoved) {
    SetSeeds({"######"});  // 12 bits: homopolymers excluded
    gv_trim = 1e9;         // every key with 2 or more places is removed
    // The 60 As give 55 windows of a single letter. They would also fall to this trim value, so a
    // removed count of 1 shows that exclusion came first and that CGTAGG alone was trimmed.
    const std::vector<uint8_t> seq = Codes(std::string(60, 'A') + "CGTAGGCGTAGG");
    feature f;
    const seed_index idx = Build(seq, f);
    EXPECT_TRUE(KeyRun(idx, 0).empty());
    EXPECT_TRUE(KeyRun(idx, KeyOf("CGTAGG")).empty());  // twice: removed
    EXPECT_EQ(f.keys_removed, 1);
    // Windows left: 72 - 6 + 1 = 67, of which 55 homopolymers and 2 removed.
    EXPECT_EQ(Total(idx), 67 - 55 - 2);
    ResetSettings();
}

TEST(SeedIndex, SeedOfWeightZero) {
    // Without # or @ there is a single key, 0, shared by all windows, so N is 1. At trim 0.999 the
    // limit is 0.001, which is passed at class 1. The bound is then 4 and two places stay.
    struct {
        const char* pattern;
        const char* seq;
        double trim;
        std::vector<int32_t> places;
        int32_t removed;
    } cases[] = {
        {"---", "ACGTN", 0.001, {3, 4}, 0},  // GTN holds an N
        {"---", "ACGTN", 0.999, {3, 4}, 0},
        {"---", "ACGTN", 2.0, {}, 1},      // limit 1 - 2 < 0: two places are too many
        {"---", "ACG", 2.0, {3}, 0},       // one place stays
        {"", "ACG", 0.001, {0, 1, 2, 3}, 0},  // span 0: every position is a window end
    };
    for (const auto& c : cases) {
        SetSeeds({c.pattern});
        gv_trim = c.trim;
        feature f;
        const seed_index idx = Build(Codes(c.seq), f);
        // One key needs a start and an end, even when nothing is stored.
        ASSERT_EQ(idx.first.size(), 2u);
        EXPECT_EQ(KeyRun(idx, 0), c.places) << c.pattern << " " << c.seq << " " << c.trim;
        EXPECT_EQ(f.keys_removed, c.removed);
    }
    ResetSettings();
}

TEST(SeedIndex, ChunkAsLongAsTheSpanOrShorter) {
    SetSeeds({"###-#@-##@##", "###--#-#--#-###"});
    const std::string letters = "ACGTACGTTGCAACG";
    for (int32_t s = 0; s < 2; ++s) {
        const int32_t n = gv_motif_span[s];
        // Cutting the text to the span leaves room for exactly one window, whose place equals the
        // span. Both patterns weigh 18 bits, hence the 2^18 + 1 starts.
        const std::vector<uint8_t> exact = Codes(letters.substr(0, n));
        feature f;
        const seed_index one = Build(exact, f, s);
        EXPECT_EQ(one.first.size(), (std::size_t{1} << 18) + 1);
        EXPECT_EQ(Total(one), 1);
        EXPECT_EQ(KeyRun(one, ComputeSeedKey(exact.data(), 0, s)), std::vector<int32_t>{n});

        // One letter less and no window fits. The table of starts must still have its full size,
        // filled with zeros, so that a lookup by any key finds an empty run.
        const std::vector<uint8_t> shorter = Codes(letters.substr(0, n - 1));
        const seed_index none = Build(shorter, f, s);
        EXPECT_EQ(none.first.size(), (std::size_t{1} << 18) + 1);
        EXPECT_EQ(none.listcompress.size(), 1u);
        for (int32_t v : none.first) ASSERT_EQ(v, 0);
        // A null sequence is accepted when its length is 0.
        const seed_index empty = CreateKeyList(nullptr, 0, s, &f);
        EXPECT_EQ(Total(empty), 0);
    }
}

TEST(SeedIndex, AnExcludedLetterAnywhereInTheWindowKeepsItOut) {
    SetSeeds({"##-##"});
    feature f;
    // The N lies under the joker and does not enter the key, yet it still rules the window out.
    EXPECT_EQ(Total(Build(Codes("ACNGT"), f)), 0);
    EXPECT_EQ(Total(Build(Codes("ACTGT"), f)), 1);
    // Eleven letters hold seven windows of span 5. Five of them cover the N at offset 5, which
    // leaves the first and the last.
    EXPECT_EQ(Total(Build(Codes("ACTGTNACTGT"), f)), 2);
    SetSeeds({"##-##"});
    MaskLowercaseCodes();
    // Once lower case is masked, a small letter acts like an N, under a joker too.
    EXPECT_EQ(Total(Build(Codes("ACtGT"), f)), 0);
    EXPECT_EQ(Total(Build(Codes("ACTGTaACTGT"), f)), 2);
    ResetSettings();
}

TEST(SeedIndex, RunsAreAscendingWindowEndsOfTheirKey) {
    ResetSettings();
    // A fixed seed gives the same letters on each run, and codes 0 to 3 mean that no window is
    // lost to an excluded letter.
    seedtest::Rng r(5);
    std::vector<uint8_t> seq(200000);
    for (auto& c : seq) c = static_cast<uint8_t>(r.below(4));
    feature f;
    for (int32_t s = 0; s < gv_nb_motifs; ++s) {
        const seed_index idx = Build(seq, f, s);
        const int32_t n = gv_motif_span[s];
        ASSERT_EQ(idx.first.size(), (std::size_t{1} << gv_motif_weight[s]) + 1);
        EXPECT_EQ(idx.listcompress.size(), static_cast<std::size_t>(Total(idx)) + 1);
        int64_t windows = 0;
        for (std::size_t key = 0; key + 1 < idx.first.size(); ++key) {
            // Starts may not decrease, or a run would have a negative length and overlap its
            // neighbour.
            ASSERT_LE(idx.first[key], idx.first[key + 1]);
            for (int32_t k = idx.first[key]; k < idx.first[key + 1]; ++k) {
                const int32_t place = idx.listcompress[k];
                ASSERT_GE(place, n);
                ASSERT_LE(place, static_cast<int32_t>(seq.size()));
                // The strict comparison also rules out a place stored twice under one key.
                if (k > idx.first[key]) {
                    ASSERT_LT(idx.listcompress[k - 1], place);
                }
                // Recomputing the key from the window start, place - n, ties each stored place to
                // the run it was found in.
                ASSERT_EQ(ComputeSeedKey(seq.data(), place - n, s), static_cast<int32_t>(key));
                ++windows;
            }
        }
        EXPECT_EQ(windows, Total(idx));
        // Random letters: only the rare two-letter windows (about 0.6%) are missing.
        EXPECT_GT(Total(idx), 0.98 * static_cast<double>(seq.size() - n + 1));
    }
    EXPECT_EQ(f.keys_removed, 0);
}

// A long index is built in parts on the idle threads of a pool: the same runs, the same
// removed keys, whether the windows are one record's or those of records of every size.
TEST(SeedIndex, BuiltInPartsOnAPoolEqualsTheBuildOnOneThread) {
    ResetSettings();
    gv_trim = 30.0;
    // The length matters: a short index would not be split, and the two builds would take the same
    // path.
    std::vector<uint8_t> seq = seedtest::MixedSequence(11, 3300000);
    // One over-represented word, so that trimming removes keys.
    const std::vector<uint8_t> word = Codes("ACGGTCATTGCAGT");
    // A step of 997 writes about 3300 copies of the word across the sequence, far more than its
    // keys would get otherwise.
    for (std::size_t at = 5000; at + word.size() < seq.size(); at += 997)
        std::copy(word.begin(), word.end(), seq.begin() + static_cast<std::ptrdiff_t>(at));
    const int32_t len = static_cast<int32_t>(seq.size());
    struct records {
        std::vector<int32_t> start, size;
    };
    // Starts and sizes are parallel arrays. The second input covers the same letters without gaps
    // and includes an empty record, one of 5 letters and two of about 1.5 million, so the parts of
    // a split build meet very uneven records.
    const std::vector<records> inputs = {
        {{0}, {len}},
        {{0, 1500000, 1500000, 1500005, 3000000, 3000300},
         {1500000, 0, 5, 1499995, 300, len - 3000300}},
    };
    worker_pool pool(4);
    // Worker threads need a moment to become idle, and a build started too early might find none
    // to help. The wait is bounded at 2000 rounds of at least a millisecond. If it runs out, the
    // results must still agree.
    for (int tries = 0; pool.idle_workers() < 3 && tries < 2000; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const records& in : inputs)
        for (int32_t s = 0; s < gv_nb_motifs; ++s) {
            const int32_t nrec = static_cast<int32_t>(in.start.size());
            feature alone, helped;
            const seed_index a = CreateJointKeyList(seq.data(), nrec, in.start.data(), in.size.data(), s, &alone);
            // The same build with the pool passed in. The call without a pool serves as the
            // single-threaded reference.
            const seed_index b =
                CreateJointKeyList(seq.data(), nrec, in.start.data(), in.size.data(), s, &helped, &pool);
            const std::string what = std::to_string(nrec) + " records, seed " + std::to_string(s);
            ASSERT_EQ(a.first, b.first) << what;
            // Sizes are asserted first because the element comparison reads as many elements from
            // b as a has.
            ASSERT_EQ(a.listcompress.size(), b.listcompress.size()) << what;
            EXPECT_TRUE(std::equal(a.listcompress.begin(), a.listcompress.end(), b.listcompress.begin())) << what;
            // Without a removed key the equality of the two counters would say nothing about
            // trimming in parts.
            EXPECT_GT(alone.keys_removed, 0) << what;
            EXPECT_EQ(alone.keys_removed, helped.keys_removed) << what;
        }
    ResetSettings();
}

// A status of -1 means that no exit took place, since it is only set from a caught KofaExit.
struct Outcome {
    bool exited = false;
    int status = -1;
    std::string err;
};

template <class F>
Outcome Capture(F fn) {
    Outcome o;
    testing::internal::CaptureStderr();
    try {
        fn();
    } catch (const KofaExit& e) {
        o.exited = true;
        o.status = e.status;
    }
    // Read after the handler, so the capture ends and the text is kept whether or not fn asked for
    // an exit.
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

TEST(SeedWeights, ThirtyBitsAreIndexedThirtyOneRefused) {
    const std::string heaviest(15, '#');  // 30 bits
    // The heavy seed comes second, so a check that looked at the first pattern alone would not
    // notice it.
    SetSeeds({"#", heaviest});
    Outcome ok = Capture([] { CheckSeedWeights(); });
    EXPECT_FALSE(ok.exited);
    EXPECT_EQ(ok.err, "");

    // Two bits for the first #, 28 for the next fourteen and one for the @ make 31. The joker adds
    // nothing to the weight but must appear in the quoted pattern.
    const std::string heavy = "#-" + std::string(14, '#') + "@";  // 31 bits
    SetSeeds({"##", heavy});
    Outcome refused = Capture([] { CheckSeedWeights(); });
    EXPECT_TRUE(refused.exited);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "* Error : seed \"" + heavy +
                               "\" has a weight of 31 bits, more than the 30 bits a seed index can hold \n");

    // Forty # make 80 bits, more than an integer key could hold. The message must still give the
    // true sum.
    SetSeeds({std::string(40, '#')});
    Outcome far = Capture([] { CheckSeedWeights(); });
    EXPECT_EQ(far.status, 1);
    EXPECT_NE(far.err.find("has a weight of 80 bits"), std::string::npos);
    ResetSettings();
}

TEST(SeedWeights, DefaultSeedsPass) {
    ResetSettings();
    Outcome o = Capture([] { CheckSeedWeights(); });
    EXPECT_FALSE(o.exited);
}

TEST(SeedWeights, IndexOfAHeavierSeedIsAnAllocationFailure) {
    // This seed weighs 31 bits, and CheckSeedWeights is not called. CreateKeyList has to refuse it
    // on its own, and does so in the form of an allocation error with status 1.
    SetSeeds({std::string(15, '#') + "@"});
    const std::vector<uint8_t> seq = Codes("ACGTACGTACGTACGTACGT");
    feature f;
    Outcome o = Capture([&] { CreateKeyList(seq.data(), static_cast<int32_t>(seq.size()), 0, &f); });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "* Allocation Error :\"bucklet\", function \"CreateKeyList()\"\n");
    ResetSettings();
}

}  // namespace

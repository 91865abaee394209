// Trinucleotide quality measures, the expected pair table, and the filtering of a strand's list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "post/post_internal.h"

namespace {

// ---------------------------------------------------------------------------------------------
// trinucleotide_entropy, pair_information, computeWordMutationProbabilities.

TEST(PostMeasures, TrinucleotideEntropyByHand) {
    struct Case {
        std::vector<std::pair<int, int32_t>> counts;  // (code, count)
        double bits;
    };
    const Case cases[] = {
        {{}, 0.0},
        {{{17, 9}}, 0.0},
        {{{4, 5}, {17, 5}}, 1.0},
        {{{0, 1}, {1, 1}, {2, 2}}, 1.5},
        {{{6, 3}, {27, 3}, {44, 3}, {49, 3}}, 2.0},
        {{{10, 3}, {20, 1}}, 0.8112781244591328},  // -(3/4 log2 3/4 + 1/4 log2 1/4)
    };
    for (const Case& c : cases) {
        int32_t counts[64] = {};
        for (auto [code, n] : c.counts) counts[code] = n;
        EXPECT_NEAR(trinucleotide_entropy(counts), c.bits, 1e-12);
    }
    int32_t uniform[64];
    for (int32_t& n : uniform) n = 7;
    EXPECT_NEAR(trinucleotide_entropy(uniform), 6.0, 1e-12);
    int32_t single[64] = {};
    single[3] = 4;
    EXPECT_FALSE(std::signbit(trinucleotide_entropy(single)));  // 0, not -0
}

TEST(PostMeasures, PairInformationByHand) {
    std::vector<int32_t> counts(4096, 0);
    std::vector<double> expected(4096, 0.0);
    EXPECT_EQ(pair_information(counts.data(), expected.data()), 0.0);  // no pair at all
    // Diagonal cells use the observed frequency.
    counts[64 * 1 + 1] = 2;
    counts[64 * 9 + 9] = 2;
    EXPECT_NEAR(pair_information(counts.data(), expected.data()), -1.0, 1e-12);
    // Off-diagonal cells use the expected probability, whatever their count.
    counts[64 * 9 + 9] = 0;
    counts[64 * 1 + 1] = 1;
    counts[64 * 1 + 2] = 3;
    expected[64 * 1 + 2] = 0.25;
    expected[64 * 1 + 1] = 0.9;  // not read: a diagonal cell
    EXPECT_NEAR(pair_information(counts.data(), expected.data()), -1.0, 1e-12);  // 1/4 log2 1/4 twice
    // An observed pair the table does not expect adds 0 instead of NaN.
    counts[64 * 5 + 40] = 6;
    const double with_unexpected = pair_information(counts.data(), expected.data());
    EXPECT_TRUE(std::isfinite(with_unexpected));
    EXPECT_NEAR(with_unexpected, 0.1 * std::log2(0.1) + 0.25 * std::log2(0.25), 1e-12);  // T = 10
    // Without a table every off-diagonal cell adds 0.
    EXPECT_NEAR(pair_information(counts.data(), nullptr), 0.1 * std::log2(0.1), 1e-12);
}

TEST(PostMeasures, WordMutationProbabilities) {
    int32_t tri[2][64] = {};
    tri[0][0] = 1;
    tri[0][5] = 3;  // S1 = 4
    tri[1][5] = 2;
    tri[1][63] = 8;  // S2 = 10
    double** table = computeWordMutationProbabilities(tri);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table, gp_word_probabilities);
    EXPECT_DOUBLE_EQ(table[5][63], 0.6);  // 3 x 8 / 40
    EXPECT_DOUBLE_EQ(table[0][5], 0.05);
    EXPECT_DOUBLE_EQ(table[5][5], 0.15);
    EXPECT_DOUBLE_EQ(table[0][63], 0.2);
    EXPECT_EQ(table[63][0], 0.0);
    EXPECT_EQ(table[1], table[0] + 64);  // one block, read as 64 x i + j
    EXPECT_EQ(table[0][64 * 5 + 63], table[5][63]);
    double sum = 0.0;
    for (int k = 0; k < 4096; ++k) sum += table[0][k];
    EXPECT_NEAR(sum, 1.0, 1e-12);

    // Sums are unsigned 32-bit: two counts of 2^31 - 1 add to 2^32 - 2, not a negative number.
    int32_t big[2][64] = {};
    big[0][0] = 2147483647;
    big[0][1] = 2147483647;
    big[1][0] = 1;
    EXPECT_EQ(computeWordMutationProbabilities(big), table);  // the same table, refilled
    EXPECT_DOUBLE_EQ(table[0][0], 0.5);
    EXPECT_DOUBLE_EQ(table[1][0], 0.5);

    // No complete trinucleotide in one of the inputs: every entry is 0.0, never NaN.
    int32_t none[2][64] = {};
    none[0][7] = 12;
    computeWordMutationProbabilities(none);
    for (int k = 0; k < 4096; ++k) ASSERT_EQ(table[0][k], 0.0) << k;
    std::vector<int32_t> observed(4096, 0);
    observed[64 * 7 + 8] = 5;
    observed[64 * 7 + 7] = 5;
    const double info = pair_information(observed.data(), table[0]);
    EXPECT_TRUE(std::isfinite(info));
    EXPECT_NEAR(info, -0.5, 1e-12);
}

// ---------------------------------------------------------------------------------------------
// measure_alignment and filter_alignments.

// Every trinucleotide exactly once (66 letters, 64 windows).
const std::string kDeBruijn = "AAACAAGAATACCACGACTAGCAGGAGTATCATGATTCCCGCCTCGGCGTCTGCTTGGGTGTTTAA";

std::vector<uint8_t> codes(const std::string& letters) {
    std::vector<uint8_t> v;
    for (char c : letters) v.push_back(static_cast<uint8_t>(std::string("ACGT").find(c)));
    return v;
}

std::string repeat(const std::string& unit, std::size_t n) {
    std::string s;
    while (s.size() < n) s += unit;
    return s.substr(0, n);
}

// One gap-free anchor over [0, len) of both sequences.
MA* make_record(int32_t len, int32_t score, int32_t chunk2 = 0) {
    MA* m = checked_new<MA>("ma", "test");
    m->succ = nullptr;
    m->tuples = CreateTuple(len, 0, len);
    m->begin1 = m->begin2 = 0;
    m->end1 = m->end2 = len;
    m->score = score;
    m->chunk2 = chunk2;
    return m;
}

class PostFilter : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettings();
        f.score_threshold = 20;
        int32_t none[2][64] = {};
        computeWordMutationProbabilities(none);  // no expected pair: off-diagonal cells add 0
    }
    void TearDown() override {
        free_MA_list(f.ma_head);
        ResetSettings();
    }
    feature f;  // tri_pair not allocated yet: the filter allocates it on first use
};

TEST_F(PostFilter, ScoreAtTheThresholdIsRemovedWithoutRealignment) {
    const auto s = codes(repeat("ACGT", 30));
    MA* m = make_record(30, 20);
    m->ts = 777;
    m->gaps = 5;
    m->entropy = 9.5f;
    m->mutual_info = 1.25f;
    f.tri_count1[0] = 42;
    EXPECT_TRUE(measure_alignment(&f, m, s.data(), s.data()));
    EXPECT_EQ(m->ts, 777);
    EXPECT_EQ(m->gaps, 5);
    EXPECT_EQ(m->entropy, 9.5f);
    EXPECT_EQ(m->mutual_info, 1.25f);
    EXPECT_EQ(f.tri_count1[0], 42);
    EXPECT_TRUE(f.tri_pair.empty());
    m->score = 21;
    gv_entropy = 0.0;
    EXPECT_FALSE(measure_alignment(&f, m, s.data(), s.data()));
    EXPECT_EQ(m->ts, 0);
    EXPECT_EQ(m->gaps, 0);
    EXPECT_EQ(f.tri_count1[0], 0);
    free_MA(m);
}

TEST_F(PostFilter, EntropyAndPairInformationOfMatchingRuns) {
    struct Case {
        const char* name;
        std::string seq1;
        std::string seq2;
        float entropy;
        bool kept_by_default;
    };
    const std::string acgt = repeat("ACGT", 26);  // 24 trinucleotides: ACG CGT GTA TAC, 6 each
    std::string every_third = acgt;               // no three matching columns in a row
    for (std::size_t i = 2; i < every_third.size(); i += 3) every_third[i] = every_third[i] == 'A' ? 'C' : 'A';
    const Case cases[] = {
        {"four trinucleotides", acgt, acgt, 2.0f, false},
        {"dinucleotide repeat", repeat("AC", 20), repeat("AC", 20), 1.0f, false},
        {"no matching run of three", acgt, every_third, 0.0f, false},
        {"all 64 trinucleotides", kDeBruijn, kDeBruijn, 6.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s1 = codes(c.seq1);
        const auto s2 = codes(c.seq2);
        MA* m = make_record(static_cast<int32_t>(s1.size()), 100);
        gv_entropy = 2.8;
        EXPECT_EQ(measure_alignment(&f, m, s1.data(), s2.data()), !c.kept_by_default);
        EXPECT_NEAR(m->entropy, c.entropy, 1e-6);
        EXPECT_TRUE(std::isfinite(m->mutual_info));
        EXPECT_LE(m->mutual_info, 0.0f);
        gv_entropy = 0.0;
        EXPECT_FALSE(measure_alignment(&f, m, s1.data(), s2.data()));  // -e 0 keeps everything
        free_MA(m);
    }
}

TEST_F(PostFilter, EntropyEqualToTheLimitIsKept) {
    const auto s = codes(repeat("ACGT", 26));
    MA* m = make_record(26, 100);
    gv_entropy = 2.0;
    EXPECT_FALSE(measure_alignment(&f, m, s.data(), s.data()));
    EXPECT_EQ(m->entropy, 2.0f);
    // Identical sequences: only diagonal pairs, four of them at 1/4 each.
    EXPECT_NEAR(m->mutual_info, -2.0f, 1e-6);
    gv_entropy = std::nextafter(2.0, 3.0);
    EXPECT_TRUE(measure_alignment(&f, m, s.data(), s.data()));
    free_MA(m);
}

TEST_F(PostFilter, StatisticsAreRecountedFromScratch) {
    const std::string a = repeat("ACGT", 30);
    std::string b = a;
    b[4] = 'G';  // A -> G, transition, position 4 (codon position 1)
    b[9] = 'A';  // C -> A, transversion, position 9 (codon position 0)
    const auto s1 = codes(a);
    const auto s2 = codes(b);
    MA* m = make_record(30, 100);
    for (int k = 0; k < 3; ++k) m->mutations1[k] = m->mutations2[k] = 50;
    m->ts = m->tv = m->gaps = m->base_insert1 = m->base_insert2 = m->num_insert1 = m->num_insert2 = 50;
    for (int k = 0; k < 64; ++k) f.tri_count1[k] = f.tri_count2[k] = f.tri_count_match[k] = 3;
    gv_entropy = 0.0;
    measure_alignment(&f, m, s1.data(), s2.data());
    EXPECT_EQ(m->ts, 1);
    EXPECT_EQ(m->tv, 1);
    EXPECT_EQ(m->mutations1[0], 1);
    EXPECT_EQ(m->mutations1[1], 1);
    EXPECT_EQ(m->mutations1[2], 0);
    EXPECT_EQ(m->gaps + m->base_insert1 + m->base_insert2 + m->num_insert1 + m->num_insert2, 0);
    int32_t n1 = 0;
    for (int k = 0; k < 64; ++k) n1 += f.tri_count1[k];
    EXPECT_EQ(n1, 28);
    free_MA(m);
}

TEST_F(PostFilter, FilterKeepsOrderAndListEnds) {
    const auto s = codes(kDeBruijn);
    const int32_t starts[1] = {0};
    auto build = [&](const std::vector<int32_t>& scores, int32_t len) {
        MA* prev = nullptr;
        f.ma_head = f.ma_tail = nullptr;
        for (std::size_t i = 0; i < scores.size(); ++i) {
            MA* m = make_record(len, scores[i]);
            m->chunk1 = static_cast<int32_t>(i);  // identifies the record
            if (prev)
                prev->succ = m;
            else
                f.ma_head = m;
            prev = m;
        }
        f.ma_tail = prev;
    };
    // Removed at the head, in the middle and at the tail.
    build({5, 50, 20, 60, 70, 1}, 66);
    filter_alignments(&f, s.data(), s.data(), starts);
    std::vector<int32_t> kept;
    for (MA* p = f.ma_head; p; p = p->succ) kept.push_back(p->chunk1);
    EXPECT_EQ(kept, (std::vector<int32_t>{1, 3, 4}));
    ASSERT_NE(f.ma_tail, nullptr);
    EXPECT_EQ(f.ma_tail->chunk1, 4);
    EXPECT_EQ(f.ma_tail->succ, nullptr);
    free_MA_list(f.ma_head);
    // Every record removed: both ends null.
    build({5, 50, 10}, 66);
    gv_entropy = 6.5;  // above the 6 bits of the record kept by its score
    filter_alignments(&f, s.data(), s.data(), starts);
    EXPECT_EQ(f.ma_head, nullptr);
    EXPECT_EQ(f.ma_tail, nullptr);
    // An empty list only clears the tail.
    MA stale{};
    f.ma_tail = &stale;
    filter_alignments(&f, s.data(), s.data(), starts);
    EXPECT_EQ(f.ma_tail, nullptr);
}

TEST_F(PostFilter, SecondSequenceReadFromTheRecordsChunk) {
    gv_entropy = 2.0;
    const auto s1 = codes(repeat("ACGT", 26));
    // Chunk 0 of the second sequence is a single repeated letter; chunk 1 matches the query.
    const auto s2 = codes(std::string(100, 'A') + repeat("ACGT", 26));
    const int32_t starts[2] = {0, 100};
    f.ma_head = f.ma_tail = make_record(26, 100, 1);
    filter_alignments(&f, s1.data(), s2.data(), starts);
    ASSERT_NE(f.ma_head, nullptr);
    EXPECT_EQ(f.ma_head->entropy, 2.0f);
    EXPECT_EQ(f.ma_head->ts + f.ma_head->tv, 0);
    f.ma_head->chunk2 = 0;
    filter_alignments(&f, s1.data(), s2.data(), starts);
    EXPECT_EQ(f.ma_head, nullptr);
}

TEST_F(PostFilter, EveryFigureFiniteWithoutCompleteTrinucleotides) {
    // The pair table of an input without trinucleotides, and a record too short to hold one.
    const auto s1 = codes("AC");
    const auto s2 = codes("CA");  // two transversions
    MA* m = make_record(2, 100);
    gv_entropy = 0.0;
    EXPECT_FALSE(measure_alignment(&f, m, s1.data(), s2.data()));
    EXPECT_EQ(m->entropy, 0.0f);
    EXPECT_EQ(m->mutual_info, 0.0f);
    EXPECT_EQ(m->tv, 2);
    free_MA(m);
    // Mismatched trinucleotides against a table that expects none of them.
    const auto t1 = codes(repeat("ACGT", 30));
    const auto t2 = codes(repeat("TGCA", 30));
    m = make_record(30, 100);
    measure_alignment(&f, m, t1.data(), t2.data());
    EXPECT_TRUE(std::isfinite(m->entropy));
    EXPECT_TRUE(std::isfinite(m->mutual_info));
    EXPECT_EQ(m->mutual_info, 0.0f);
    free_MA(m);
}

}  // namespace

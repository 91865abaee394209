// The interchange formats (BLAST tabular, BED12, PAF, MAF, SAM): ids, numbers, the columns they
// read, both strands, the SAM header and flags.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "output/output.h"

namespace {

std::vector<uint8_t> codes(const std::string& letters) {
    std::vector<uint8_t> out;
    for (char c : letters) out.push_back(static_cast<uint8_t>(std::strchr(kCodeLetters, c) - kCodeLetters));
    return out;
}

data store_of(const std::vector<std::string>& names, const std::vector<std::string>& ids,
              const std::vector<std::string>& seqs) {
    data d;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        d.chunkname.push_back(names[i]);
        d.chunkid.push_back(ids[i]);
        d.chunkstart.push_back(d.size);
        d.chunksize.push_back(static_cast<int32_t>(seqs[i].size()));
        const auto c = codes(seqs[i]);
        d.data.insert(d.data.end(), c.begin(), c.end());
        d.size += static_cast<int32_t>(seqs[i].size());
        ++d.count;
    }
    return d;
}

TEST(BlastNumbers, WrittenAsBlastnWritesThem) {
    // Pairs seen in blastn 2.12 output: the value it computed and the text it printed.
    const struct {
        double value;
        const char* text;
    } evalues[] = {{0.0, "0.0"},          {1e-185, "0.0"},        {4.56359e-180, "4.56e-180"},
                   {1.73352e-86, "1.73e-86"}, {0.000876657, "8.77e-04"}, {0.000901005, "0.001"},
                   {0.0978053, "0.098"},  {0.109184, "0.11"},     {0.977833, "0.98"},
                   {1.00141, "1.0"},      {9.82287, "9.8"},       {10.0696, "10"},
                   {906800.0, "906800"}};
    for (const auto& e : evalues) EXPECT_EQ(blast_evalue_text(e.value), e.text) << e.value;
    const struct {
        double value;
        const char* text;
    } bits[] = {{21.4, "21.4"},  {97.1461, "97.1"},   {100.839, "100"},
                {1101.72, "1101"}, {99720.2, "99720"}, {110800.0, "1.108e+05"}};
    for (const auto& b : bits) EXPECT_EQ(blast_bitscore_text(b.value), b.text) << b.value;
}

TEST(RecordIds, FirstWordOrANumberedName) {
    data d = store_of({"a_b", "_", "c"}, {"a", "", "c"}, {"A", "C", "G"});
    EXPECT_EQ(record_id(d, 0, true), "a");
    EXPECT_EQ(record_id(d, 1, true), "Query_2");
    EXPECT_EQ(record_id(d, 1, false), "Subject_2");
    d.chunkid.clear();  // a store built without ids
    EXPECT_EQ(record_id(d, 0, false), "a_b");
}

// Query q1 (30 letters) and s1 (26 letters). The record: 10 pairs (one N/N, one G/T), two query
// letters opposite a gap, 10 pairs ending in lower-case query letters; begin 5 and 3.
class Interchange : public ::testing::Test {
protected:
    const std::string q = "TTTTTACGTNACGTACCGATTACAgatTTT";
    const std::string s = "GGGACGTNACTTAGATTACAGATGGG";
    data query = store_of({"q1_long_name"}, {"q1"}, {q});
    data subject = store_of({"s1_long_name"}, {"s1"}, {s});
    std::vector<uint8_t> query_rev;
    MA m{};

    void SetUp() override {
        ResetSettings();
        gv_lambda = 0.25;
        gv_K = 0.125;
        gv_delta = 2;
        m.begin1 = 5;
        m.end1 = 27;
        m.begin2 = 3;
        m.end2 = 23;
        m.score = 40;
        m.tuples = CreateTuple(13, -2, 10);       // [5, 15) against [3, 13)
        m.tuples->succ = CreateTuple(23, -4, 10);  // [17, 27) against [13, 23)
    }
    void TearDown() override {
        free_tuples(m.tuples);
        if (gv_output) std::fclose(gv_output);
        gv_output = nullptr;
    }

    // The record on the reverse strand: the same letters, now the reverse image of the query.
    void make_reverse() {
        m.reverse = 1;
        query_rev = query.data;
    }

    std::string run(int32_t display) {
        gv_display = display;
        gv_output = std::tmpfile();
        print_results(&m, query, query_rev, subject);
        std::fflush(gv_output);
        std::rewind(gv_output);
        std::string text;
        for (int c; (c = std::fgetc(gv_output)) != EOF;) text += static_cast<char>(c);
        std::fclose(gv_output);
        gv_output = nullptr;
        return text;
    }
};

TEST_F(Interchange, ColumnCounts) {
    record_view v = view_of(&m, query, query_rev, subject);
    build_runs(v, kStatsPieceTexts);
    ASSERT_EQ(v.runs.size(), 3u);
    const column_counts n = count_columns(v);
    EXPECT_EQ(n.columns, 22);
    EXPECT_EQ(n.pairs, 20);
    EXPECT_EQ(n.identical, 19);     // N/N is identical, G/T is not
    EXPECT_EQ(n.edit_matches, 18);  // nor is N/N here
    EXPECT_EQ(n.gap_opens, 1);
    EXPECT_EQ(n.seq1_gaps, 2);
    EXPECT_EQ(n.seq2_gaps, 0);
    EXPECT_EQ(n.psl_n, 1);
    EXPECT_EQ(n.psl_rep, 3);
    EXPECT_EQ(n.psl_matches, 15);
    EXPECT_EQ(n.psl_mismatches, 1);
}

TEST_F(Interchange, ForwardRecordInEachFormat) {
    // E-value 30 x 0.125 x 26 x e^-10 = 0.00443; bits (10 + ln 8) / ln 2 = 17.43.
    const std::string tags = "\tZE:f:0.00443\tZB:f:17.4\n";
    EXPECT_EQ(run(6), "q1\ts1\t86.364\t22\t1\t1\t6\t27\t4\t23\t0.004\t17.4\n");
    EXPECT_EQ(run(7), "q1\t5\t27\ts1:4-23\t17\t+\t5\t27\t0\t2\t10,10\t0,12\n");
    EXPECT_EQ(run(8), "q1\t30\t5\t27\t+\ts1\t26\t3\t23\t18\t22\t255\tNM:i:4\tAS:i:40\tcg:Z:10M2I10M" + tags);
    EXPECT_EQ(run(9), "##maf version=1\n\na score=40\ns s1 3 20 + 26 ACGTNACTTA--GATTACAGAT\n"
                      "s q1 5 22 + 30 ACGTNACGTACCGATTACAgat\n\n");
    gp_command_line = "kofa -d 10 q.fa s.fa";
    EXPECT_EQ(run(10), "@HD\tVN:1.6\n@SQ\tSN:s1\tLN:26\n@PG\tID:kofa\tPN:kofa\tVN:1.14\tCL:kofa -d 10 q.fa s.fa\n"
                       "q1\t0\ts1\t4\t255\t5H10M2I10M3H\t*\t0\t0\tACGTNACGTACCGATTACAGAT\t*\tAS:i:40\tNM:i:4" +
                           tags);
}

// Query coordinates on the forward strand: [30 - 27, 30 - 5) = [3, 25); the subject runs
// backwards in BLAST tabular; BED blocks in increasing forward order; MAF and SAM on the strand
// of the record (MAF's start counts from the end of the query record).
TEST_F(Interchange, ReverseRecordInEachFormat) {
    make_reverse();
    const std::string tags = "\tZE:f:0.00443\tZB:f:17.4\n";
    EXPECT_EQ(run(6), "q1\ts1\t86.364\t22\t1\t1\t4\t25\t23\t4\t0.004\t17.4\n");
    EXPECT_EQ(run(7), "q1\t3\t25\ts1:4-23\t17\t-\t3\t25\t0\t2\t10,10\t0,12\n");
    EXPECT_EQ(run(8), "q1\t30\t3\t25\t-\ts1\t26\t3\t23\t18\t22\t255\tNM:i:4\tAS:i:40\tcg:Z:10M2I10M" + tags);
    EXPECT_EQ(run(9), "##maf version=1\n\na score=40\ns s1 3 20 + 26 ACGTNACTTA--GATTACAGAT\n"
                      "s q1 5 22 - 30 ACGTNACGTACCGATTACAgat\n\n");
    const std::string sam = run(10);
    EXPECT_NE(sam.find("\nq1\t16\ts1\t4\t255\t5H10M2I10M3H\t*\t0\t0\tACGTNACGTACCGATTACAGAT\t*\tAS:i:40\tNM:i:4" + tags),
              std::string::npos)
        << sam;
}

TEST_F(Interchange, EmptyListPrintsOnlyTheHeaders) {
    gp_command_line.clear();
    const struct {
        int32_t display;
        const char* expected;
    } cases[] = {{6, ""}, {7, ""}, {8, ""}, {9, "##maf version=1\n\n"},
                 {10, "@HD\tVN:1.6\n@SQ\tSN:s1\tLN:26\n@PG\tID:kofa\tPN:kofa\tVN:1.14\n"}};
    for (const auto& c : cases) {
        gv_display = c.display;
        gv_output = std::tmpfile();
        print_results(nullptr, query, query_rev, subject);
        std::fflush(gv_output);
        std::rewind(gv_output);
        std::string text;
        for (int ch; (ch = std::fgetc(gv_output)) != EOF;) text += static_cast<char>(ch);
        std::fclose(gv_output);
        gv_output = nullptr;
        EXPECT_EQ(text, c.expected) << "format " << c.display;
    }
}

// FLAG: 16 on the reverse strand, 256 on every record of a query record but its best-scoring one,
// the first in output order on a tie.
TEST(SamFlags, SecondaryAllButTheBestOfEachQueryRecord) {
    ResetSettings();
    gv_lambda = 0.25;
    gv_K = 0.125;
    data query = store_of({"a", "b"}, {"a", "b"}, {std::string(50, 'A'), std::string(50, 'C')});
    data subject = store_of({"s", "t"}, {"s", "t"}, {std::string(60, 'A'), std::string(60, 'C')});
    const std::vector<uint8_t> query_rev = query.data;
    struct Row {
        int32_t chunk1, score;
        uint8_t reverse;
        int flag;
    } rows[] = {{0, 40, 0, 256}, {1, 30, 0, 0}, {0, 50, 1, 16}, {1, 30, 1, 272}, {0, 45, 0, 256}};
    std::vector<MA> recs(std::size(rows));
    for (std::size_t i = 0; i < recs.size(); ++i) {
        recs[i].begin1 = 0;
        recs[i].end1 = 10;
        recs[i].begin2 = 0;
        recs[i].end2 = 10;
        recs[i].chunk1 = rows[i].chunk1;
        recs[i].chunk2 = rows[i].chunk1;
        recs[i].score = rows[i].score;
        recs[i].reverse = rows[i].reverse;
        recs[i].succ = i + 1 < recs.size() ? &recs[i + 1] : nullptr;
    }
    gv_display = 10;
    gv_output = std::tmpfile();
    print_results(&recs[0], query, query_rev, subject);
    std::fflush(gv_output);
    std::rewind(gv_output);
    char line[4096];
    std::vector<std::string> records;
    while (std::fgets(line, sizeof line, gv_output))
        if (line[0] != '@') records.push_back(line);
    std::fclose(gv_output);
    gv_output = nullptr;
    ASSERT_EQ(records.size(), std::size(rows));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string want = std::string(rows[i].chunk1 ? "b" : "a") + "\t" + std::to_string(rows[i].flag) +
                                 "\t" + (rows[i].chunk1 ? "t" : "s") + "\t1\t255\t";
        EXPECT_EQ(records[i].rfind(want, 0), 0u) << records[i];
    }
}

}  // namespace

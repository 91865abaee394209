// Result formats: headers, coordinates, the -O cut, track lines, statistics and measures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "output/output.h"

namespace {

// Checks the text print_results writes for formats 0 to 5, and the figures behind it. Tests build
// small in-memory stores and hand-made records, chain the records through succ, and call run,
// which points the global gv_output at a temporary file and returns what was printed. Settings are
// globals too: SetUp resets them and fixes lambda and K, and a test changes the output limit or
// selected chunk before calling run. Expected E-values and bit scores come from formulas stated
// here, formatted with the conversion each column uses. The last tests call triplet_probability
// directly.
const char* const kHeader2 =
    "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, q. start, q. end, "
    "s. start, s. end, e-value, bit score\n";
const char* const kHeader3 =
    "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n";
const char* const kHeader4 =
    "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n";

data make_store(const std::vector<std::pair<std::string, int32_t>>& chunks) {
    data d;
    for (const auto& [name, size] : chunks) {
        d.chunkname.push_back(name);
        d.chunksize.push_back(size);
        // The start is the total before this chunk is added, so sizes 1000 and 200 give starts 0
        // and 1000.
        d.chunkstart.push_back(d.size);
        d.size += size;
        ++d.count;
    }
    d.data.assign(static_cast<std::size_t>(d.size), 0);  // all 'A'
    return d;
}

// Coordinates are zero-based, half-open and relative to the chunk. On a reverse record, begin1 and
// end1 count along the reverse image of the query chunk.
MA make_record(int32_t b1, int32_t e1, int32_t b2, int32_t e2, int32_t score, int32_t chunk1 = 0,
               int32_t chunk2 = 0, uint8_t reverse = 0) {
    // Value initialisation leaves what is not set below, such as the mismatch and gap counts, at
    // its default; tests fill in what they need.
    MA m{};
    m.begin1 = b1;
    m.end1 = e1;
    m.begin2 = b2;
    m.end2 = e2;
    m.score = score;
    m.chunk1 = chunk1;
    m.chunk2 = chunk2;
    m.reverse = reverse;
    return m;
}

// The links point into the vector's own storage, so the vector must not grow or be copied from
// after this call. Writing the bound as i + 1 < size() keeps an empty vector from wrapping the
// unsigned size.
void link(std::vector<MA>& records) {
    for (std::size_t i = 0; i + 1 < records.size(); ++i) records[i].succ = &records[i + 1];
    if (!records.empty()) records.back().succ = nullptr;
}

std::string fmt(const char* format, double value) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

std::vector<std::string> split_tabs(const std::string& line) {
    // Starting with one empty field keeps empty columns countable: two tabs in a row add an empty
    // string, and a line without tabs gives one field.
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else if (c != '\n')
            out.back() += c;
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        cur += c;
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        }
    }
    // A last line without a newline is kept as well, so line counts also notice unterminated
    // output.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

class OutputFormats : public ::testing::Test {
protected:
    // Query: q1 (1,000 letters) and q2 (200); subject: s1 (500) and s2 (300).
    data query = make_store({{"q1", 1000}, {"q2", 200}});
    data subject = make_store({{"s1", 500}, {"s2", 300}});
    // Stands for the reverse complement of the all-'A' query, and has the same length because it
    // is indexed with the same chunk starts.
    std::vector<uint8_t> query_rev = std::vector<uint8_t>(1200, 3);  // all 'T'

    void SetUp() override {
        ResetSettings();
        // With K = 1/8 the term -ln K / ln 2 is exactly 3, so score 40 gives 10 / ln 2 + 3 = 17.43
        // bits.
        gv_lambda = 0.25;
        gv_K = 0.125;
    }
    void TearDown() override {
        // Only has work to do if a test left run before its own fclose; run sets the pointer to
        // null so the file is not closed twice.
        if (gv_output) std::fclose(gv_output);
        gv_output = nullptr;
    }

    std::string run(const MA* head, int32_t display) {
        gv_display = display;
        gv_output = std::tmpfile();
        // A fatal ASSERT needs a function returning void, so this helper that returns text uses
        // EXPECT.
        EXPECT_NE(gv_output, nullptr);
        print_results(head, query, query_rev, subject);
        std::fflush(gv_output);
        // A stream open for both writing and reading must be repositioned before switching from
        // one to the other.
        std::rewind(gv_output);
        std::string text;
        // An int rather than a char, so that EOF stays distinct from every byte value.
        int c;
        while ((c = std::fgetc(gv_output)) != EOF) text += static_cast<char>(c);
        std::fclose(gv_output);
        gv_output = nullptr;
        return text;
    }

    // Independent statement of the statistics: m x K x n x e^(-lambda score), (lambda score - ln K) / ln 2.
    static double evalue(double m, double n, int32_t score) { return m * gv_K * n * std::exp(-gv_lambda * score); }
    static double bits(int32_t score) { return (gv_lambda * score - std::log(gv_K)) / std::log(2.0); }
};

TEST_F(OutputFormats, EmptyListPrintsOnlyTheHeader) {
    const struct {
        int32_t display;
        const char* expected;
    } cases[] = {{0, ""}, {1, ""}, {2, kHeader2}, {3, kHeader3}, {4, kHeader4}, {5, ""}};
    for (const auto& c : cases) EXPECT_EQ(run(nullptr, c.display), c.expected) << "format " << c.display;
}

TEST_F(OutputFormats, NonPositiveOutputLimitPrintsOnlyTheHeader) {
    std::vector<MA> recs = {make_record(0, 50, 0, 50, 40)};
    link(recs);
    gv_max_output = 0;
    EXPECT_EQ(run(&recs[0], 2), kHeader2);
    EXPECT_EQ(run(&recs[0], 0), "");
    gv_max_output = -3;
    EXPECT_EQ(run(&recs[0], 4), kHeader4);
}

TEST_F(OutputFormats, OutputLimitCutsTheListAfterItsHead) {
    std::vector<MA> recs = {make_record(0, 50, 0, 50, 40), make_record(100, 130, 200, 230, 30),
                            make_record(300, 320, 400, 420, 20)};
    link(recs);
    gv_max_output = 1;
    const std::string one = run(&recs[0], 0);
    ASSERT_EQ(lines_of(one).size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means that the line
    // begins with this prefix.
    EXPECT_EQ(one.rfind("*(1-50)(1-50) ", 0), 0u) << one;
    gv_max_output = 2;
    const auto two = lines_of(run(&recs[0], 3));
    ASSERT_EQ(two.size(), 3u);  // header and two records
    EXPECT_EQ(two[2].rfind("101\t130\t201\t230\t", 0), 0u) << two[2];
    // A limit beyond the list length prints everything: the header and three records. It also
    // shows that the earlier, shorter runs did not cut the links themselves.
    gv_max_output = 1000000;
    EXPECT_EQ(lines_of(run(&recs[0], 2)).size(), 4u);
}

// A reverse record of the 1,000-letter chunk with begin1 10 and end1 60.
TEST_F(OutputFormats, ReverseRecordCoordinatesPerFormat) {
    // On the forward strand [10, 60) becomes [1000 - 60, 1000 - 10) = [940, 990). Format 0 prints
    // it one-based and descending as 990-941, formats 2 and 3 one-based and ascending as 941 and
    // 990, formats 4 and 5 zero-based and half-open as 940 and 990.
    std::vector<MA> recs = {make_record(10, 60, 100, 150, 40, 0, 0, 1)};
    link(recs);
    const std::string f0 = run(&recs[0], 0);
    EXPECT_EQ(f0.rfind("*(990-941)(101-150) Ev: ", 0), 0u) << f0;
    EXPECT_NE(f0.find(" s: 50/50 r\n"), std::string::npos) << f0;

    const auto f2 = split_tabs(lines_of(run(&recs[0], 2)).at(1));
    ASSERT_EQ(f2.size(), 12u);
    EXPECT_EQ(f2[6], "941");
    EXPECT_EQ(f2[7], "990");
    EXPECT_EQ(f2[8], "101");
    EXPECT_EQ(f2[9], "150");

    const auto f3 = split_tabs(lines_of(run(&recs[0], 3)).at(1));
    ASSERT_EQ(f3.size(), 9u);
    EXPECT_EQ(f3[0], "941");
    EXPECT_EQ(f3[1], "990");
    EXPECT_EQ(f3[2], "101");
    EXPECT_EQ(f3[3], "150");
    EXPECT_EQ(f3[6], "r");

    // Index 2, because format 4 prints its header and then a track line before the first record;
    // format 5 has the track line but no header.
    const auto f4 = split_tabs(lines_of(run(&recs[0], 4)).at(2));
    ASSERT_EQ(f4.size(), 9u);
    EXPECT_EQ(f4[1], "940");
    EXPECT_EQ(f4[2], "990");
    EXPECT_EQ(f4[3], "-");
    EXPECT_EQ(f4[4], "100");
    EXPECT_EQ(f4[5], "150");

    const auto f5 = split_tabs(lines_of(run(&recs[0], 5)).at(1));
    ASSERT_EQ(f5.size(), 21u);
    EXPECT_EQ(f5[8], "-");
    EXPECT_EQ(f5[10], "1000");
    EXPECT_EQ(f5[11], "940");
    EXPECT_EQ(f5[12], "990");
    EXPECT_EQ(f5[15], "100");
    EXPECT_EQ(f5[16], "150");
}

TEST_F(OutputFormats, ForwardRecordCoordinatesPerFormat) {
    std::vector<MA> recs = {make_record(10, 60, 100, 150, 40)};
    link(recs);
    EXPECT_EQ(run(&recs[0], 0).rfind("*(11-60)(101-150) Ev: ", 0), 0u);
    const auto f3 = split_tabs(lines_of(run(&recs[0], 3)).at(1));
    EXPECT_EQ(f3[0] + "," + f3[1] + "," + f3[6], "11,60,f");
    const auto f4 = split_tabs(lines_of(run(&recs[0], 4)).at(2));
    EXPECT_EQ(f4[1] + "," + f4[2] + "," + f4[3], "10,60,+");
}

TEST_F(OutputFormats, TrackLineOpensEveryRunOfOneQueryChunk) {
    // The query chunks run q1, q1, q2, q1. A track line opens at each change, so q1 gets a second
    // one: three track lines and four records make seven lines.
    std::vector<MA> recs = {make_record(0, 20, 0, 20, 40, 0), make_record(30, 50, 30, 50, 40, 0),
                            make_record(0, 20, 0, 20, 40, 1), make_record(60, 80, 60, 80, 40, 0)};
    link(recs);
    for (int32_t display : {4, 5}) {
        const auto lines = lines_of(run(&recs[0], display));
        const std::size_t first = display == 4 ? 1 : 0;  // after the header of format 4
        ASSERT_EQ(lines.size(), first + 7) << display;
        const std::string t1 = "track name=\"q1\" description=\"empty\"\n";
        const std::string t2 = "track name=\"q2\" description=\"empty\"\n";
        EXPECT_EQ(lines[first + 0], t1);
        EXPECT_EQ(lines[first + 3], t2);
        EXPECT_EQ(lines[first + 5], t1);
        for (std::size_t i : {1, 2, 4, 6}) EXPECT_EQ(lines[first + i].rfind("track", 0), std::string::npos);
    }
    // The other formats have no track lines.
    EXPECT_EQ(run(&recs[0], 3).find("track"), std::string::npos);
}

// -S 0 searches the whole first file, -S k only chunk k: the E-value's query length follows; the
// PSL qSize is the chunk's size either way.
TEST_F(OutputFormats, SearchSpaceOfTheEvalue) {
    std::vector<MA> recs = {make_record(10, 60, 100, 150, 40, 1, 1)};  // q2 (200) against s2 (300)
    link(recs);
    const struct {
        int32_t selected;
        double m;
    } cases[] = {{0, 1200.0}, {2, 200.0}};
    for (const auto& c : cases) {
        // The setting counts from 1, so 2 selects q2, whose chunk index is 1. The subject side
        // stays at 800, the whole second file, although the record lies in s2.
        gv_selected_chunk = c.selected;
        const double e = evalue(c.m, 800.0, 40);
        EXPECT_EQ(run(&recs[0], 0), "*(11-60)(101-150) Ev: " + fmt("%g", e) + " s: 50/50 f\n") << c.selected;
        const auto f2 = split_tabs(lines_of(run(&recs[0], 2)).at(1));
        EXPECT_EQ(f2[10], fmt("%.2g", e));
        EXPECT_EQ(f2[11], fmt("%.3g", bits(40)));
        const auto f3 = split_tabs(lines_of(run(&recs[0], 3)).at(1));
        // Here 2 is a minimum width, not a precision: "%2g" keeps six significant digits and
        // prints 17.427, while "%.3g" in formats 2 and 4 prints 17.4.
        EXPECT_EQ(f3[7], fmt("%2g", bits(40)));
        EXPECT_EQ(f3[8], fmt("%3g", e));
        const auto f4 = split_tabs(lines_of(run(&recs[0], 4)).at(2));
        EXPECT_EQ(f4[6], fmt("%.3g", bits(40)));
        EXPECT_EQ(f4[7], fmt("%.2g", e));
        const auto f5 = split_tabs(lines_of(run(&recs[0], 5)).at(1));
        EXPECT_EQ(f5[9], "q2");
        EXPECT_EQ(f5[10], "200");
        EXPECT_EQ(f5[13], "s2");
        EXPECT_EQ(f5[14], "300");
    }
    // The two search spaces differ by the factor 1200 / 200.
    EXPECT_NE(fmt("%g", evalue(1200.0, 800.0, 40)), fmt("%g", evalue(200.0, 800.0, 40)));
}

// 50 query letters against 48 subject letters with 4 gap columns (3 + 1) and 5 mismatches in 51
// columns: 42 matches, identity 100 - 200 x 9 / 102.
TEST_F(OutputFormats, IdentityMatchesAndColumns) {
    // Each column holds two symbols, so columns are (50 + 48 + 4) / 2 = 51. Taking off 4 gap
    // columns and 5 mismatches leaves 42 matches.
    MA m = make_record(0, 50, 0, 48, 40);
    m.ts = 2;
    m.tv = 3;
    m.gaps = 4;
    // Query letters opposite a gap: 50 - 3 and 48 - 1 both leave 47 letter pairs, so the lengths
    // and gap counts agree.
    m.base_insert1 = 3;
    m.base_insert2 = 1;
    // Numbers of gaps rather than of gap letters; 2 + 1 gives the 3 gap openings expected in
    // format 2.
    m.num_insert1 = 2;
    m.num_insert2 = 1;
    m.succ = nullptr;
    EXPECT_EQ(record_columns(&m), 51);
    EXPECT_EQ(record_matches(&m), 42);
    EXPECT_NEAR(record_identity(&m), 100.0 - 1800.0 / 102.0, 1e-12);

    // Letters 0..4 'a', 5 'n', 6 'N', 50 'a' (outside the record).
    for (int p = 0; p < 5; ++p) query.data[p] = 16;
    // Lower case and N would show up in repMatches and nCount if columns were read. Without
    // anchors the expected PSL line keeps both at 0.
    query.data[5] = 22;
    query.data[6] = 6;
    query.data[50] = 16;

    const double e = evalue(1200.0, 800.0, 40);
    EXPECT_EQ(lines_of(run(&m, 2)).at(1),
              "q1\ts1\t82.35\t51\t5\t3\t1\t50\t1\t48\t" + fmt("%.2g", e) + "\t" + fmt("%.3g", bits(40)) + "\n");
    // Without anchors there are no columns to split: PSL falls back on the statistics.
    EXPECT_EQ(run(&m, 5), "track name=\"q1\" description=\"empty\"\n42\t5\t0\t0\t2\t3\t1\t1\t+\tq1\t1000\t0\t50\ts1\t500\t0\t48\t\t\t\t\n");
    EXPECT_EQ(lines_of(run(&m, 4)).at(2), "q1\t0\t50\t+\t0\t48\t" + fmt("%.3g", bits(40)) + "\t" +
                                              fmt("%.2g", e) + "\t82.35\n");
    EXPECT_EQ(run(&m, 3), std::string(kHeader3) + "1\t50\t1\t48\t50\t48\tf\t" + fmt("%2g", bits(40)) + "\t" +
                              fmt("%3g", e) + "\n");
}

// The four PSL counts split the aligned columns: query N or n, lower-case matches, other matches,
// other mismatches; they add up to the block sizes.
TEST_F(OutputFormats, PslLetterCountsUseTheRecordStrand) {
    // Reverse record over [10, 20) of the reverse image of q2 against [0, 10) of s1, one anchor.
    const int32_t s = query.chunkstart[1];
    // Column by column: three lower-case matches, five T/T matches, one N against A and one T
    // against G. That gives 3 + 5 + 1 + 1 = 10, the block size.
    const std::vector<uint8_t> q = {17, 17, 17, 3, 3, 6, 3, 3, 3, 3};  // c c c T T N T T T T
    const std::vector<uint8_t> t = {1, 1, 1, 3, 3, 0, 3, 3, 2, 3};     // C C C T T A T T G T
    for (int p = 0; p < 10; ++p) {
        query_rev[s + 10 + p] = q[p];
        subject.data[p] = t[p];
    }
    // Would raise nCount if the record were read one letter too early.
    query_rev[s + 9] = 22;                                     // 'n' just before the record
    for (int p = 0; p < 200; ++p) query.data[s + p] = 22;      // the forward letters never count
    MA m = make_record(10, 20, 0, 10, 40, 1, 0, 1);
    // The arguments are the end in the subject, the subject position minus the query position, and
    // the length: 10, 0 - 10 and 10 describe [10, 20) against [0, 10).
    m.tuples = CreateTuple(10, -10, 10);
    m.succ = nullptr;
    const auto f5 = split_tabs(lines_of(run(&m, 5)).at(1));
    EXPECT_EQ(f5[0], "5");  // matches
    EXPECT_EQ(f5[1], "1");  // misMatches
    EXPECT_EQ(f5[2], "3");  // repMatches
    EXPECT_EQ(f5[3], "1");  // nCount
    // The reverse range [10, 20) of a 200-letter chunk is [200 - 20, 200 - 10) = [180, 190) on the
    // forward strand.
    EXPECT_EQ(f5[11], "180");
    EXPECT_EQ(f5[12], "190");
    EXPECT_EQ(f5[17], "1");
    EXPECT_EQ(f5[18], "10,");
    // The record is a local variable and its anchor was allocated separately, so the test has to
    // release it.
    free_tuples(m.tuples);
}

// With no letters and no gaps the identity formula would divide zero by zero; the expected result
// is a plain 0.
TEST_F(OutputFormats, EmptyAlignmentHasZeroIdentity) {
    MA m = make_record(5, 5, 7, 7, 0);
    EXPECT_EQ(record_identity(&m), 0.0);
    EXPECT_EQ(record_columns(&m), 0);
}

TEST_F(OutputFormats, Format1HeaderLines) {
    MA m = make_record(10, 60, 100, 150, 40);
    // Two mismatches on different triplet positions have probability 2! / (1! 1! 0!) / 3^2 = 2/9,
    // printed as 2.22e-01. ts + tv is kept equal to that count.
    m.mutations1[0] = 1;
    m.mutations1[1] = 1;
    m.ts = 1;
    m.tv = 1;
    m.entropy = 1.5f;
    m.succ = nullptr;
    const std::string expected =
        "*(11-60)(101-150) Ev: " + fmt("%g", evalue(1200.0, 800.0, 40)) + " s: 50/50 f\n" +
        "* \"q1\" (1000 bp) / \"s1\" (500 bp)\n" + "* score = 40 : bitscore = " +
        fmt("%.2f", static_cast<float>(bits(40))) +
        "\n* mutations per triplet 1, 1, 0 (2.22e-01) | ts : 1 tv : 1 | entropy : 1.5\n\n";
    EXPECT_EQ(run(&m, 1), expected);

    // Without mismatches only one split is possible, so the probability is 1.
    m.mutations1[0] = m.mutations1[1] = 0;
    m.ts = m.tv = 0;
    EXPECT_NE(run(&m, 1).find("* mutations per triplet 0, 0, 0 (1.00e+00) | ts : 0 tv : 0 |"), std::string::npos);
}

TEST(TripletProbability, MultinomialSplitOverThreePositions) {
    const struct {
        int32_t c0, c1, c2;
        double p;
    } cases[] = {
        {0, 0, 0, 1.0},
        {1, 0, 0, 1.0 / 3.0},
        {1, 1, 0, 2.0 / 9.0},   // 2! / (1! 1! 0!) / 3^2
        {2, 1, 0, 3.0 / 27.0},  // 3! / (2! 1!) / 3^3
        {1, 1, 1, 6.0 / 27.0},
        {2, 2, 2, 90.0 / 729.0},  // 6! / (2! 2! 2!) / 3^6
    };
    for (const auto& c : cases)
        EXPECT_NEAR(triplet_probability(c.c0, c.c1, c.c2), c.p, 1e-15) << c.c0 << c.c1 << c.c2;
}

TEST(TripletProbability, ManyMismatchesStayAProbability) {
    // 400 mismatches all on one position: 3^-400, although 400! / 3^400 overflows a double.
    EXPECT_NEAR(triplet_probability(400, 0, 0) / std::pow(3.0, -400.0), 1.0, 1e-9);
    // The value is about 9.2e-4, but 3^900 alone is beyond the range of a double, so factorials
    // and powers cannot be formed separately.
    const double even = triplet_probability(300, 300, 300);
    EXPECT_TRUE(std::isfinite(even));
    EXPECT_GT(even, 0.0);
    EXPECT_LE(even, 1.0);
}

}  // namespace

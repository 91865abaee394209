// The two renderings of a record's columns: the alignment text and the PSL block lists; and the
// agreement of statistics, text and blocks on random records.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "realign_test_util.h"

namespace {

using namespace realign_test;

// Cuts the output at each line feed and drops the feeds. After the last one, start must equal the
// length, so unfinished trailing text fails the check. Empty output gives no lines, and one text
// block gives six because its closing blank line counts.
std::vector<std::string> split_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    EXPECT_EQ(start, out.size()) << "output does not end with a line feed";
    return lines;
}

// Builds the expected text of one block: five lines and a blank one. Comparisons are exact, so
// callers must spell out the trailing spaces of both rulers, including a ruler that is shorter
// than the letters.
std::string block(const std::string& ruler1, const std::string& l1, const std::string& markers,
                  const std::string& l2, const std::string& ruler2) {
    return ruler1 + "\n" + l1 + "\n" + markers + "\n" + l2 + "\n" + ruler2 + "\n\n";
}

std::string sp(int n) { return std::string(static_cast<size_t>(n), ' '); }

using RenderText = RealignFixture;

// A label shows the array position plus one and its bar stands over the letter. Position 9 is
// column 0 here, giving "|10", and "|20" follows ten columns later. Seq2 starts at position 0, so
// its letter 10 is in column 9.
TEST_F(RenderText, ForwardRecordStartingAtArrayPosition9IsLabelled10) {
    const std::string body = "ACGTACGTACGTACG";
    const Seq s1 = codes("GGGGGGGGG" + body);
    const Seq s2 = codes(body);
    record_ptr r = make_record(9, 0, 24, 15, {{9, 0, 15}});
    const std::string out = capture_results([&] { display_alignment_SG_MA(s1.data(), s2.data(), r.get(), nullptr); });
    EXPECT_EQ(out, block("|10" + sp(7) + "|20" + sp(2), body, std::string(15, '|'), body, sp(9) + "|10" + sp(3)));
}

TEST_F(RenderText, ReverseRecordCountsDownFromTheChunkSize) {
    // Chunk 1 holds 1,000 letters; array position 10 of its reverse complement is letter 990.
    Seq s1 = codes(std::string(1000, 'C'));
    const Seq s2 = codes(std::string(15, 'C'));
    // Indexed by the record's chunk1. The entries differ so that reading the wrong one shows up:
    // with 50 the first label would be 50 - 10 = 40 instead of 1000 - 10 = 990.
    static const int32_t sizes[2] = {50, 1000};
    record_ptr r = make_record(10, 0, 25, 15, {{10, 0, 15}}, /*reverse=*/1, /*chunk1=*/1);
    const std::string out = capture_results([&] { display_alignment_SG_MA(s1.data(), s2.data(), r.get(), sizes); });
    const std::string c15(15, 'C');
    // Seq1 labels fall from left to right while seq2 still counts upwards, since the reverse flag
    // affects the seq1 numbering alone.
    EXPECT_EQ(out, block("|990" + sp(6) + "|980" + sp(1), c15, std::string(15, '|'), c15, sp(9) + "|10" + sp(3)));
}

TEST_F(RenderText, GapColumnsCarryNoLabelAndDoNotAdvanceTheirSide) {
    // Eight pairs, five seq2 letters opposite gaps (a 0/5 gap piece), four pairs: seq1 letter 10
    // stands in column 14, seq2 letter 10 in column 9 (a gap column).
    const Seq s1 = codes("ACGTACGTACGT");
    const Seq s2 = codes("ACGTACGTCCCCCACGT");
    record_ptr r = make_record(0, 0, 12, 17, {{0, 0, 8}, {8, 13, 4}});
    const std::string out = capture_results([&] { display_alignment_SG_MA(s1.data(), s2.data(), r.get(), nullptr); });
    EXPECT_EQ(out, block(sp(14) + "|10", "ACGTACGT-----ACGT", "||||||||     ||||", "ACGTACGTCCCCCACGT",
                         sp(9) + "|10" + sp(5)));
}

// Also covers the restart after a full block: the second block holds letters 81 to 85, none a
// multiple of ten, so both of its rulers are five spaces.
TEST_F(RenderText, EightyFiveColumnsPrintBlocksOf80And5) {
    std::string body;
    for (int k = 0; k < 85; ++k) body += "ACGT"[k % 4];
    const Seq s1 = codes(body);
    const Seq s2 = codes(body);
    record_ptr r = make_record(0, 0, 85, 85, {{0, 0, 85}});
    const std::string out = capture_results([&] { display_alignment_SG_MA(s1.data(), s2.data(), r.get(), nullptr); });
    // Labels 10 .. 70 stand at columns 9 .. 69; "|80" would end at column 81, past column 79, so
    // its cell is a space.
    std::string ruler(80, ' ');
    // Each label from "|10" to "|70" is three characters wide and replaces three spaces, so the
    // ruler stays 80 long.
    for (int m = 1; m <= 7; ++m) ruler.replace(static_cast<size_t>(10 * m - 1), 3, "|" + std::to_string(10 * m));
    EXPECT_EQ(out, block(ruler, body.substr(0, 80), std::string(80, '|'), body.substr(0, 80), ruler) +
                       block(sp(5), body.substr(80), "|||||", body.substr(80), sp(5)));
    EXPECT_EQ(split_lines(out).size(), 12u);
}

TEST_F(RenderText, LabelThatWouldPassColumn79IsNotWritten) {
    // 80 columns from seq1 letter 2: label 80 would start in column 78 and end in column 80.
    const std::string body(80, 'C');
    const Seq s1 = codes("C" + body);
    const Seq s2 = codes(body);
    record_ptr r = make_record(1, 0, 81, 80, {{1, 0, 80}});
    const std::string out = capture_results([&] { display_alignment_SG_MA(s1.data(), s2.data(), r.get(), nullptr); });
    std::string ruler1(80, ' '), ruler2(80, ' ');
    for (int m = 1; m <= 7; ++m) {
        // Seq1 letter 2 is in column 0, so letter 10m is in column 10m - 2; on seq2 letter 1 is in
        // column 0, which puts letter 10m in column 10m - 1. Label 80 fits on neither ruler, hence
        // the loop ends at 7.
        ruler1.replace(static_cast<size_t>(10 * m - 2), 3, "|" + std::to_string(10 * m));
        ruler2.replace(static_cast<size_t>(10 * m - 1), 3, "|" + std::to_string(10 * m));
    }
    EXPECT_EQ(out, block(ruler1, body, std::string(80, '|'), body, ruler2));
}

// The boundary case: a block that is exactly full must be printed once, with no empty block after
// it. Six lines are one block.
TEST_F(RenderText, ExactlyEightyColumnsPrintOneBlock) {
    const Seq s = codes(std::string(80, 'A'));
    const Seq t = codes(std::string(80, 'A'));
    record_ptr r = make_record(0, 0, 80, 80, {{0, 0, 80}});
    const std::string out = capture_results([&] { display_alignment_SG_MA(s.data(), t.data(), r.get(), nullptr); });
    EXPECT_EQ(split_lines(out).size(), 6u);
}

TEST_F(RenderText, LabelRunningPastTheLastBlockIsCutWithTheSpaceBeforeIt) {
    // seq1 letters 981 .. 1001: "|1000" starts in column 19 of a 21-column block, so that label
    // and the space in column 18 go; seq2 letters 4 .. 24 keep both labels.
    const Seq s1 = codes(std::string(1001, 'T'));
    const Seq s2 = codes(std::string(24, 'T'));
    record_ptr r = make_record(980, 3, 1001, 24, {{980, 3, 21}});
    const std::string out = capture_results([&] { display_alignment_SG_MA(s1.data(), s2.data(), r.get(), nullptr); });
    const std::string t21(21, 'T');
    // The seq1 ruler ends after 9 + 4 + 5 = 18 characters, shorter than the 21 letters below it.
    // The seq2 ruler keeps its full width: 6 + 3 + 7 + 3 + 2 = 21.
    EXPECT_EQ(out, block(sp(9) + "|990" + sp(5), t21, std::string(21, '|'), t21, sp(6) + "|10" + sp(7) + "|20" + sp(2)));
}

// The limiting case of the cut: the label starts in column 0, so nothing is left of the seq1 ruler
// and its line is empty. Seq2 shows position 1, which gets no label, so its ruler keeps one space.
TEST_F(RenderText, LabelWithNoSpaceBeforeItEmptiesTheRuler) {
    // A single column labelled 10 (seq1 array position 9) whose label runs past the block.
    const Seq s1 = codes(std::string(10, 'G'));
    const Seq s2 = codes("G");
    record_ptr r = make_record(9, 0, 10, 1, {{9, 0, 1}});
    const std::string out = capture_results([&] { display_alignment_SG_MA(s1.data(), s2.data(), r.get(), nullptr); });
    EXPECT_EQ(out, block("", "G", "|", "G", " "));
}

TEST_F(RenderText, LettersKeepTheirCaseAndMarkersFollowFoldedCodes) {
    const Seq s1 = codes("aAAURacgt");
    const Seq s2 = codes("AGCTNACGt");
    record_ptr r = make_record(0, 0, 9, 9, {{0, 0, 9}});
    const std::string out = capture_results([&] { display_alignment_SG_MA(s1.data(), s2.data(), r.get(), nullptr); });
    // a/A match, A/G transition, A/C other, U/T match, R/N differ by 2 (transition).
    EXPECT_EQ(out, block(sp(9), "aAAURacgt", "|:.|:||||", "AGCTNACGt", sp(9)));
}

TEST_F(RenderText, FlushOfAnEmptyBlockPrintsNothing) {
    text_block b;
    EXPECT_EQ(capture_results([&] { display_flush(b); }), "");
    const std::string out = capture_results([&] {
        // The arguments are the seq1 letter and its displayed position, the marker, then the seq2
        // letter and its position. Position 10 asks for a label in column 0 that cannot fit in two
        // columns, so the first ruler comes out empty.
        display_column(b, 'A', 10, '|', 'A', 3);
        // A gap column passes '-' with position 0 for the side that has no letter.
        display_column(b, '-', 0, ' ', 'C', 4);
        display_flush(b);
        // The first flush must leave the block empty, otherwise this one would print the same two
        // columns again.
        display_flush(b);
    });
    EXPECT_EQ(out, block("", "A-", "| ", "AC", "  "));
}

// The minus sign counts as a character, so -1 needs 2 and -10 needs 3. LONG_MIN has no positive
// counterpart in a long, so a plain negation cannot handle it. The widths 19 and 20 are those of a
// 64-bit long.
TEST(RenderTextDigits, CountDigits) {
    const struct {
        long n;
        int digits;
    } cases[] = {{0, 1}, {7, 1}, {10, 2}, {999, 3}, {1000, 4}, {-1, 2}, {-10, 3}, {LONG_MAX, 19}, {LONG_MIN, 20}};
    for (const auto& c : cases) EXPECT_EQ(count_digits(c.n), c.digits) << c.n;
}

// ---------------------------------------------------------------------------------------------
// PSL block lists.

struct PslCase {
    const char* name;
    std::string s1, s2;
    int32_t begin1, begin2, end1, end2;
    std::vector<anchor> anchors;
    uint8_t reverse;
    // Expected output as literal text: the number of blocks, their lengths, their starts on seq1
    // and their starts on seq2. The three lists end with a comma, the count does not.
    const char *count, *sizes, *qstarts, *tstarts;
};

// Block starts are zero-based array positions, unlike the one-based labels of the text. In the 0/3
// case the first five pairs end at 5 on both sides; three seq2 letters then stand opposite gaps,
// so the second block starts at 5 and 8.
const PslCase kPslCases[] = {
    {"one tuple", "GGGGGACGTACGTAC", "TTTTTTTACGTACGTAC", 5, 7, 15, 17, {{5, 7, 10}}, 0, "1", "10,", "5,", "7,"},
    {"0/3 gap piece gives two blocks", "ACGTAACGTA", "ACGTACCCACGTA", 0, 0, 10, 13, {{0, 0, 5}, {5, 8, 5}}, 0,
     "2", "5,5,", "0,5,", "0,8,"},
    {"2/2 mismatching gap piece joins one block", "ACGTACCACGTA", "ACGTAAAACGTA", 0, 0, 12, 12,
     {{0, 0, 5}, {7, 7, 5}}, 0, "1", "12,", "0,", "0,"},
    {"reverse record keeps its strand coordinates", "GGGGGACGTACGTAC", "TTTTTTTACGTACGTAC", 5, 7, 15, 17,
     {{5, 7, 10}}, 1, "1", "10,", "5,", "7,"},
    // Left border A/A, -/G, C/C: one pair, a gap, then C/C runs into the tuple.
    {"left border block runs into the tuple", "ACTTTT", "AGCTTTT", 0, 0, 6, 7, {{2, 3, 4}}, 0, "2", "1,5,",
     "0,1,", "0,2,"},
    // Left border -/G, C/C: the record starts with a gap column.
    {"record starting with a gap column", "CACGT", "GCACGT", 0, 0, 5, 6, {{1, 2, 4}}, 0, "1", "5,", "0,", "1,"},
};

// GoogleTest finds this overload through the namespace of PslCase, so the two must stay in the
// same one. A failing case is then reported by its name instead of a dump of its bytes.
void PrintTo(const PslCase& c, std::ostream* os) { *os << c.name; }

// RealignFixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class RenderPsl : public RealignFixture, public ::testing::WithParamInterface<PslCase> {};

// The selector picks what is written: 1 the seq1 starts, 2 the seq2 starts, 3 the block sizes, 4
// the number of blocks.
std::string psl_list(const uint8_t* s1, const uint8_t* s2, int32_t offset, const MA* r, int32_t selector) {
    return capture_results([&] { alignment_SG_PSL_MA(s1, s2, offset, r, selector); });
}

TEST_P(RenderPsl, BlockLists) {
    const PslCase& c = GetParam();
    const Seq s1 = codes(c.s1);
    const Seq s2 = codes(c.s2);
    record_ptr r = make_record(c.begin1, c.begin2, c.end1, c.end2, c.anchors, c.reverse);
    EXPECT_EQ(psl_list(s1.data(), s2.data(), 0, r.get(), 4), c.count);
    EXPECT_EQ(psl_list(s1.data(), s2.data(), 0, r.get(), 3), c.sizes);
    EXPECT_EQ(psl_list(s1.data(), s2.data(), 0, r.get(), 1), c.qstarts);
    EXPECT_EQ(psl_list(s1.data(), s2.data(), 0, r.get(), 2), c.tstarts);
}

// GoogleTest does not accept spaces or slashes in a test name, so other characters become
// underscores: "0/3 gap piece" turns into "0_3_gap_piece". Names must still differ after this
// replacement.
INSTANTIATE_TEST_SUITE_P(Cases, RenderPsl, ::testing::ValuesIn(kPslCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

using RenderPslOffset = RealignFixture;

// The offset is added to the seq1 starts, so 0 and 5 become 100 and 105, while sizes and count
// stay as they were. The leading N letters would be aligned instead of the chunk if the offset
// were not applied when reading seq1.
TEST_F(RenderPslOffset, OffsetShiftsEverySeq1Position) {
    // The record's coordinates are relative to a chunk that starts 100 letters into the array.
    const Seq s1 = codes(std::string(100, 'N') + "ACGTAACGTA");
    const Seq s2 = codes("ACGTACCCACGTA");
    record_ptr r = make_record(0, 0, 10, 13, {{0, 0, 5}, {5, 8, 5}});
    EXPECT_EQ(psl_list(s1.data(), s2.data(), 100, r.get(), 1), "100,105,");
    EXPECT_EQ(psl_list(s1.data(), s2.data(), 100, r.get(), 3), "5,5,");
    EXPECT_EQ(psl_list(s1.data(), s2.data(), 100, r.get(), 4), "2");
}

// ---------------------------------------------------------------------------------------------
// Random records: statistics, text and blocks describe the same columns.

struct text_view {
    // Letter and marker lines are joined across blocks, so one index addresses a column of the
    // whole alignment. Rulers stay separate because a cut ruler may be shorter than its block.
    std::string l1, markers, l2;
    std::vector<std::string> ruler1, ruler2;  // per block
    std::vector<size_t> widths;               // columns per block
};

text_view parse_text(const std::string& out) {
    text_view v;
    const auto lines = split_lines(out);
    EXPECT_EQ(lines.size() % 6, 0u);
    // The bound b + 5 keeps all six reads inside the list even when the line count is not a
    // multiple of six, which the check above reports without stopping.
    for (size_t b = 0; b + 5 < lines.size(); b += 6) {
        v.ruler1.push_back(lines[b]);
        v.l1 += lines[b + 1];
        v.markers += lines[b + 2];
        v.l2 += lines[b + 3];
        v.ruler2.push_back(lines[b + 4]);
        EXPECT_EQ(lines[b + 1].size(), lines[b + 2].size());
        EXPECT_EQ(lines[b + 1].size(), lines[b + 3].size());
        EXPECT_LE(lines[b].size(), lines[b + 1].size());
        EXPECT_EQ(lines[b + 5], "");
        v.widths.push_back(lines[b + 1].size());
    }
    return v;
}

// Reads a list in which each number is followed by a comma: "5,5," gives 5 and 5, and an empty
// string gives an empty vector. Text after the last comma is reported.
std::vector<long> parse_list(const std::string& s) {
    std::vector<long> v;
    size_t start = 0;
    for (size_t comma; (comma = s.find(',', start)) != std::string::npos; start = comma + 1)
        v.push_back(std::stol(s.substr(start, comma - start)));
    EXPECT_EQ(start, s.size()) << "list must end with a comma: " << s;
    return v;
}

// Every label "|n" of a ruler stands at a column whose letter has the displayed position n.
void check_ruler(const std::string& ruler, size_t first_column, const std::vector<long>& shown) {
    for (size_t c = 0; c < ruler.size(); ++c) {
        if (ruler[c] != '|') continue;
        size_t e = c + 1;
        while (e < ruler.size() && std::isdigit(static_cast<unsigned char>(ruler[e]))) ++e;
        // At least one digit must follow the bar; std::stol would throw on an empty string.
        ASSERT_GT(e, c + 1) << ruler;
        const long n = std::stol(ruler.substr(c + 1, e - c - 1));
        ASSERT_LT(first_column + c, shown.size());
        EXPECT_EQ(shown[first_column + c], n) << ruler;
        EXPECT_EQ(n % 10, 0);
    }
}

using RenderAgreement = RealignFixture;

TEST_F(RenderAgreement, RandomRecordsGiveOneSetOfColumns) {
    // The constant seed makes a failing trial number repeatable with the same standard library.
    std::mt19937 rng(77);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const int32_t chunk_sizes[1] = {2000};
    for (int trial = 0; trial < 150; ++trial) {
        gv_delta = uni(0, 4);
        // Border lengths may differ by up to one more than gv_delta, so the trials also reach
        // length differences just beyond that setting.
        const int reach = gv_delta + 1;
        // 700 letters leave ample room: the longest seq2 range ends at 20 + 17 + 5 * 40 + 4 * 12 +
        // 17 = 302. Raising the limits below means checking this sum again.
        Seq s1(700), s2(700);
        // Mostly codes 0 to 3, some with 16 added, which the score table ignores because it reads
        // the low four bits; about one in thirteen is drawn from all 32 codes.
        for (auto& x : s1) x = static_cast<uint8_t>(uni(0, 12) == 0 ? uni(0, 31) : uni(0, 3) + (uni(0, 5) == 0 ? 16 : 0));
        // About three quarters of seq2 copy seq1 at the same index, so pieces near diagonal 0 are
        // mostly matches and pieces on other diagonals are mostly unrelated letters.
        for (size_t k = 0; k < s2.size(); ++k) s2[k] = uni(0, 3) == 0 ? static_cast<uint8_t>(uni(0, 7)) : s1[k];

        // Layout: [left border] tuple (gap tuple)* [right border], every piece inside the arrays.
        const int32_t begin1 = uni(0, 20), begin2 = uni(0, 20);
        int32_t lb1 = 0, lb2 = 0;
        // A border is either absent on both sides or has at least one letter on each; std::max
        // keeps the seq2 length from dropping to zero or below.
        if (uni(0, 2) != 0) {
            lb1 = uni(1, 12);
            lb2 = std::max(1, lb1 + uni(-reach, reach));
        }
        std::vector<anchor> anchors;
        int32_t p1 = begin1 + lb1, p2 = begin2 + lb2;
        const int ntuples = uni(1, 5);
        for (int t = 0; t < ntuples; ++t) {
            if (t > 0) {
                // The two steps are drawn independently, so a gap piece may have letters on one
                // side alone, on both, or on neither, in which case the tuples touch.
                p1 += uni(0, 12);
                p2 += uni(0, 12);
            }
            const int32_t size = uni(1, 40);
            anchors.push_back({p1, p2, size});
            p1 += size;
            p2 += size;
        }
        int32_t rb1 = 0, rb2 = 0;
        if (uni(0, 2) != 0) {
            rb1 = uni(1, 12);
            rb2 = std::max(1, rb1 + uni(-reach, reach));
        }
        const int32_t end1 = p1 + rb1, end2 = p2 + rb2;
        const uint8_t reverse = static_cast<uint8_t>(uni(0, 1));
        record_ptr r = make_record(begin1, begin2, end1, end2, anchors, reverse);
        // Adds the trial number to failures until the end of this iteration.
        SCOPED_TRACE("trial " + std::to_string(trial));

        auto f = make_feature();
        // Fills in the counts of r that the checks below compare with; make_record does not set
        // them, so this must come first.
        alignment_SG_stats_MA(s1.data(), s2.data(), r.get(), f.get());
        const std::string text = capture_results([&] { display_alignment_SG_MA(s1.data(), s2.data(), r.get(), chunk_sizes); });
        // Indexed by selector, so slot 0 stays unused.
        std::string lists[5];
        for (int32_t sel = 1; sel <= 4; ++sel) lists[sel] = psl_list(s1.data(), s2.data(), 0, r.get(), sel);

        // The runs every format reads: one run per gap opening, the letters opposite gaps counted
        // by the statistics, kinds alternating.
        const std::vector<column_run> runs = record_column_runs(s1.data(), s2.data(), 0, r.get(), kStatsPieceTexts);
        // Indexed by the numeric value of column_kind, so the kinds must stay within 0 to 2.
        int32_t run_count[3] = {}, run_letters[3] = {};
        for (size_t k = 0; k < runs.size(); ++k) {
            ++run_count[static_cast<int>(runs[k].kind)];
            run_letters[static_cast<int>(runs[k].kind)] += runs[k].length;
            if (k > 0) {
                EXPECT_NE(runs[k].kind, runs[k - 1].kind);
            }
        }
        // Runs of kind seq1_gap hold seq1 letters that face a '-' on seq2: their total is
        // base_insert1, which is what must be added to the seq2 length to get the column count.
        // The kind seq2_gap is the mirror image.
        EXPECT_EQ(run_count[static_cast<int>(column_kind::seq1_gap)], r->num_insert1);
        EXPECT_EQ(run_count[static_cast<int>(column_kind::seq2_gap)], r->num_insert2);
        EXPECT_EQ(run_letters[static_cast<int>(column_kind::seq1_gap)], r->base_insert1);
        EXPECT_EQ(run_letters[static_cast<int>(column_kind::seq2_gap)], r->base_insert2);

        // Statistics on their own.
        const int32_t len1 = end1 - begin1, len2 = end2 - begin2;
        // A column holds either a seq1 letter or a seq2 letter opposite a gap. With 12 and 17
        // letters and five seq2 letters opposite gaps, both sums give 17.
        const int32_t columns = len1 + r->base_insert2;
        EXPECT_EQ(columns, len2 + r->base_insert1);
        EXPECT_EQ(r->gaps, r->base_insert1 + r->base_insert2);
        // The three cells of each sequence must together account for all mismatching pairs,
        // counted once per sequence.
        EXPECT_EQ(r->mutations1[0] + r->mutations1[1] + r->mutations1[2], r->ts + r->tv);
        EXPECT_EQ(r->mutations2[0] + r->mutations2[1] + r->mutations2[2], r->ts + r->tv);
        EXPECT_LE(r->num_insert1, r->base_insert1);
        EXPECT_LE(r->num_insert2, r->base_insert2);

        // The text: the record's letters in order, markers matching the statistics.
        const text_view v = parse_text(text);
        // Stops the test on a mismatch, since the checks below rely on the line lengths being
        // right.
        ASSERT_EQ(static_cast<int32_t>(v.l1.size()), columns);
        // Full blocks are 80 wide and the last may be shorter. Writing b + 1 on the left avoids
        // the unsigned wrap of size() - 1 when there are no blocks.
        for (size_t b = 0; b + 1 < v.widths.size(); ++b) EXPECT_EQ(v.widths[b], 80u);
        std::string only1 = v.l1, only2 = v.l2;
        only1.erase(std::remove(only1.begin(), only1.end(), '-'), only1.end());
        only2.erase(std::remove(only2.begin(), only2.end(), '-'), only2.end());
        EXPECT_EQ(only1, letters(s1, begin1, end1));
        EXPECT_EQ(only2, letters(s2, begin2, end2));
        const auto count = [&](char ch) { return static_cast<int32_t>(std::count(v.markers.begin(), v.markers.end(), ch)); };
        EXPECT_EQ(count(':'), r->ts);
        EXPECT_EQ(count('.'), r->tv);
        EXPECT_EQ(count(' '), r->gaps);
        EXPECT_EQ(count('|'), columns - r->ts - r->tv - r->gaps);
        EXPECT_EQ(r->gaps, static_cast<int32_t>(std::count(v.l1.begin(), v.l1.end(), '-') +
                                                std::count(v.l2.begin(), v.l2.end(), '-')));

        // Blocks rebuilt from the text, and the displayed position of every letter.
        std::vector<long> q, t, sizes, shown1, shown2;
        // c1 and c2 are the array positions of the next unread letter on each side.
        int32_t c1 = begin1, c2 = begin2;
        bool in_block = false;
        for (size_t c = 0; c < v.markers.size(); ++c) {
            const bool pair = v.markers[c] != ' ';
            // The first pair after a gap, or at the very start, opens a block. Markers "| |||||"
            // with a '-' on seq1 in column 1 give starts 0 and 1 on seq1, 0 and 2 on seq2, and
            // sizes 1 and 5.
            if (pair && !in_block) {
                q.push_back(c1);
                t.push_back(c2);
                sizes.push_back(0);
            }
            if (pair) ++sizes.back();
            in_block = pair;
            // Must be taken before c1 and c2 advance. Array position 9 is shown as 10 on a forward
            // record and as 2000 - 9 = 1991 on a reverse one, 2000 being the size of chunk 0.
            shown1.push_back(v.l1[c] == '-' ? -1 : (reverse ? 2000L - c1 : c1 + 1L));
            shown2.push_back(v.l2[c] == '-' ? -1 : c2 + 1L);
            if (v.l1[c] != '-') ++c1;
            if (v.l2[c] != '-') ++c2;
        }
        EXPECT_EQ(lists[4], std::to_string(q.size()));
        EXPECT_EQ(run_count[static_cast<int>(column_kind::pair)], static_cast<int32_t>(q.size()));
        EXPECT_EQ(parse_list(lists[1]), q);
        EXPECT_EQ(parse_list(lists[2]), t);
        EXPECT_EQ(parse_list(lists[3]), sizes);
        long total = 0;
        for (long s : sizes) total += s;
        EXPECT_EQ(total, columns - r->gaps);
        for (size_t k = 1; k < q.size(); ++k) {
            // A block has at least one pair, so the next one starts further on along both
            // sequences.
            EXPECT_LT(q[k - 1], q[k]);
            EXPECT_LT(t[k - 1], t[k]);
        }
        for (size_t b = 0; b < v.ruler1.size(); ++b) {
            // 80 * b is the first column of block b because the earlier blocks were checked to be
            // 80 wide.
            check_ruler(v.ruler1[b], 80 * b, shown1);
            check_ruler(v.ruler2[b], 80 * b, shown2);
        }
    }
}

}  // namespace

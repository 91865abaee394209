// Whole-program searches on generated inputs: the planted similar regions are found on the right
// strand, with coordinates that cover them, in every output format; a self comparison finds an
// inverted repeat and a distant tandem copy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Planted regions and parsed hits are compared directly by covers, so both must use this
// coordinate convention and the same strand letters.
struct Region {
    long qs, qe, ss, se;  // 0-based half-open
    char strand;          // '+' or '-'
};

// Runs cmd through the shell and returns what it wrote to standard output; standard error isn't
// captured, which is why callers redirect it. If popen fails, the result is empty and *status
// keeps its earlier value.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    // The pipe is read to end of file before pclose, so a child with a lot of output can't stall
    // on a full pipe while the parent waits for it.
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int raw = pclose(p);
    // A child that ended by a signal has no exit code and is reported as -1, which fails the
    // callers' checks for 0.
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) v.push_back(l);
    return v;
}

// Empty fields are kept, so column numbers stay stable: "a,,b" gives three fields, and "5,7,"
// gives "5", "7" and a final empty one. An empty line gives one empty field.
std::vector<std::string> fields(const std::string& line, char sep) {
    std::vector<std::string> v;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    v.push_back(cur);
    return v;
}

// One alignment as printed, converted to 0-based half-open forward-strand coordinates.
struct Hit {
    long qs, qe, ss, se;
    char strand;
};

// A single hit must cover more than half of the region on both sequences; pieces from several hits
// aren't added up. For a region 100-500, a hit at 250-600 overlaps by 250 and passes (500 > 400),
// while 300-600 overlaps by 200 and fails (400 > 400). Disjoint ranges give a zero or negative
// overlap and fail too.
bool covers(const std::vector<Hit>& hits, const Region& r) {
    for (const Hit& h : hits) {
        if (h.strand != r.strand) continue;
        // Overlaps most of the planted region on both sequences.
        long qov = std::min(h.qe, r.qe) - std::max(h.qs, r.qs);
        long sov = std::min(h.se, r.se) - std::max(h.ss, r.ss);
        if (qov * 2 > r.qe - r.qs && sov * 2 > r.se - r.ss) return true;
    }
    return false;
}

// Parses the results of one format into hits (first-file coordinates on the forward strand).
std::vector<Hit> parse(int format, const std::string& out) {
    std::vector<Hit> hits;
    for (const std::string& l : lines(out)) {
        if (l.empty() || l[0] == '#' || l.rfind("track", 0) == 0) continue;
        if (format == 0 || format == 1) {
            long a, b, c, d;
            char s;
            double ev;
            long l1, l2;
            // Only a line yielding all eight values counts as a hit, so other lines of the text
            // report are passed over. The first range may be printed in either order: 500-101 and
            // 101-500 both become 100 to 500, as a 1-based inclusive range loses one from its
            // lower end only. The second range is taken as ascending.
            if (std::sscanf(l.c_str(), "*(%ld-%ld)(%ld-%ld) Ev: %lf s: %ld/%ld %c", &a, &b, &c, &d, &ev, &l1, &l2, &s) == 8)
                hits.push_back({std::min(a, b) - 1, std::max(a, b), c - 1, d, s == 'f' ? '+' : '-'});
            continue;
        }
        auto f = fields(l, '\t');
        if (format == 2 && f.size() == 12) {
            // The '?' matches only a region whose strand is also '?', so the caller has to change
            // the planted strand before calling covers.
            hits.push_back({std::stol(f[6]) - 1, std::stol(f[7]), std::stol(f[8]) - 1, std::stol(f[9]), '?'});
        } else if (format == 3 && f.size() == 9) {
            hits.push_back({std::stol(f[0]) - 1, std::stol(f[1]), std::stol(f[2]) - 1, std::stol(f[3]), f[6] == "f" ? '+' : '-'});
        } else if (format == 4 && f.size() == 9) {
            // Formats 4 and 5 are read as already 0-based half-open, so nothing is subtracted
            // here, unlike in the formats above.
            hits.push_back({std::stol(f[1]), std::stol(f[2]), std::stol(f[4]), std::stol(f[5]), f[3][0]});
        } else if (format == 5 && f.size() >= 17) {
            hits.push_back({std::stol(f[11]), std::stol(f[12]), std::stol(f[15]), std::stol(f[16]), f[8][0]});
        }
    }
    return hits;
}

// Each test gets the directory created before it and removed after it, so file names can repeat
// between tests. The process id keeps test processes running at the same time apart.
class Search : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kofa-search-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
};

TEST_F(Search, PlantedRegionsFoundInEveryFormat) {
    int status = 0;
    run(std::string(KOFA_GEN) + " pair seed=11 qlen=60000 slen=60000 regions=8 minlen=400 maxlen=1500 minid=72 maxid=90" +
            " query=" + path("q.fa") + " subject=" + path("s.fa") + " truth=" + path("t.tsv"),
        &status);
    ASSERT_EQ(status, 0);
    std::vector<Region> planted;
    // The first four truth columns are used unconverted as 0-based half-open ranges, and the fifth
    // supplies the strand.
    for (const std::string& l : lines(run("cat " + path("t.tsv")))) {
        auto f = fields(l, '\t');
        planted.push_back({std::stol(f[0]), std::stol(f[1]), std::stol(f[2]), std::stol(f[3]), f[4][0]});
    }
    // Without this count, an empty truth file would leave the coverage loop below with nothing to
    // check.
    ASSERT_EQ(planted.size(), 8u);
    for (int format = 0; format <= 5; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        std::string out = run(std::string(KOFA_BIN) + " -d " + std::to_string(format) + " " + path("q.fa") + " " +
                                  path("s.fa") + " 2>/dev/null",
                              &status);
        ASSERT_EQ(status, 0);
        std::vector<Hit> hits = parse(format, out);
        ASSERT_FALSE(hits.empty());
        for (const Region& r : planted) {
            Region any = r;
            if (format == 2) any.strand = '?';  // the tabular format has no strand column
            EXPECT_TRUE(covers(hits, any)) << "planted " << r.qs << "-" << r.qe << " / " << r.ss << "-" << r.se << " "
                                           << r.strand;
        }
    }
}

TEST_F(Search, SelfComparisonFindsInvertedRepeatAndTandemCopy) {
    int status = 0;
    // In this mode the generator prints the positions of the three copies on standard output, and
    // run returns them for the sscanf below.
    std::string where =
        run(std::string(KOFA_GEN) + " self seed=5 len=20000 seglen=800 gap=5000 id=92 out=" + path("self.fa"), &status);
    ASSERT_EQ(status, 0);
    long a0, a1, t0, t1, i0, i1;
    ASSERT_EQ(std::sscanf(where.c_str(), "segment %ld %ld tandem %ld %ld inverted %ld %ld", &a0, &a1, &t0, &t1, &i0, &i1), 6);
    std::string out = run(std::string(KOFA_BIN) + " -d 3 " + path("self.fa") + " 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    std::vector<Hit> hits = parse(3, out);
    // A self comparison reports each pair of copies once, either way round.
    auto found = [&](long x0, long x1, long y0, long y1, char strand) {
        return covers(hits, {x0, x1, y0, y1, strand}) || covers(hits, {y0, y1, x0, x1, strand});
    };
    EXPECT_TRUE(found(a0, a1, t0, t1, '+')) << out;
    EXPECT_TRUE(found(a0, a1, i0, i1, '-')) << out;
    // The tandem copy runs the same way as the first segment, so it also pairs with the inverted
    // copy on the reverse strand.
    EXPECT_TRUE(found(t0, t1, i0, i1, '-')) << out;
}

TEST_F(Search, EverySortCodePrintsTheSameRecords) {
    int status = 0;
    run(std::string(KOFA_GEN) + " pair seed=13 qlen=24000 slen=24000 regions=10 minlen=200 maxlen=900 minid=70 maxid=90" +
            " qrecords=2 srecords=2 query=" + path("q.fa") + " subject=" + path("s.fa"),
        &status);
    ASSERT_EQ(status, 0);
    auto records = [&](int code) {
        std::string out = run(std::string(KOFA_BIN) + " -d 3 -s " + std::to_string(code) + " " + path("q.fa") + " " +
                                  path("s.fa") + " 2>/dev/null",
                              &status);
        std::vector<std::string> v = lines(out);
        // The header has to go before sorting, while it is still the first line.
        if (!v.empty()) v.erase(v.begin());  // header
        // Sorting removes the order that the sort code controls but keeps duplicates, so a lost or
        // repeated record still shows up as a difference.
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::vector<std::string> reference = records(70);
    ASSERT_GT(reference.size(), 10u);
    for (int code = 0; code <= 88; ++code) {
        // Codes ending in 9 are left out, so both digits run from 0 to 8, giving 81 codes.
        if (code % 10 == 9) continue;
        SCOPED_TRACE("sort code " + std::to_string(code));
        EXPECT_EQ(records(code), reference);
        // The lambda writes status by reference, so this must follow the records call to refer to
        // the same run.
        EXPECT_EQ(status, 0);
    }
}

// Checks every record of a generated 1 Mb pair: the PSL columns agree with each other and the
// mismatch split of the alignment text adds up to its transitions and transversions.
TEST_F(Search, EveryRecordOfAMegabasePairIsConsistent) {
    int status = 0;
    run(std::string(KOFA_GEN) + " pair seed=17 qlen=1000000 slen=1000000 regions=44 minlen=300 maxlen=2000 minid=65 maxid=85" +
            " query=" + path("q.fa") + " subject=" + path("s.fa"),
        &status);
    ASSERT_EQ(status, 0);
    const std::string psl = run(std::string(KOFA_BIN) + " -d 5 " + path("q.fa") + " " + path("s.fa") + " 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    int records = 0;
    for (const std::string& l : lines(psl)) {
        if (l.rfind("track", 0) == 0) continue;
        auto f = fields(l, '\t');
        ASSERT_EQ(f.size(), 21u) << l;
        SCOPED_TRACE(l);
        const long matches = std::stol(f[0]), mism = std::stol(f[1]);
        const long qnum = std::stol(f[4]), qbase = std::stol(f[5]), tnum = std::stol(f[6]), tbase = std::stol(f[7]);
        const char strand = f[8][0];
        const long qsize = std::stol(f[10]), qs = std::stol(f[11]), qe = std::stol(f[12]);
        const long ts = std::stol(f[15]), te = std::stol(f[16]);
        const long count = std::stol(f[17]);
        // The lists end in a comma, which leaves an empty last field; std::stol would throw on it,
        // so it is skipped.
        auto list = [](const std::string& text) {
            std::vector<long> v;
            for (const std::string& x : fields(text, ',')) {
                if (!x.empty()) v.push_back(std::stol(x));
            }
            return v;
        };
        const std::vector<long> sizes = list(f[18]), qstarts = list(f[19]), tstarts = list(f[20]);
        EXPECT_EQ(f[18].back(), ',');
        // These length checks stop the test before the block loop could index past the end of a
        // shorter list.
        ASSERT_EQ(static_cast<long>(sizes.size()), count);
        ASSERT_EQ(qstarts.size(), sizes.size());
        ASSERT_EQ(tstarts.size(), sizes.size());
        long total = 0;
        for (long x : sizes) total += x;
        // Blocks contain no gaps, so their lengths add up to the aligned pairs, matching or not.
        EXPECT_EQ(total, matches + mism);
        // columns = len1 + base_insert2 = len2 + base_insert1, and pairs + letters opposite gaps.
        EXPECT_EQ((qe - qs) + tbase, (te - ts) + qbase);
        // For example, 90 matches, 6 mismatches, qbase 4 and tbase 2 give a query span of 100 and
        // a target span of 98; the check above then sees 102 columns either way.
        EXPECT_EQ(matches + mism + qbase, qe - qs);
        EXPECT_EQ(qnum > 0, qbase > 0);
        EXPECT_EQ(tnum > 0, tbase > 0);
        // Each gap holds at least one letter, so there can't be more gaps than gap letters.
        EXPECT_LE(qnum, qbase);
        EXPECT_LE(tnum, tbase);
        // Blocks in the strand's coordinates: reverse records count on the reverse complement.
        const long q0 = strand == '+' ? qs : qsize - qe, q1 = strand == '+' ? qe : qsize - qs;
        // With qsize 1000, qs 100 and qe 300, the blocks of a reverse record must lie within 700
        // to 900. Target blocks are checked against ts and te unchanged on both strands.
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_GT(sizes[i], 0);
            EXPECT_GE(qstarts[i], q0);
            EXPECT_LE(qstarts[i] + sizes[i], q1);
            EXPECT_GE(tstarts[i], ts);
            EXPECT_LE(tstarts[i] + sizes[i], te);
            if (i > 0) {
                EXPECT_GE(qstarts[i], qstarts[i - 1] + sizes[i - 1]);
                EXPECT_GE(tstarts[i], tstarts[i - 1] + sizes[i - 1]);
                // Neighbouring blocks must be separated by a gap in at least one sequence; if they
                // touched in both, they would be a single block.
                EXPECT_TRUE(qstarts[i] > qstarts[i - 1] + sizes[i - 1] || tstarts[i] > tstarts[i - 1] + sizes[i - 1]);
            }
        }
        ++records;
    }
    EXPECT_GT(records, 40);

    const std::string text = run(std::string(KOFA_BIN) + " -d 1 " + path("q.fa") + " " + path("s.fa") + " 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    int triplets = 0;
    for (const std::string& l : lines(text)) {
        long a, b, c, ts, tv;
        double p;
        // The values a, b and c split the mismatches three ways and must add up to the transitions
        // plus transversions; p is read only to reach the counts after it.
        if (std::sscanf(l.c_str(), "* mutations per triplet %ld, %ld, %ld (%le) | ts : %ld tv : %ld", &a, &b, &c, &p, &ts, &tv) == 6) {
            EXPECT_EQ(a + b + c, ts + tv) << l;
            ++triplets;
        }
    }
    // Expects one triplet line per PSL record, which also catches a pattern that never matches and
    // so would skip every sum check above.
    EXPECT_EQ(triplets, records);
}

}  // namespace

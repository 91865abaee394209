// The output never depends on -j: a few small searches that go through every threaded path (the
// two strands, the seed lookups ahead of a scan with the lone hits they tell apart, the alignment
// stage beside it and its restart when -O moves the threshold,
// groups of query records, scanned with their alignments beside them when threads are left over
// (-j 3, -j 5), the record-by-record search after a joint attempt, -S progress texts,
// self comparisons), each run many times at several thread counts, give the bytes of the run on
// one thread every time: stdout, the exit status, and stderr without its timing lines.
//
// KOFA_THREAD_REPEAT sets the number of runs per thread count (default 20; the ThreadSanitizer
// build runs fewer).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int system_status(const std::string& cmd) {
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// stderr without the lines that hold times or the thread count (the -j entry of the help text
// that follows a command-line error).
std::string without_times(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find("cpu-time =") == std::string::npos && line.find("real-time spent") == std::string::npos &&
            line.find("number of threads (Jobs)") == std::string::npos)
            out += line + "\n";
    return out;
}

int repeats() {
    const char* v = std::getenv("KOFA_THREAD_REPEAT");
    const int n = v ? std::atoi(v) : 20;
    return n > 0 ? n : 20;
}

class ThreadsRepeat : public ::testing::Test {
protected:
    static fs::path dir;
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("kofa-threads-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const std::string gen = std::string("cd '") + dir.string() + "' && '" + KOFA_GEN + "' ";
        ASSERT_EQ(system_status(gen + "pair seed=3 qlen=150000 slen=150000 regions=10 minid=65 maxid=85 minlen=300 "
                                      "maxlen=2000 query=q.fa subject=s.fa >/dev/null"),
                  0);
        ASSERT_EQ(system_status(gen + "pair seed=9 qlen=200000 slen=200000 regions=16 minid=65 maxid=90 minlen=300 "
                                      "maxlen=2000 qrecords=9 srecords=4 query=mq.fa subject=ms.fa >/dev/null"),
                  0);
        ASSERT_EQ(system_status(gen + "self seed=2 len=120000 seglen=3000 gap=20000 id=85 out=self.fa >/dev/null"),
                  0);
        // The pair with a 3 kb (ACG)n repeat at the end of both sequences: hits crowd a few
        // diagonals there.
        const std::string repeat = "awk '{ print } END { r = \"\"; for (i = 0; i < 1000; i++) r = r \"ACG\"; print r }' ";
        ASSERT_EQ(system_status("cd '" + dir.string() + "' && " + repeat + "q.fa >qr.fa && " + repeat + "s.fa >sr.fa"), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // Runs "kofa -j <threads> <args>" n times, four at a time, in a directory of its own.
    static std::vector<fs::path> runs(const std::string& name, int threads, const std::string& args, int n) {
        const fs::path out = dir / (name + "-j" + std::to_string(threads));
        fs::create_directories(out);
        std::ostringstream script;
        script << "cd '" << dir.string() << "' && for r in $(seq 1 " << n << "); do ('" << KOFA_BIN << "' -j "
               << threads << " " << args << " >'" << out.string() << "'/$r.out 2>'" << out.string()
               << "'/$r.err; echo $? >'" << out.string() << "'/$r.rc) & if [ $((r % 4)) -eq 0 ]; then wait; fi; "
               << "done; wait";
        EXPECT_EQ(system_status(script.str()), 0);
        std::vector<fs::path> v;
        for (int r = 1; r <= n; ++r) v.push_back(out / std::to_string(r));
        return v;
    }

    static void expect_same_everywhere(const std::string& name, const std::string& args, int want_status = 0) {
        const fs::path ref = runs(name + "-ref", 1, args, 1)[0];
        const std::string out = read_file(ref.string() + ".out");
        const std::string err = without_times(read_file(ref.string() + ".err"));
        EXPECT_EQ(std::atoi(read_file(ref.string() + ".rc").c_str()), want_status) << err;
        for (int threads : {1, 2, 3, 5, 8}) {
            int differing = 0;
            for (const fs::path& run : runs(name, threads, args, repeats())) {
                const bool same = read_file(run.string() + ".out") == out &&
                                  without_times(read_file(run.string() + ".err")) == err &&
                                  read_file(run.string() + ".rc") == read_file(ref.string() + ".rc");
                if (!same && differing++ == 0)
                    ADD_FAILURE() << name << " -j " << threads << ": " << run << " differs from " << ref;
            }
            EXPECT_EQ(differing, 0) << name << " -j " << threads;
        }
    }
};

fs::path ThreadsRepeat::dir;

TEST_F(ThreadsRepeat, OneRecordPairWithProgressMarks) { expect_same_everywhere("pair", "-d 1 q.fa s.fa"); }

// Lookups ahead of the scan with two seeds (blocks holding the places of both) and a second file
// of several records (a block sequence per chunk).
TEST_F(ThreadsRepeat, SeedLookupsOfTwoSeedsOverSeveralChunks) {
    expect_same_everywhere("pair_seeds", "-d 3 -p '###-#@-##@##,###--#-#--#-###' q.fa ms.fa");
}

// Lone hits told apart ahead of the scan, and the blocks where repeats make that too costly.
TEST_F(ThreadsRepeat, LoneHitsToldAheadAndCrowdedRepeats) { expect_same_everywhere("repeat", "-d 3 qr.fa sr.fa"); }

TEST_F(ThreadsRepeat, OutputLimitRestartsTheStrandOnOneThread) {
    expect_same_everywhere("pair_O2", "-d 3 -O 2 q.fa s.fa");
}

TEST_F(ThreadsRepeat, GroupsOfQueryRecords) { expect_same_everywhere("multi", "-d 3 mq.fa ms.fa"); }

TEST_F(ThreadsRepeat, RecordByRecordAfterTheJointAttempt) {
    expect_same_everywhere("multi_O3", "-d 3 -O 3 -c 1 mq.fa ms.fa");
}

TEST_F(ThreadsRepeat, SelectedRecordWithProgressTexts) { expect_same_everywhere("select", "-d 1 -S 2 mq.fa ms.fa"); }

TEST_F(ThreadsRepeat, SelfComparisons) {
    expect_same_everywhere("self", "-d 3 self.fa");
    expect_same_everywhere("self_multi", "-d 2 mq.fa");
}

TEST_F(ThreadsRepeat, ErrorAfterTheRecordsBeforeIt) {
    // The third record is too short to be indexed: the run ends there with one message, after
    // the progress marks of the records before it.
    ASSERT_EQ(system_status("cd '" + dir.string() +
                            "' && awk '/^>/ { n++ } n == 3 && !/^>/ { next } { print } n == 3 && /^>/ { print \"ACGT\" }' "
                            "mq.fa >short.fa"),
              0);
    expect_same_everywhere("short", "-d 3 -O 1 short.fa ms.fa", 1);
}

}  // namespace

namespace {

// Runs without enough address space for the search: whichever thread meets the failure first,
// the run ends with status 1, one allocation message as the last text of stderr, and no result.
TEST_F(ThreadsRepeat, AllocationFailureEndsWithOneMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limits tried here";
#endif
    // The pair (strands, lookups ahead, alignment stage) and the groups of records with their
    // alignments beside the scans.
    const struct {
        const char* name;
        const char* threads;
        const char* args;
    } searches[] = {{"pair", "8", "-d 3 q.fa s.fa"}, {"multi", "3", "-d 3 mq.fa ms.fa"}};
    for (const auto& search : searches) {
        const fs::path ref = runs(std::string("alloc-ref-") + search.name, 1, search.args, 1)[0];
        const std::string want = read_file(ref.string() + ".out");
        int failed = 0;
        for (const char* limit : {"60000", "150000", "250000", "350000"}) {
            const fs::path out = dir / (std::string("ulimit-") + search.name + limit);
            fs::create_directories(out);
            for (int r = 0; r < 4; ++r) {
                const std::string base = (out / std::to_string(r)).string();
                const int status = system_status("cd '" + dir.string() + "' && (ulimit -v " + limit + " && exec '" +
                                                 KOFA_BIN + "' -j " + search.threads + " " + search.args + " >'" + base +
                                                 ".out' 2>'" + base + ".err')");
                const std::string got = read_file(base + ".out");
                const std::string err = read_file(base + ".err");
                if (status == 0) {
                    EXPECT_EQ(got, want) << base;
                    continue;
                }
                ++failed;
                EXPECT_EQ(status, 1) << base << "\n" << err;
                EXPECT_EQ(got, "") << base;
                const std::string message = "* Allocation Error :";
                const std::size_t at = err.find(message);
                ASSERT_NE(at, std::string::npos) << base << "\n" << err;
                EXPECT_EQ(err.find(message, at + 1), std::string::npos) << base << "\n" << err;
                // The message is one line, the last.
                EXPECT_EQ(err.find('\n', at), err.size() - 1) << base << "\n" << err;
            }
        }
        EXPECT_GT(failed, 0) << search.name << ": no limit made the search fail";
    }
}

}  // namespace

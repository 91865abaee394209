// Hostile inputs that need more than one run or more than a table row: a file the process has no
// right to read (also when the tests run as root), the same sequences written with other line
// ends or in lower case (the results must not change), and score sums past 32 bits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "align/align.h"
#include "driver/driver.h"
#include "input/input.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = KOFA_TEST_DATA;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

class Hardening : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kofa-hardening-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Traversable by the unprivileged user of the permission test.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs "kofa <args>" in the test directory; returns stdout, stores the exit status.
    std::string Run(const std::string& args, int* status) {
        const std::string cmd = "cd '" + dir_.string() + "' && '" KOFA_BIN "' " + args + " 2>/dev/null";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int raw = pclose(p);
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return out;
    }

    fs::path dir_;
};

// ---------------------------------------------------------------------------------------------
// A file without read permission. Root reads it anyway, so a test run as root checks it from a
// child process that has given up root first.

struct ChildOutcome {
    int status = -1;  // exit status of the child; 77 when it could not drop root
    std::string err;
};

template <class F>
ChildOutcome RunUnprivileged(const fs::path& err_file, F body) {
    ChildOutcome o;
    // Opened before root is given up: the unprivileged child cannot create files here.
    FILE* err = std::fopen(err_file.c_str(), "w");
    if (!err) return o;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
        if (dup2(fileno(err), 2) < 0) _exit(78);
        int status = 0;
        try {
            body();
        } catch (const KofaExit& e) {
            status = e.status;
        }
        std::fflush(nullptr);
        _exit(status);
    }
    std::fclose(err);
    int raw = 0;
    waitpid(pid, &raw, 0);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.err = ReadFile(err_file);
    return o;
}

TEST_F(Hardening, UnreadableFileIsRefusedByTheReader) {
    const fs::path file = dir_ / "locked.fa";
    WriteFile(file, ">x\nACGTACGTACGTACGT\n");
    fs::permissions(file, fs::perms::none);
    const std::string name = file.string();
    const ChildOutcome o = RunUnprivileged(dir_ / "err.txt", [&] {
        data store;
        int32_t nuc[4] = {};
        int32_t tri[64] = {};
        CreateData(name.c_str(), store, nuc, tri);
    });
    if (o.status == 77) GTEST_SKIP() << "running as root and no unprivileged user could be taken";
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "* Error : unable to open \"" + name + "\": errno = 13 \n");
}

TEST_F(Hardening, UnreadableFileIsRefusedOnTheCommandLine) {
    const fs::path file = dir_ / "locked.fa";
    WriteFile(file, ">x\nACGTACGTACGTACGT\n");
    fs::permissions(file, fs::perms::none);
    std::string name = file.string();
    const ChildOutcome o = RunUnprivileged(dir_ / "err.txt", [&] {
        ResetSettings();
        std::string prog = "kofa";
        char* argv[] = {prog.data(), name.data(), nullptr};
        ParseCommandLine(2, argv);
    });
    if (o.status == 77) GTEST_SKIP() << "running as root and no unprivileged user could be taken";
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("** ERROR:\n  Can't open file \"" + name + "\"\n*  usage:\n", 0), 0u) << o.err.substr(0, 200);
}

// ---------------------------------------------------------------------------------------------
// The same letters give the same results, whatever the line ends and the letter case.

std::string WithLineEnds(const std::string& text, const std::string& eol) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += eol;
        else
            out += c;
    }
    return out;
}

TEST_F(Hardening, LineEndsDoNotChangeTheResults) {
    const std::string self = ReadFile(kData + "/hostile_self.fa");
    WriteFile(dir_ / "lf.fa", self);
    WriteFile(dir_ / "crlf.fa", WithLineEnds(self, "\r\n"));
    WriteFile(dir_ / "cr.fa", WithLineEnds(self, "\r"));
    for (const char* d : {"0", "1", "2", "5"}) {
        int s_lf = -1, s_crlf = -1, s_cr = -1;
        const std::string lf = Run(std::string("-d ") + d + " lf.fa", &s_lf);
        const std::string crlf = Run(std::string("-d ") + d + " crlf.fa", &s_crlf);
        const std::string cr = Run(std::string("-d ") + d + " cr.fa", &s_cr);
        ASSERT_EQ(s_lf, 0) << "-d " << d;
        EXPECT_EQ(s_crlf, 0) << "-d " << d;
        EXPECT_EQ(s_cr, 0) << "-d " << d;
        EXPECT_NE(lf.find("1000"), std::string::npos) << "the planted tandem copy is found (-d " << d << ")";
        // PSL lines name the file only through the chunk name, which is the same in all three.
        EXPECT_EQ(crlf, lf) << "-d " << d;
        EXPECT_EQ(cr, lf) << "-d " << d;
    }
}

TEST_F(Hardening, LowerCaseScoresAsUpperCaseAndMaskingRemovesEverySeed) {
    const std::string upper = ReadFile(kData + "/hostile_self.fa");
    std::string lower = upper;
    bool header = false;
    for (char& c : lower) {
        if (c == '>') header = true;
        if (c == '\n') header = false;
        if (!header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    WriteFile(dir_ / "upper.fa", upper);
    WriteFile(dir_ / "lower.fa", lower);
    int s_up = -1, s_low = -1, s_mask = -1, s_up_mask = -1;
    // Positions, E-values and scores only: the letters themselves are not printed by -d 0.
    const std::string up = Run("-d 0 upper.fa", &s_up);
    const std::string low = Run("-d 0 lower.fa", &s_low);
    const std::string masked = Run("-l -d 0 lower.fa", &s_mask);
    const std::string up_masked = Run("-l -d 0 upper.fa", &s_up_mask);
    ASSERT_EQ(s_up, 0);
    EXPECT_EQ(s_low, 0);
    EXPECT_EQ(s_mask, 0);
    EXPECT_EQ(s_up_mask, 0);
    EXPECT_NE(up.find("*(1000-1301)(1600-1901)"), std::string::npos) << up;
    EXPECT_EQ(low, up);
    // -l leaves upper-case letters alone and takes every lower-case letter out of the seeds.
    EXPECT_EQ(up_masked, up);
    EXPECT_EQ(masked.find("*("), std::string::npos) << masked;
}

// ---------------------------------------------------------------------------------------------
// Score sums beyond 32 bits. Costs are any 32-bit values on the command line and, with -L, no
// statistic bounds them, so an extension can add up more than 2^31: the sums must saturate as
// the extension's own results do, never wrap (a wrapped sum turns a long perfect match negative
// and ends it early).
TEST(HardeningScores, ExtensionWithHugeMatchCostSaturates) {
    ResetSettings();
    gv_xdrop = 25;
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) gp_score_table[a][b] = (a & 15) == (b & 15) ? 100000000 : -1;
    feature* raw = nullptr;
    InitFeature(&raw);
    std::unique_ptr<feature> f(raw);
    const std::vector<uint8_t> seq(100, 0);  // 100 x A
    const std::vector<uint8_t> other(100, 0);
    int32_t best = 0, end1 = 0, end2 = 0;
    right_alignment_xdrop(seq.data(), 0, 100, other.data(), 0, 100, gv_xdrop, &best, &end1, &end2, f.get());
    // Saturated, not wrapped: the first cell that reaches the ceiling keeps the result (a later
    // equal score never replaces it).
    EXPECT_EQ(best, std::numeric_limits<int32_t>::max());
    EXPECT_GT(end1, 21);
    EXPECT_GT(end2, 21);
    ResetSettings();
}

}  // namespace

// gzip-compressed files and the standard input give exactly the results of the plain file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Status stays -1 when the shell did not exit normally, so it never equals an exit code, which
// lies in 0..255.
struct Result {
    int status = -1;
    std::string out, err;
};

// Reads in binary so that results compare byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
    std::string s;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// Timing lines change from run to run; file names are replaced by a placeholder.
std::string normalise(std::string text, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        for (std::size_t p; (p = text.find(n)) != std::string::npos;) text.replace(p, n.size(), "<file>");
    }
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        // The newline belongs to its line, and a last line without one is kept as it is.
        std::size_t end = eol == std::string::npos ? text.size() : eol + 1;
        std::string line = text.substr(pos, end - pos);
        if (line.find("cpu-time =") == std::string::npos && line.find("real-time spent") == std::string::npos) out += line;
        pos = end;
    }
    return out;
}

class CompressedInput : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("kofa-gz-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the command inside dir, so bare file names resolve there. The redirections bind to the
    // last command of a pipeline, whose exit status is also the one reported. Every call
    // overwrites out.txt and err.txt, hence both are read before returning.
    Result run(const std::string& shell) {
        Result r;
        const std::string cmd = "cd '" + dir.string() + "' && " + shell + " >out.txt 2>err.txt";
        int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir / "out.txt");
        r.err = slurp(dir / "err.txt");
        return r;
    }
};

TEST_F(CompressedInput, EveryFixtureGivesTheSameBytesCompressed) {
    if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is not installed";
    int compared = 0;
    for (const auto& e : fs::directory_iterator(KOFA_TEST_DATA)) {
        // The extension of "x.fa.gz" is ".gz", so fixtures that are already packed are passed
        // over.
        if (e.path().extension() != ".fa" || !e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        fs::copy_file(e.path(), dir / name, fs::copy_options::overwrite_existing);
        // With -c gzip leaves its input in place, and the plain copy is still needed for the
        // comparison.
        ASSERT_EQ(std::system(("gzip -c '" + (dir / name).string() + "' > '" + (dir / (name + ".gz")).string() + "'").c_str()), 0);
        const std::string kofa = std::string("'") + KOFA_BIN + "'";
        // One file alone, and the file as the query against the example subject.
        for (const std::string& opts : {std::string("-d 1 -S 1"), std::string("-d 5 -r 0")}) {
            Result plain = run(kofa + " " + opts + " " + name);
            Result packed = run(kofa + " " + opts + " " + name + ".gz");
            EXPECT_EQ(plain.status, packed.status) << opts;
            EXPECT_EQ(plain.out, packed.out) << opts;
            EXPECT_EQ(normalise(plain.err, {name}), normalise(packed.err, {name + ".gz", name})) << opts;
        }
        ++compared;
    }
    // Without this, a wrong or nearly empty data directory would pass with little or nothing
    // compared.
    EXPECT_GT(compared, 10);
}

TEST_F(CompressedInput, StandardInputGivesTheSameBytes) {
    const std::string q = std::string(KOFA_TEST_DATA) + "/../../examples/query.fa";
    const std::string s = std::string(KOFA_TEST_DATA) + "/../../examples/subject.fa";
    const std::string kofa = std::string("'") + KOFA_BIN + "'";
    Result named = run(kofa + " -d 3 '" + q + "' '" + s + "'");
    Result piped = run("cat '" + q + "' | " + kofa + " -d 3 - '" + s + "'");
    Result piped_subject = run("cat '" + s + "' | " + kofa + " -d 3 '" + q + "' -");
    ASSERT_EQ(named.status, 0);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped_subject.status, 0);
    EXPECT_EQ(named.out, piped.out);
    EXPECT_EQ(named.out, piped_subject.out);
    // The quotes are part of the names: a bare "-" would replace every hyphen in the text.
    EXPECT_EQ(normalise(named.err, {"\"" + q + "\""}), normalise(piped.err, {"\"-\""}));
    // A compressed standard input is decompressed as well.
    if (std::system("command -v gzip >/dev/null 2>&1") == 0) {
        Result packed = run("gzip -c '" + q + "' | " + kofa + " -d 3 - '" + s + "'");
        EXPECT_EQ(packed.status, 0);
        EXPECT_EQ(named.out, packed.out);
    }
}

TEST_F(CompressedInput, BrokenStreamsEndWithOneClearError) {
    if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is not installed";
    const std::string q = std::string(KOFA_TEST_DATA) + "/../../examples/query.fa";
    ASSERT_EQ(std::system(("gzip -c '" + q + "' | head -c 2000 > '" + (dir / "cut.fa.gz").string() + "'").c_str()), 0);
    // The magic followed by random bytes.
    {
        FILE* f = std::fopen((dir / "noise.fa.gz").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputc(0x1f, f);
        std::fputc(0x8b, f);
        // A fixed seed gives the same noise on every run. Bits 16 to 23 are taken because the low
        // bits of such a generator repeat quickly; the first byte after the magic is 0xdc.
        unsigned x = 12345;
        for (int i = 0; i < 4000; ++i) {
            x = x * 1103515245u + 12345u;
            std::fputc(static_cast<int>((x >> 16) & 0xff), f);
        }
        // Closing flushes the buffered bytes to disk before the program reads the file.
        std::fclose(f);
    }
    const std::string kofa = std::string("'") + KOFA_BIN + "'";
    for (const char* name : {"cut.fa.gz", "noise.fa.gz"}) {
        SCOPED_TRACE(name);
        Result r = run(kofa + " -d 3 " + name + " '" + q + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that leaves the reason in parentheses open.
        EXPECT_EQ(r.err.rfind(std::string("* Error : file \"") + name + "\" : unreadable gzip data (", 0), 0u) << r.err;
        // The first newline must be the last character. Empty text would pass too, as npos equals
        // 0 - 1, but the prefix test above rules it out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line only: " << r.err;
    }
    Result twice = run(kofa + " - - < '" + q + "'");
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.err.rfind("** ERROR:\n  \"-\" (the standard input) can be given for one file only\n", 0), 0u);
}

}  // namespace

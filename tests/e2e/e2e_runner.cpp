// End-to-end cases: each line of a tests/e2e/*.cases table runs the real kofa binary and
// compares its stdout, stderr and exit status (and an -o file when one is expected) with the
// expected files in tests/e2e/expected/.
//
// A line is: name <TAB> exit-status <TAB> arguments. The arguments are a shell fragment run as
// `sh -c 'exec kofa >stdout.txt 2>stderr.txt <arguments>'` in a fresh directory holding `d`, a
// link to tests/data, so fixtures are named d/<file>. Expected files: <name>.out and <name>.err, and <name>.o.txt for
// the content of a file o.txt the run leaves behind. Lines starting with '#' are comments.
//
// Processor and wall-clock figures change from run to run, and the default of -j from machine to
// machine: on lines holding "cpu-time =", "real-time spent" or "number of threads (Jobs)" every
// number is replaced by '#' before comparing.
// With KOFA_E2E_UPDATE=1 the expected files are rewritten from the actual output instead.
//
// Partial expectations, for runs whose full output is still allowed to change (runs that reach
// the search): a file <name>.out.grep or <name>.err.grep in place of <name>.out or <name>.err
// lists lines that must each occur in stdout or stderr (after the masking above); a line
// starting with '!' names a text that must not occur anywhere; empty lines are ignored. Such
// files are written by hand, never by KOFA_E2E_UPDATE. In every mode, stderr must hold no
// sanitizer report.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Case {
    std::string table;
    std::string name;
    int status = 0;
    std::string args;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

// The help line of -j, whose default is the number of processors of the machine.
constexpr const char* kThreadsHelp = "number of threads (Jobs)";

std::string mask_times(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::size_t end = eol == std::string::npos ? text.size() : eol + 1;
        std::string line = text.substr(pos, end - pos);
        if (line.find("cpu-time =") != std::string::npos || line.find("real-time spent") != std::string::npos ||
            line.find(kThreadsHelp) != std::string::npos) {
            std::string masked;
            for (std::size_t i = 0; i < line.size();) {
                if (std::isdigit(static_cast<unsigned char>(line[i]))) {
                    while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.')) ++i;
                    masked += '#';
                } else {
                    masked += line[i++];
                }
            }
            line = masked;
        }
        out += line;
        pos = end;
    }
    return out;
}

// The partial mode: every line of want must occur in text, every "!" line must not.
void expect_lines(const std::string& text, const std::string& want, const std::string& what) {
    std::istringstream lines(want);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        if (line[0] == '!')
            EXPECT_EQ(text.find(line.substr(1)), std::string::npos)
                << what << ": must not contain \"" << line.substr(1) << "\"\n" << text.substr(0, 4000);
        else
            EXPECT_NE(text.find(line), std::string::npos)
                << what << ": must contain \"" << line << "\"\n" << text.substr(0, 4000);
    }
}

std::vector<Case> load_cases() {
    std::vector<Case> cases;
    std::vector<fs::path> tables;
    for (const auto& e : fs::directory_iterator(KOFA_E2E_DIR))
        if (e.path().extension() == ".cases") tables.push_back(e.path());
    std::sort(tables.begin(), tables.end());
    for (const auto& t : tables) {
        std::ifstream in(t);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::size_t a = line.find('\t');
            std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
            Case c;
            c.table = t.filename().string();
            if (b == std::string::npos) {
                c.name = "malformed line: " + line;
                c.status = -1;
            } else {
                c.name = line.substr(0, a);
                c.status = std::atoi(line.substr(a + 1, b - a - 1).c_str());
                c.args = line.substr(b + 1);
            }
            cases.push_back(c);
        }
    }
    return cases;
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char ch : s) {
        if (ch == '\'')
            q += "'\\''";
        else
            q += ch;
    }
    return q + "'";
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.table << ":" << c.name; }

class E2E : public ::testing::TestWithParam<Case> {};

TEST_P(E2E, MatchesExpected) {
    const Case& c = GetParam();
    ASSERT_GE(c.status, 0) << c.table << ": " << c.name;
    fs::path work = fs::temp_directory_path() / ("kofa-e2e-" + std::to_string(getpid()) + "-" + c.name);
    fs::remove_all(work);
    fs::create_directories(work);
    fs::create_directory_symlink(KOFA_TEST_DATA, work / "d");
    // The capture comes before the arguments, so that a case can still close or move a stream
    // ("2>&-") after it.
    std::string script = "cd " + shell_quote(work.string()) + " && exec " + shell_quote(KOFA_BIN) +
                         " >stdout.txt 2>stderr.txt " + c.args;
    int raw = std::system(("sh -c " + shell_quote(script)).c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << c.name << ": kofa did not exit normally (signal or crash)";
    int status = WEXITSTATUS(raw);
    std::string out = read_file(work / "stdout.txt");
    std::string err = mask_times(read_file(work / "stderr.txt"));
    bool has_file = fs::exists(work / "o.txt");
    std::string file = has_file ? read_file(work / "o.txt") : "";

    fs::path expected = fs::path(KOFA_E2E_DIR) / "expected";
    const fs::path out_grep = expected / (c.name + ".out.grep");
    const fs::path err_grep = expected / (c.name + ".err.grep");
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_EQ(err.find(report), std::string::npos) << c.name << ": sanitizer report\n" << err;
    if (std::getenv("KOFA_E2E_UPDATE")) {
        fs::create_directories(expected);
        if (!fs::exists(out_grep)) write_file(expected / (c.name + ".out"), out);
        if (!fs::exists(err_grep)) write_file(expected / (c.name + ".err"), err);
        if (has_file) write_file(expected / (c.name + ".o.txt"), file);
    } else {
        EXPECT_EQ(status, c.status) << c.name;
        if (fs::exists(out_grep)) {
            expect_lines(out, read_file(out_grep), c.name + " (stdout)");
        } else {
            ASSERT_TRUE(fs::exists(expected / (c.name + ".out"))) << c.name << ": no expected stdout";
            EXPECT_EQ(out, read_file(expected / (c.name + ".out"))) << c.name << " (stdout)";
        }
        if (fs::exists(err_grep)) {
            expect_lines(err, read_file(err_grep), c.name + " (stderr)");
        } else {
            ASSERT_TRUE(fs::exists(expected / (c.name + ".err"))) << c.name << ": no expected stderr";
            EXPECT_EQ(err, mask_times(read_file(expected / (c.name + ".err")))) << c.name << " (stderr)";
        }
        fs::path want_file = expected / (c.name + ".o.txt");
        EXPECT_EQ(has_file, fs::exists(want_file)) << c.name << " (o.txt presence)";
        if (has_file && fs::exists(want_file)) {
            EXPECT_EQ(file, read_file(want_file)) << c.name << " (o.txt)";
        }
    }
    fs::remove_all(work);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string n;
    for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n.empty() ? "unnamed" : n;
}

INSTANTIATE_TEST_SUITE_P(Cases, E2E, ::testing::ValuesIn(load_cases()), case_name);

}  // namespace

// The multi-FASTA reader: records and names, invalid bytes, composition counts, fatal errors,
// and a file that changes between the checking and the storing pass.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "input/input.h"

namespace fs = std::filesystem;

namespace {

// Each test writes small or generated sequence files into a private temporary directory, runs them
// through the reader, and compares the store, the composition counts and the exact text on stderr
// with expected values. Most of the tests go through Read, which turns a fatal KofaExit into an
// Outcome so that success and failure are examined alike. Others call the checking and the storing
// pass directly, to put a different file, a failing stream or made-up counts between them. Larger
// files are compared with a simple second reader, or with the same records in the other format.
struct Outcome {
    bool exited = false;
    // Stays -1 when nothing was thrown, so a normal return cannot be mistaken for the status 1
    // that fatal errors carry.
    int status = -1;
    std::string err;
    data store;
    // In the order A, C, G, T, with U counted as T.
    int32_t nuc[4] = {};
    // Indexed 16 x first + 4 x second + third, with A, C, G, T as 0 to 3: ACG is 0 + 4 + 2 = 6.
    int32_t tri[64] = {};
};

// "{F}" in an expected text stands for the file name as given to the reader.
std::string WithName(std::string text, const std::string& name) {
    // The search restarts from the beginning after each replacement, so a name that itself
    // contained "{F}" would keep this loop running forever.
    for (std::size_t at; (at = text.find("{F}")) != std::string::npos;) text.replace(at, 3, name);
    return text;
}

// Turns the stored codes back into letters. A code of 32 or more has no entry in kCodeLetters and
// shows as '?', so a bad store gives a readable mismatch instead of an index past the table.
std::string Letters(const data& s) {
    std::string out(s.data.size(), '?');
    for (std::size_t i = 0; i < s.data.size(); ++i)
        if (s.data[i] < 32) out[i] = kCodeLetters[s.data[i]];
    return out;
}

// The inverse of Letters: the code of a letter is its position in kCodeLetters. Each character
// must occur in that table, since strchr gives a null pointer for others and the subtraction would
// then mean nothing.
std::vector<uint8_t> Codes(const std::string& letters) {
    std::vector<uint8_t> out(letters.size());
    for (std::size_t i = 0; i < letters.size(); ++i)
        out[i] = static_cast<uint8_t>(std::strchr(kCodeLetters, letters[i]) - kCodeLetters);
    return out;
}

// The caller passes the hex digits as text, two characters wide. A value below 0x10 is padded with
// a blank, not a zero, so byte 0x01 is given as " 1".
std::string InvalidWarning(const std::string& file, char ch, const char* hex, long line, long column) {
    return "* Warning : file \"" + file + "\" : invalid character '" + std::string(1, ch) + "' (\"0x" + hex +
           "\") on line " + std::to_string(line) + ", column " + std::to_string(column) +
           " (ignored and not reported anymore on this file)\n";
}

class InputReader : public testing::Test {
protected:
    // The process id and the test name together keep tests that run at the same time out of each
    // other's files. Leftovers of an earlier run that had the same id are removed first.
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("kofa-input-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = (dir_ / name).string();
        // The stream is a temporary, destroyed at the end of this statement, so the content is
        // flushed and the file closed before the path is returned. Binary mode keeps CR and LF
        // bytes as the test wrote them.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Runs the reader on one file and gathers all that can be checked afterwards. A KofaExit
    // becomes exited and status; other exceptions pass through and fail the test.
    static Outcome Read(const std::string& path, int32_t prefill = 0) {
        Outcome o;
        // With a nonzero prefill a test can tell whether the reader adds to the rows or overwrites
        // them.
        for (auto& n : o.nuc) n = prefill;
        for (auto& t : o.tri) t = prefill;
        testing::internal::CaptureStderr();
        try {
            CreateData(path.c_str(), o.store, o.nuc, o.tri);
        } catch (const KofaExit& e) {
            o.exited = true;
            o.status = e.status;
        }
        // Reached on both the normal and the fatal path. The capture has to end here, because
        // googletest allows only one stderr capture at a time and the next Read starts another.
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }

    // A store that holds exactly its codes: chunks back to back, each with at least one code.
    static void ExpectWellFormed(const data& s) {
        // The vector lengths are asserted first because the loop below indexes by s.count. An
        // ASSERT leaves only this function, so the calling test goes on to its own checks.
        ASSERT_EQ(static_cast<std::size_t>(s.size), s.data.size());
        ASSERT_EQ(static_cast<std::size_t>(s.count), s.chunkname.size());
        ASSERT_EQ(static_cast<std::size_t>(s.count), s.chunksize.size());
        ASSERT_EQ(static_cast<std::size_t>(s.count), s.chunkstart.size());
        // Running sum of the chunk sizes: each chunk must start where the one before it ended.
        // Sizes 2, 2, 3 need starts 0, 2, 4 and a final sum of 7.
        int32_t next = 0;
        for (int32_t i = 0; i < s.count; ++i) {
            EXPECT_EQ(s.chunkstart[i], next) << "chunk " << i;
            EXPECT_GE(s.chunksize[i], 1) << "chunk " << i;
            next += s.chunksize[i];
        }
        EXPECT_EQ(next, s.size);
        EXPECT_TRUE(std::all_of(s.data.begin(), s.data.end(), [](uint8_t c) { return c < 32; }));
    }

    fs::path dir_;
};

// One accepted file with the store it must give. names and err may hold "{F}", since the path is
// known only once the file has been written.
struct StoreCase {
    const char* label;
    std::string content;
    std::vector<std::string> names;
    std::vector<int32_t> sizes;
    std::string letters;
    std::string err;  // warnings expected on stderr
};

TEST_F(InputReader, RecordsNamesAndLetters) {
    const std::string lead_warning =
        "* Warning : \"file '{F}' : 3 letters before the first header line are dropped\" \n";
    const std::vector<StoreCase> cases = {
        {"three markers", ">a\nAC\n:b\nGT\n#c\nTTA\n", {"a", "b", "c"}, {2, 2, 3}, "ACGTTTA", ""},
        {"crlf line ends", ">x\r\nAC\r\nG-T\r\n", {"x"}, {4}, "ACGT", InvalidWarning("{F}", '-', "2D", 5, 2)},
        {"cr line ends", ">a\rAC\rGT", {"a"}, {4}, "ACGT", ""},
        {"two headers in a row", ">a\n>b\nACGT\n", {"b"}, {4}, "ACGT", ""},
        {"trailing header", ">a\nACGT\n>b\n", {"a"}, {4}, "ACGT", ""},
        {"trailing header without line end", ">a\nAC\n>b", {"a"}, {2}, "AC", ""},
        {"empty records inside", ">a\nA\n>b\n>c\nC\n>d\n", {"a", "c"}, {1, 1}, "AC", ""},
        {"no header", "ACGT\nNN\n", {"{F}"}, {6}, "ACGTNN", ""},
        {"no final line end", ">a\nACGT", {"a"}, {4}, "ACGT", ""},
        {"blank lines before header", "\n\n>a\nA", {"a"}, {1}, "A", ""},
        {"every letter", "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", {"{F}"}, {32}, "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", ""},
        {"blanks and tabs inside sequence", ">s\nAC GT\tA \n", {"s"}, {5}, "ACGTA", ""},
        {"blanks and tabs in names", "> my\tseq  one \nA\n", {"_my_seq__one_"}, {1}, "A", ""},
        {"header text never checked", ">a*1-E\t\x01>:#\nA\n", {"a*1-E_\x01>:#"}, {1}, "A", ""},
        {"digits asterisks dashes join letters", "AC1G*T-A1**-\n", {"{F}"}, {5}, "ACGTA",
         InvalidWarning("{F}", '1', "31", 1, 3) + InvalidWarning("{F}", '*', "2A", 1, 5) +
             InvalidWarning("{F}", '-', "2D", 1, 7)},
        {"invalid byte below 0x10", "A\x01" "C", {"{F}"}, {2}, "AC", InvalidWarning("{F}", '\x01', " 1", 1, 2)},
        {"invalid byte above 0x7F", ">q\nA\xE9" "C\n", {"q"}, {2}, "AC", InvalidWarning("{F}", '\xE9', "E9", 2, 2)},
        {"letters before the first header", "AC\nG\n>a\nGT\n", {"a"}, {2}, "GT", lead_warning},
    };
    int i = 0;
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A separate file for each case, so no content is left over from the case before.
        const std::string path = Write("case" + std::to_string(i++) + ".fa", c.content);
        const Outcome o = Read(path);
        ASSERT_FALSE(o.exited) << o.err;
        EXPECT_EQ(o.err, WithName(c.err, path));
        ExpectWellFormed(o.store);
        EXPECT_EQ(Letters(o.store), c.letters);
        std::vector<std::string> names;
        for (const auto& n : c.names) names.push_back(WithName(n, path));
        EXPECT_EQ(o.store.chunkname, names);
        EXPECT_EQ(o.store.chunksize, c.sizes);
    }
}

TEST_F(InputReader, RejectedLettersInBothCases) {
    // The ten letters of the alphabet that are not among the sixteen of the "every letter" case
    // above, in upper and lower case.
    for (char ch : std::string("EFIJLOPQXZefijlopqxz")) {
        SCOPED_TRACE(std::string(1, ch));
        const std::string path = Write("letters.fa", std::string(">r\nA") + ch + "C" + ch + "\n");
        const Outcome o = Read(path);
        ASSERT_FALSE(o.exited) << o.err;
        char hex[3];
        // The cast through unsigned char avoids sign extension, which would print more than two
        // digits for a negative char and be cut to fit the buffer.
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(static_cast<unsigned char>(ch)));
        EXPECT_EQ(o.err, InvalidWarning(path, ch, hex, 2, 2));
        EXPECT_EQ(Letters(o.store), "AC");
    }
}

// The memory of bytes already reported must last for one read only. If it outlived the call, the
// second Read would return an empty err.
TEST_F(InputReader, EachFileReportsAnInvalidByteAgain) {
    const std::string path = Write("twice.fa", "A-C\n");
    EXPECT_EQ(Read(path).err, InvalidWarning(path, '-', "2D", 1, 2));
    EXPECT_EQ(Read(path).err, InvalidWarning(path, '-', "2D", 1, 2));
}

// The id of a record is the first word of its header: leading blanks skipped, cut at the next
// blank or tab; a file without headers takes the first word of the file name.
TEST_F(InputReader, IdIsTheFirstWordOfTheHeader) {
    // The third header holds just a tab and a blank: its name is "__", but its id is empty because
    // no word is left once the blanks are skipped.
    const std::string path = Write("ids.fa", ">ab cd\nA\n>  x\ty z\nC\n>\t \nG\n>plain\nT\n");
    const Outcome o = Read(path);
    ASSERT_FALSE(o.exited) << o.err;
    EXPECT_EQ(o.store.chunkname, (std::vector<std::string>{"ab_cd", "__x_y_z", "__", "plain"}));
    EXPECT_EQ(o.store.chunkid, (std::vector<std::string>{"ab", "x", "", "plain"}));
    // The file name has a blank on purpose: the chunk name keeps it as it is, without the '_' used
    // for header text, while the id stops at the first blank of the whole path.
    const std::string bare = Write("no header.fa", "ACGT\n");
    const Outcome b = Read(bare);
    ASSERT_FALSE(b.exited) << b.err;
    EXPECT_EQ(b.store.chunkname, std::vector<std::string>{bare});
    EXPECT_EQ(b.store.chunkid, std::vector<std::string>{bare.substr(0, bare.find(' '))});
}

TEST_F(InputReader, NameCutAfter1024Characters) {
    // Places a blank or tab at each edge of the limit. Index 0 and index 1023, the last one kept,
    // must become '_', and index 1024 is the first one cut: 1 + 1022 + 1 = 1024 characters remain.
    std::string name(1500, 'x');
    name[0] = ' ';
    name[1023] = '\t';
    name[1024] = ' ';
    const std::string path = Write("long.fa", ">" + name + "\nACGT\n>" + std::string(1024, 'y') + "\nA\n");
    const Outcome o = Read(path);
    ASSERT_FALSE(o.exited) << o.err;
    ASSERT_EQ(o.store.count, 2);
    const std::string want = "_" + std::string(1022, 'x') + "_";
    EXPECT_EQ(o.store.chunkname[0], want);
    EXPECT_EQ(o.store.chunkname[1], std::string(1024, 'y'));
    // Sizes 4 and 1 show that the cut-off part of the long header is skipped, and not read as
    // sequence.
    EXPECT_EQ(o.store.chunksize, (std::vector<int32_t>{4, 1}));
}

// One file with the counts it must add. Trinucleotides missing from tri are expected to add
// nothing.
struct CountCase {
    const char* label;
    std::string content;
    int32_t nuc[4];
    std::map<int, int32_t> tri;  // index 16 x first + 4 x second + third -> count
};

TEST_F(InputReader, CompositionCounts) {
    // With A, C, G, T as 0 to 3, ACG has index 6, CGT 16 + 8 + 3 = 27, AUG 12 + 2 = 14 and UGU 48
    // + 8 + 3 = 59. An ambiguity letter is passed over without breaking the window, so ACNG still
    // counts ACG. A header does break it, so AC in one record and GT in the next give no
    // trinucleotide.
    const std::vector<CountCase> cases = {
        {"ambiguity letter skipped without emptying", ">a\nACNG\n", {1, 1, 1, 0}, {{6, 1}}},
        {"window crosses lines, blanks and invalid bytes", ">a\nA C\n-G\nT", {1, 1, 1, 1}, {{6, 1}, {27, 1}}},
        {"window emptied at each header", ">a\nAC\n>b\nGT\n", {1, 1, 1, 1}, {}},
        {"window emptied at an empty record", ">a\nAC\n>b\n>c\nG\n", {1, 1, 1, 0}, {}},
        {"overlapping trinucleotides", "AAAA", {4, 0, 0, 0}, {{0, 2}}},
        {"U counts as T in either case", "AUGu", {1, 0, 1, 2}, {{14, 1}, {59, 1}}},
        {"lower case counted, R and Y not", "acRgYt", {1, 1, 1, 1}, {{6, 1}, {27, 1}}},
        {"every ambiguity letter skipped", "AKWSMVHDBNRYkwsmvhdbnryC", {1, 1, 0, 0}, {}},
        {"dropped leading letters not counted", "ACG\n>a\nT\n", {0, 0, 0, 1}, {}},
    };
    int i = 0;
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = Write("count" + std::to_string(i++) + ".fa", c.content);
        const Outcome o = Read(path, 10);  // counts are added to what the rows hold
        ASSERT_FALSE(o.exited) << o.err;
        for (int n = 0; n < 4; ++n) EXPECT_EQ(o.nuc[n], 10 + c.nuc[n]) << "nucleotide " << n;
        // All 64 entries are compared, so a count added at a wrong index fails as well as a
        // missing one.
        for (int t = 0; t < 64; ++t) {
            const auto it = c.tri.find(t);
            EXPECT_EQ(o.tri[t], 10 + (it == c.tri.end() ? 0 : it->second)) << "trinucleotide " << t;
        }
    }
}

// A straightforward line-by-line reading of a generated file (line feeds only, markers only
// in column 1, no letters before the first header), to compare the block reader against.
struct Reference {
    std::vector<std::string> names;
    std::vector<int32_t> sizes;
    std::string letters;
    int32_t nuc[4] = {};
    int32_t tri[64] = {};
};

// Goes through the text one line at a time, with no blocks and no second pass, so it shares no
// boundary handling with the reader under test. Letters before the first header would still enter
// letters and the counts here, which is why such input is ruled out.
Reference ReadReference(const std::string& text) {
    Reference r;
    std::string name;
    // Becomes true at the first header and stays so. It keeps close from recording a record before
    // any header has been seen.
    bool open = false;
    int32_t chunk = 0;
    std::vector<int> window;
    bool is_letter[256] = {};
    for (const char* p = kCodeLetters; *p; ++p) is_letter[static_cast<unsigned char>(*p)] = true;
    int value[256];
    std::fill(value, value + 256, -1);
    const std::string counted = "ACGTUacgtu";
    // The position modulo 5 gives A, C, G, T, U as 0 to 4, and the cap at 3 folds U onto T.
    // Letters not listed keep -1 and are left out of the counts.
    for (std::size_t k = 0; k < counted.size(); ++k) value[static_cast<unsigned char>(counted[k])] = std::min<int>(k % 5, 3);
    // Ends the current record. One without letters is dropped, as the reader is expected to do.
    auto close = [&] {
        if (open && chunk > 0) {
            r.names.push_back(name);
            r.sizes.push_back(chunk);
        }
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // The test for an empty line is needed: line[0] of an empty string is the null character,
        // which strchr finds at the end of ">:#", so a blank line would pass for a header.
        if (!line.empty() && std::strchr(">:#", line[0])) {
            close();
            open = true;
            chunk = 0;
            window.clear();
            name = line.substr(1, 1024);
            for (char& ch : name)
                if (ch == ' ' || ch == '\t') ch = '_';
            continue;
        }
        for (char ch : line) {
            if (!is_letter[static_cast<unsigned char>(ch)]) continue;
            r.letters += ch;
            ++chunk;
            const int v = value[static_cast<unsigned char>(ch)];
            // An ambiguity letter has already been added to the letters and the record size.
            // Leaving here keeps it out of the window, so its neighbours still join into a
            // trinucleotide.
            if (v < 0) continue;
            ++r.nuc[v];
            window.push_back(v);
            const std::size_t k = window.size();
            // The window keeps all counted letters of the record, and the last three form the
            // index, so successive trinucleotides overlap.
            if (k >= 3) ++r.tri[16 * window[k - 3] + 4 * window[k - 2] + window[k - 1]];
        }
    }
    // The last record has no header after it to close it.
    close();
    return r;
}

void ExpectMatchesReference(const Outcome& o, const Reference& r) {
    EXPECT_EQ(o.store.chunkname, r.names);
    EXPECT_EQ(o.store.chunksize, r.sizes);
    // Compared through a bool because EXPECT_EQ would print both strings in full, and these can be
    // megabytes long.
    EXPECT_TRUE(Letters(o.store) == r.letters) << "letters differ";
    for (int n = 0; n < 4; ++n) EXPECT_EQ(o.nuc[n], r.nuc[n]) << "nucleotide " << n;
    for (int t = 0; t < 64; ++t) EXPECT_EQ(o.tri[t], r.tri[t]) << "trinucleotide " << t;
}

// Headers, names and line ends that straddle the reader's block boundaries (around 1 MiB)
// must read exactly as anywhere else; a name full of letters would be miscounted otherwise.
TEST_F(InputReader, BlockBoundariesInsideHeaders) {
    const std::size_t mib = std::size_t{1} << 20;
    const std::string cycle = "ACGTTGCAAN";
    std::string seq;
    while (seq.size() < mib) seq += cycle;
    const std::vector<uint8_t> seq_codes = Codes(seq);
    // The second header's marker is at offset 1 MiB - back: first byte of the second block (0),
    // last byte of the first (1), name cut by the boundary (2, 6), line end last of the first
    // block (13) or first of the second (12), letters of the second record cut (14).
    for (std::size_t back : {0, 1, 2, 6, 12, 13, 14}) {
        SCOPED_TRACE(back);
        const std::string head = ">first\n";
        // The 7 bytes of the first line, n letters and one line feed come before the second
        // marker, which therefore lands at 7 + n + 1 = 1 MiB - back.
        const std::size_t n = mib - back - head.size() - 1;
        const std::string text = head + seq.substr(0, n) + "\n> ab cd\tACGT\n" + "AC*T\n";
        const std::string path = Write("boundary.fa", text);
        const Outcome o = Read(path);
        ASSERT_FALSE(o.exited) << o.err;
        // The invalid byte comes after the boundary, so its line and column also show that the
        // position count carried over from one block to the next.
        EXPECT_EQ(o.err, InvalidWarning(path, '*', "2A", 4, 3));
        ExpectWellFormed(o.store);
        // The second name contains ACGT: were the rest of a cut header taken for sequence, these
        // letters would turn up in the store and the counts.
        EXPECT_EQ(o.store.chunkname, (std::vector<std::string>{"first", "_ab_cd_ACGT"}));
        ASSERT_EQ(o.store.chunksize, (std::vector<int32_t>{static_cast<int32_t>(n), 3}));
        EXPECT_TRUE(std::equal(seq_codes.begin(), seq_codes.begin() + static_cast<std::ptrdiff_t>(n), o.store.data.begin()));
        EXPECT_EQ(std::vector<uint8_t>(o.store.data.begin() + static_cast<std::ptrdiff_t>(n), o.store.data.end()), Codes("ACT"));
        int32_t nuc[4] = {1, 1, 0, 1};  // A, C, T of the second record
        // Using the code as index relies on A, C, G and T having codes 0 to 3. N is in the store
        // but not in the counts.
        for (std::size_t k = 0; k < n; ++k)
            if (seq[k] != 'N') ++nuc[seq_codes[k]];
        for (int v = 0; v < 4; ++v) EXPECT_EQ(o.nuc[v], nuc[v]) << "nucleotide " << v;
    }
}

TEST_F(InputReader, GeneratedMultiRecordFile) {
    // A fixed seed makes the same file on every run, so a failure can be repeated.
    uint64_t s = 12345;
    auto next = [&s](uint64_t n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, so the upper ones are used.
        return (s >> 33) % n;
    };
    const std::string alphabet = "ACGTACGTACGTNacgtuRYKM";
    std::string text;
    // About 2.5 MiB, enough to cross the 1 MiB block boundary twice. The text begins with a marker
    // and uses line feeds only, as ReadReference needs.
    while (text.size() < 2600000) {
        text += ">:#"[next(3)];
        // About one name in ten is 900 to 2899 characters long, so some fall under the 1024 limit
        // and others are cut by it.
        const std::size_t name_len = next(10) == 0 ? 900 + next(2000) : next(30);
        for (std::size_t k = 0; k < name_len; ++k) text += "acgt xyz\t12"[next(11)];
        text += '\n';
        const std::size_t lines = next(6);  // some records stay empty
        for (std::size_t l = 0; l < lines; ++l) {
            const std::size_t len = 1 + next(120);
            for (std::size_t k = 0; k < len; ++k) text += alphabet[next(alphabet.size())];
            text += '\n';
        }
    }
    const std::string path = Write("generated.fa", text);
    const Outcome o = Read(path);
    ASSERT_FALSE(o.exited) << o.err;
    EXPECT_EQ(o.err, "");
    ExpectWellFormed(o.store);
    const Reference r = ReadReference(text);
    // Guards the comparison itself: a generator that gave few records would make it pass while
    // testing little.
    ASSERT_GT(r.names.size(), 1000u);
    ExpectMatchesReference(o, r);
}

struct ErrorCase {
    const char* label;
    std::string content;
    std::string err;
};

TEST_F(InputReader, FatalErrors) {
    const std::string empty = "* Error : empty file \"{F}\"\n";
    // A marker is a header only in column 1; elsewhere it is fatal, whatever comes before it.
    // "Empty" means that no letter is left to store, so headers, blanks or invalid bytes alone,
    // and letters that are all dropped ahead of the first header, end in that error. Warnings
    // found earlier still come out first.
    const std::vector<ErrorCase> cases = {
        {"marker after a blank", " >a\nAC\n", "* Error : file \"{F}\" : invalid header char '>' on line 1, column 2\n"},
        {"marker after a tab", "AC\n\t:x\n", "* Error : file \"{F}\" : invalid header char ':' on line 2, column 2\n"},
        {"marker after letters", ">a\nAC#\n", "* Error : file \"{F}\" : invalid header char '#' on line 2, column 3\n"},
        {"marker after an invalid byte", "*>a\n",
         InvalidWarning("{F}", '*', "2A", 1, 1) + "* Error : file \"{F}\" : invalid header char '>' on line 1, column 2\n"},
        {"marker after blanks, warning first", ">a\nA-\n  #b\n",
         InvalidWarning("{F}", '-', "2D", 2, 2) + "* Error : file \"{F}\" : invalid header char '#' on line 3, column 3\n"},
        {"crlf lines count twice", ">a\r\nAC\r\n >b\r\n",
         "* Error : file \"{F}\" : invalid header char '>' on line 5, column 2\n"},
        {"no byte", "", empty},
        {"headers only", ">a\n>b\n", empty},
        {"blanks and line ends only", "\n \t\r\n", empty},
        {"invalid bytes only", "12\n", InvalidWarning("{F}", '1', "31", 1, 1) + InvalidWarning("{F}", '2', "32", 1, 2) + empty},
        {"letters only before the headers", "ACG\n>a\n",
         "* Warning : \"file '{F}' : 3 letters before the first header line are dropped\" \n" + empty},
    };
    int i = 0;
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = Write("error" + std::to_string(i++) + ".fa", c.content);
        const Outcome o = Read(path);
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.status, 1);
        // The whole of stderr is compared, which fixes the order of the messages and rules out any
        // extra one.
        EXPECT_EQ(o.err, WithName(c.err, path));
    }
}

// ---------------------------------------------------------------------------------------------
// FASTQ: a file whose first byte is '@'.

TEST_F(InputReader, FastqRecords) {
    const std::vector<StoreCase> cases = {
        {"one record", "@r1\nACGT\n+\nIIII\n", {"r1"}, {4}, "ACGT", ""},
        {"two records, text after +", "@a\nAC\n+a\n!!\n@b\nGTT\n+b again\n#\"$\n", {"a", "b"}, {2, 3}, "ACGTT", ""},
        // The quality may start with '@' or '+'; its length decides where the record ends.
        {"quality starting with @ and +", "@a\nACG\n+\n@II\n@b\nT\n+\n+\n", {"a", "b"}, {3, 1}, "ACGT", ""},
        {"multi-line sequence and quality", "@a\nAC\nGT\nA\n+\nII\nI\nII\n@b\nC\n+\nI\n", {"a", "b"}, {5, 1},
         "ACGTAC", ""},
        {"no final line end", "@a\nACGT\n+\nIIII", {"a"}, {4}, "ACGT", ""},
        {"crlf line ends", "@a\r\nAC\r\n+\r\nII\r\n@b\r\nG\r\n+\r\nI\r\n", {"a", "b"}, {2, 1}, "ACG", ""},
        {"blank lines between records", "@a\nAC\n+\nII\n\n\n@b\nG\n+\nI\n\n", {"a", "b"}, {2, 1}, "ACG", ""},
        {"empty record dropped", "@a\n\n+\n\n@b\nACGT\n+\nIIII\n@c\n+\n", {"b"}, {4}, "ACGT", ""},
        {"names as in FASTA", "@ read 1\tx\nA\n+\nI\n", {"_read_1_x"}, {1}, "A", ""},
        {"every letter, lower case kept", "@a\nACGTRYNUKWSMVHDBacgtrynukwsmvhdb\n+\n" + std::string(32, 'I') + "\n",
         {"a"}, {32}, "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", ""},
        // Other bytes count for the length (each has its quality), but are not stored.
        {"invalid bytes warned", "@a\nAC.GT\n+\nIIIII\n@b\nA.>\n+\nIII\n", {"a", "b"}, {4, 1}, "ACGTA",
         InvalidWarning("{F}", '.', "2E", 2, 3) + InvalidWarning("{F}", '>', "3E", 6, 3)},
        {"blanks count but are skipped", "@a\nAC GT\n+\nIIIII\n", {"a"}, {4}, "ACGT", ""},
    };
    int i = 0;
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = Write("case" + std::to_string(i++) + ".fq", c.content);
        const Outcome o = Read(path);
        ASSERT_FALSE(o.exited) << o.err;
        EXPECT_EQ(o.err, WithName(c.err, path));
        ExpectWellFormed(o.store);
        EXPECT_EQ(Letters(o.store), c.letters);
        // No "{F}" to replace here: a FASTQ record has its own header line, so the file name does
        // not serve as a chunk name.
        EXPECT_EQ(o.store.chunkname, c.names);
        EXPECT_EQ(o.store.chunksize, c.sizes);
    }
}

TEST_F(InputReader, FastqMalformedRecords) {
    const std::string head = "* Error : file \"{F}\" : malformed FASTQ record on line ";
    const std::vector<ErrorCase> cases = {
        {"no + line", "@a\nAC\n+\nII\n@b\nACGT\n@c\nA\n+\nI\n", head + "5 (no '+' line)\n"},
        {"quality shorter", "@a\nACGT\n+\nIII\n@b\nA\n+\nI\n", head + "1 (quality length differs from sequence length 4)\n"},
        {"quality longer", "@a\nAC\n+\nIII\n", head + "1 (quality length differs from sequence length 2)\n"},
        {"quality longer over two lines", "@x\nA\n@y\nAC\n+\nI\nII\n", head + "1 (no '+' line)\n"},
        {"cut in the quality", "@a\nAC\n+\nII\n@b\nACGT\n+\nII", head + "5 (truncated)\n"},
        {"cut in the sequence", "@a\nACGT\n", head + "1 (truncated)\n"},
        {"cut in the header", "@a", head + "1 (truncated)\n"},
        {"cut after the + line", "@a\nAC\n+\n", head + "1 (truncated)\n"},
        {"record not starting with @", "@a\nAC\n+\nII\n>b\nAC\n", head + "5 (a record starts with '@')\n"},
        {"crlf lines count twice", "@a\r\nAC\r\n+\r\nII\r\nx\r\n", head + "9 (a record starts with '@')\n"},
        {"only empty records", "@a\n+\n", "* Error : empty file \"{F}\"\n"},
        // Warnings of the checking pass come before the error.
        {"warning then error", "@a\nA-\n+\nIII\n",
         InvalidWarning("{F}", '-', "2D", 2, 2) + head + "1 (quality length differs from sequence length 2)\n"},
    };
    int i = 0;
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = Write("error" + std::to_string(i++) + ".fq", c.content);
        const Outcome o = Read(path);
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, WithName(c.err, path));
    }
}

TEST_F(InputReader, GeneratedFastqGivesTheStoreOfTheSameFasta) {
    // Over several read blocks: the store and the composition counts of a FASTQ file are those
    // of the FASTA file holding the same records.
    uint64_t s = 777;
    auto next = [&s](uint64_t n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return (s >> 33) % n;
    };
    const std::string alphabet = "ACGTACGTACGTNacgtuRYKM";
    std::string fastq, fasta;
    for (int r = 0; fastq.size() < 2600000; ++r) {
        std::string name = "read" + std::to_string(r);
        // About one name in fifty gets a tail of 900 to 1299 letters n, so some names reach past
        // the 1024 limit. As n is also a sequence letter, a tail read as sequence would change the
        // store.
        if (next(50) == 0) name += " " + std::string(900 + next(400), 'n');
        std::string seq;
        // About one record in twenty is empty. It has neither sequence nor quality lines in the
        // FASTQ text and must vanish from both stores.
        const std::size_t len = next(20) == 0 ? 0 : 1 + next(400);
        for (std::size_t k = 0; k < len; ++k) seq += alphabet[next(alphabet.size())];
        std::string qual;
        // Values 33 to 92, '!' to the backslash. Wrapped quality lines can thus begin with '@' or
        // '+', and only the length tells them from a new record.
        for (std::size_t k = 0; k < len; ++k) qual += static_cast<char>('!' + next(60));  // '@' and '+' too
        fastq += "@" + name + "\n";
        // Some records wrapped at 60 columns, sequence and quality alike.
        const std::size_t width = next(4) == 0 ? 60 : std::max<std::size_t>(len, 1);
        for (std::size_t k = 0; k < len; k += width) fastq += seq.substr(k, width) + "\n";
        fastq += next(2) ? "+\n" : "+" + name + "\n";
        for (std::size_t k = 0; k < len; k += width) fastq += qual.substr(k, width) + "\n";
        fasta += ">" + name + "\n" + seq + "\n";
    }
    const Outcome q = Read(Write("generated.fq", fastq));
    const Outcome a = Read(Write("generated.fa", fasta));
    ASSERT_FALSE(q.exited) << q.err;
    ASSERT_FALSE(a.exited) << a.err;
    EXPECT_EQ(q.err, "");
    ExpectWellFormed(q.store);
    ASSERT_GT(q.store.count, 1000);
    EXPECT_EQ(q.store.data, a.store.data);
    EXPECT_EQ(q.store.chunkname, a.store.chunkname);
    EXPECT_EQ(q.store.chunksize, a.store.chunksize);
    EXPECT_EQ(q.store.chunkstart, a.store.chunkstart);
    // Equal trinucleotide counts also show that the window is emptied between FASTQ records as it
    // is at FASTA headers.
    EXPECT_TRUE(std::equal(q.nuc, q.nuc + 4, a.nuc));
    EXPECT_TRUE(std::equal(q.tri, q.tri + 64, a.tri));
}

TEST_F(InputReader, FastqChangedBetweenPasses) {
    // The storing pass is handed another file than the one checked: never an overrun.
    const std::string first = Write("first.fq", "@a\nACGT\n+\nIIII\n");
    // More letters, fewer letters, and finally the same four letters split over two records, where
    // the letter total alone would not give the change away.
    for (const std::string& second : {std::string("@a\nACGTAC\n+\nIIIIII\n"), std::string("@a\nAC\n+\nII\n"),
                                      std::string("@a\nAC\n+\nII\n@b\nGT\n+\nII\n")}) {
        SCOPED_TRACE(second);
        FILE* f = std::fopen(first.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        testing::internal::CaptureStderr();
        const fasta_scan scan = ScanFastqFile(f, first.c_str());
        std::fclose(f);
        const std::string path = Write("second.fq", second);
        f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        data store;
        int32_t nuc[4] = {}, tri[64] = {};
        int status = -1;
        try {
            // Gets the stream of the second file but the name of the first, so the expected
            // message names the first.
            StoreFastqFile(f, first.c_str(), scan, store, nuc, tri);
        } catch (const KofaExit& e) {
            status = e.status;
        }
        std::fclose(f);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, "* Error : file \"" + first + "\" changed while it was read\n");
    }
}

TEST_F(InputReader, FifoIsReadOnceIntoMemory) {
    const std::string fifo = (dir_ / "reads.fq").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = "@a\nACGTTGCA\n+\nIIIIIIII\n@b\nGGCC\n+\nIIII\n";
    // The writer runs in a child process; the reader must not need the file twice.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FILE* w = std::fopen(fifo.c_str(), "wb");
        if (w) {
            std::fwrite(text.data(), 1, text.size(), w);
            std::fclose(w);
        }
        // _exit leaves without running exit handlers or flushing stdio buffers copied from the
        // parent, and the child never returns into the test framework, where it would run the
        // remaining tests a second time.
        _exit(0);
    }
    const Outcome o = Read(fifo);
    int status = 0;
    // Collects the ended child so that it does not stay behind as a zombie.
    waitpid(child, &status, 0);
    ASSERT_FALSE(o.exited) << o.err;
    EXPECT_EQ(Letters(o.store), "ACGTTGCAGGCC");
    EXPECT_EQ(o.store.chunkname, (std::vector<std::string>{"a", "b"}));
}

TEST_F(InputReader, UnopenableAndUnreadableFiles) {
    const std::string missing = (dir_ / "missing.fa").string();
    Outcome o = Read(missing);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 1);
    // On Linux, errno 2 is ENOENT and 21, below, is EISDIR.
    EXPECT_EQ(o.err, "* Error : unable to open \"" + missing + "\": errno = 2 \n");

    // A directory opens but cannot be read: never an "empty file", never a partial store.
    const std::string folder = (dir_ / "folder").string();
    fs::create_directory(folder);
    o = Read(folder);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "* Error : unable to read \"" + folder + "\": errno = 21 \n");
    EXPECT_EQ(o.store.count, 0);
}

// A stream that yields a few bytes and then fails as a disk would (EIO).
ssize_t FailingRead(void* cookie, char* buf, size_t size) {
    auto* left = static_cast<std::string*>(cookie);
    if (left->empty()) {
        errno = EIO;
        return -1;
    }
    const std::size_t n = std::min(size, left->size());
    std::memcpy(buf, left->data(), n);
    left->erase(0, n);
    return static_cast<ssize_t>(n);
}

TEST_F(InputReader, ReadErrorInEitherPass) {
    // Only reading is provided. The null entries leave the stream without write, seek and close
    // functions, so neither pass may depend on seeking here.
    const cookie_io_functions_t io = {FailingRead, nullptr, nullptr, nullptr};
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        // Filled again for each pass, because reading uses the string up. It is declared before
        // the stream and outlives it.
        std::string bytes = ">a\nACGT\n";
        FILE* f = fopencookie(&bytes, "r", io);
        ASSERT_NE(f, nullptr);
        fasta_scan scan;
        // Made up for the storing pass, which runs here without a check before it. Eight letters
        // are announced but four delivered, so the read error comes before the announced number is
        // reached, and it must not be reported as a changed file.
        scan.letters = 8;
        scan.headers = 1;
        data store;
        int32_t nuc[4] = {};
        int32_t tri[64] = {};
        testing::internal::CaptureStderr();
        int status = -1;
        try {
            if (pass == 1)
                ScanFastaFile(f, "disk.fa");
            else
                StoreFastaFile(f, "disk.fa", scan, store, nuc, tri);
        } catch (const KofaExit& e) {
            status = e.status;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        std::fclose(f);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, "* Error : unable to read \"disk.fa\": errno = 5 \n");
        // Holds for both passes: the scan is never given the store, and the storing pass must
        // leave it empty when it fails.
        EXPECT_EQ(store.size, 0);
        EXPECT_EQ(store.count, 0);
    }
}

TEST_F(InputReader, CheckingPassCounts) {
    const std::string path = Write("scan.fa", "ACx\n>a\nGTN\n>b\n\n:c\nA\n");
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    testing::internal::CaptureStderr();
    const fasta_scan scan = ScanFastaFile(f, path.c_str());
    // Ends the capture and discards the warning about 'x', which is not what is tested here.
    testing::internal::GetCapturedStderr();
    std::fclose(f);
    // AC, GTN and A make 6 letters, ambiguity letters included and 'x' not. The 2 ahead of the
    // first header are leading, which leaves 4 to store. The empty record b still counts as a
    // header.
    EXPECT_EQ(scan.letters, 6);
    EXPECT_EQ(scan.leading, 2);
    EXPECT_EQ(scan.headers, 3);
    EXPECT_EQ(StoredLetters(scan), 4);
}

// The size check works on the 64-bit count, so a count that would wrap a 32-bit integer back
// into range is still too large.
TEST_F(InputReader, TooLargeCheckedOn64Bits) {
    struct SizeCase {
        int64_t letters;
        bool too_large;
    };
    // The first value is the largest 32-bit signed integer and is still accepted; one more is not.
    // Cut to 32 bits, 2^32 + 5 would become 5 and 2^40 would become 0, both seemingly small.
    for (const SizeCase c : {SizeCase{2147483647, false}, SizeCase{2147483648, true},
                             SizeCase{(int64_t{1} << 32) + 5, true}, SizeCase{int64_t{1} << 40, true}}) {
        SCOPED_TRACE(c.letters);
        fasta_scan scan;
        scan.letters = c.letters;
        testing::internal::CaptureStderr();
        bool exited = false;
        int status = -1;
        try {
            // Works on the numbers alone, so sizes of this order need no real file.
            CheckFastaScan(scan, "big.fa");
        } catch (const KofaExit& e) {
            exited = true;
            status = e.status;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(exited, c.too_large);
        if (c.too_large) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(err, "* Error : file \"big.fa\" is too large\n");
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// The storing pass must notice a file that is no longer the one checked, before writing past
// the code array and without counting unwritten positions.
TEST_F(InputReader, FileChangedBetweenPasses) {
    const std::string changed = "* Error : file \"{F}\" changed while it was read\n";
    // checked is the content the first pass counts, stored the content the second pass is given in
    // its place.
    struct ChangeCase {
        const char* label;
        std::string checked;
        std::string stored;
    };
    // Several cases keep the letter total and differ elsewhere: in the headers, or in how many
    // letters come before the first one. An off-column marker and an empty file, which have errors
    // of their own in the checking pass, must here be reported as a change.
    const std::vector<ChangeCase> cases = {
        {"more letters", ">a\nACGT\n", ">a\nACGTACGTACGT\n"},
        {"more headers", ">a\nACGT\n", ">a\nAC\n>b\nGT\n"},
        {"a header where there was none", "ACGT\n", ">a\nACGT\n"},
        {"fewer letters", ">a\nACGT\n", ">a\nAC\n"},
        {"fewer headers", ">a\nAC\n>b\nGT\n", ">a\nACGT\n"},
        {"letters moved before the header", ">a\nACGT\n", "AC\n>a\nGT\n"},
        {"marker moved off column 1", ">a\nAC\n>b\nGT\n", ">a\nAC >b\nGT\n"},
        {"truncated to nothing", ">a\nACGT\n", ""},
    };
    int i = 0;
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string first = Write("first" + std::to_string(i) + ".fa", c.checked);
        // Both files of a case share one number, so i moves on only with the second.
        const std::string second = Write("second" + std::to_string(i++) + ".fa", c.stored);
        FILE* f = std::fopen(first.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        const fasta_scan scan = ScanFastaFile(f, first.c_str());
        std::fclose(f);
        f = std::fopen(second.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        data store;
        int32_t nuc[4] = {};
        int32_t tri[64] = {};
        testing::internal::CaptureStderr();
        bool exited = false;
        int status = -1;
        try {
            StoreFastaFile(f, first.c_str(), scan, store, nuc, tri);
        } catch (const KofaExit& e) {
            exited = true;
            status = e.status;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        std::fclose(f);
        EXPECT_TRUE(exited);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, WithName(changed, first));
        // The store must be empty after the failure, even where letters had been read before the
        // change was noticed.
        EXPECT_EQ(store.size, 0);
        EXPECT_EQ(store.count, 0);
    }
}

}  // namespace

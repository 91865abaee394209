// The command line: option table, argument readers, help and version texts, command-line
// errors, and the seed-pattern set-up (normalisation, weights, spans, order) that -p triggers.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "stats/stats.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Scanning. Written by hand so that nothing depends on the locale.

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// The test is on plain character ranges, so a byte outside ASCII is never taken for a digit,
// whatever the sign of char on the platform.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive match of word at p.
bool starts_with_word(const char* p, const char* word) {
    // Only the text is folded, so word must be given in lower case. Text that ends early stops the
    // match at its null byte, which equals no letter of word: "in" against "inf" fails at the
    // third step without reading on.
    for (; *word; ++p, ++word)
        if (lower(*p) != *word) return false;
    return true;
}

// Optionally signed base-10 integer after white space. Far outside 64 bits the value saturates
// (at 10^17 or more in magnitude), which is outside every range the options accept.
bool scan_long(const char* text, int64_t* value, const char** end) {
    const char* p = text;
    while (is_blank(*p)) ++p;
    bool negative = false;
    // The comparison uses the character before the step, so a plus is skipped and leaves negative
    // false. One sign is taken at most: "+-5" fails at the digit test that follows.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Without a digit the end goes back to the very start of text, blanks and sign included, and
    // *value is left as it was.
    if (!is_digit(*p)) {
        *end = text;
        return false;
    }
    constexpr int64_t kSaturation = 100000000000000000;  // 10^17: v * 10 + 9 cannot overflow below it
    int64_t v = 0;
    // Digits are still consumed once the value has stopped growing, so that the end lies after the
    // whole number and a caller finds its separator there. A 25-digit number without leading zeros
    // keeps its first 18 digits, which is already at least 10^17.
    for (; is_digit(*p); ++p)
        if (v < kSaturation) v = v * 10 + (*p - '0');
    *value = negative ? -v : v;
    *end = p;
    return true;
}

// The pieces of a decimal or exponent number starting at p (after white space and sign).
struct DecimalParts {
    // The pointers are half-open ranges into the caller's text, which must outlive the struct.
    // Equal begin and end pointers mean that the part is empty.
    const char* int_begin = nullptr;
    const char* int_end = nullptr;
    const char* frac_begin = nullptr;
    const char* frac_end = nullptr;
    const char* exp_begin = nullptr;  // the sign or first digit after 'e', or null
    const char* exp_end = nullptr;
    const char* end = nullptr;
};

// False when no digit starts the mantissa. An exponent is taken only when a digit follows the
// "e" (after an optional sign); otherwise the number ends before the "e".
bool scan_decimal(const char* p, DecimalParts* d) {
    d->int_begin = p;
    while (is_digit(*p)) ++p;
    d->int_end = p;
    // Both fraction pointers start equal, so a number without a point has an empty fraction. "5."
    // also ends with an empty one but its end lies after the point, ".5" has an empty integer
    // part, and "." alone is refused because both parts are empty.
    d->frac_begin = d->frac_end = p;
    if (*p == '.') {
        d->frac_begin = ++p;
        while (is_digit(*p)) ++p;
        d->frac_end = p;
    }
    if (d->int_begin == d->int_end && d->frac_begin == d->frac_end) return false;
    d->end = p;
    if (*p == 'e' || *p == 'E') {
        // The exponent is explored with a second pointer, so that nothing has to be undone when no
        // digit follows: for "3e+" the end stays at the "e" and the value is 3.
        const char* q = p + 1;
        const char* sign = q;
        if (*q == '+' || *q == '-') ++q;
        if (is_digit(*q)) {
            while (is_digit(*q)) ++q;
            // The range starts at the sign, if there is one. A plus may stay here, because
            // std::from_chars accepts it in an exponent, though not in front of the number.
            d->exp_begin = sign;
            d->exp_end = q;
            d->end = q;
        }
    }
    return true;
}

// Tells a real zero from a nonzero number that became too small: "0e-999" is a valid zero, while
// "1e-999" has a nonzero digit and counts as out of range. The exponent plays no part, and an
// empty part counts as zeros.
bool mantissa_is_zero(const DecimalParts& d) {
    for (const char* p = d.int_begin; p != d.int_end; ++p)
        if (*p != '0') return false;
    for (const char* p = d.frac_begin; p != d.frac_end; ++p)
        if (*p != '0') return false;
    return true;
}

// On kOutOfRange the converter leaves *value alone, and each caller decides what that means:
// ScanReal reports failure, ScanCReal stores NAN and goes on.
enum class Conversion { kOk, kOutOfRange };

// Converts the scanned pieces exactly (correctly rounded). Out of range: the value overflows,
// or it is nonzero and below the smallest normal double.
Conversion convert_decimal(bool negative, const DecimalParts& d, double* value) {
    // The number is spelled again in a form std::from_chars accepts: a leading plus is gone, and a
    // missing integer part becomes "0". For example "-.5e+3" is converted as "-0.5e+3".
    std::string text;
    if (negative) text += '-';
    if (d.int_begin == d.int_end)
        text += '0';
    else
        text.append(d.int_begin, d.int_end);
    if (d.frac_begin != d.frac_end) {
        text += '.';
        text.append(d.frac_begin, d.frac_end);
    }
    if (d.exp_begin) {
        text += 'e';
        text.append(d.exp_begin, d.exp_end);
    }
    double v = 0.0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (r.ec != std::errc()) return Conversion::kOutOfRange;
    // A subnormal result may come back without an error code, so it is caught here: 1e-310 is
    // nonzero and below DBL_MIN, about 2.2e-308, and is refused. The mantissa test keeps a true
    // zero acceptable.
    if (!mantissa_is_zero(d) && std::fabs(v) < DBL_MIN) return Conversion::kOutOfRange;
    *value = v;
    return Conversion::kOk;
}

// Hexadecimal float after "0x": hex digits with an optional point, then an optional binary
// exponent "p" (taken only when a digit follows). False when no hex digit follows the "0x".
bool scan_hex_float(const char* p, bool negative, double* value, const char** end) {
    const char* begin = p;
    bool digits = false;
    while (is_hex_digit(*p)) ++p, digits = true;
    if (*p == '.') {
        ++p;
        while (is_hex_digit(*p)) ++p, digits = true;
    }
    // Neither *value nor *end has been written at this point, so ScanCReal can go on to the
    // decimal reading of the same text: "0xg" is then read as 0, ending at the "x".
    if (!digits) return false;
    if (*p == 'p' || *p == 'P') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (is_digit(*q)) {
            while (is_digit(*q)) ++q;
            p = q;
        }
    }
    // The copy starts after the "0x", since std::from_chars takes no such prefix in hex format.
    // The sign is not in it either and is applied to the result below.
    std::string text(begin, p);
    // At least one digit was seen, so the text is not empty and its first character can be read.
    // ".8" becomes "0.8", which is 0.5 in hexadecimal.
    if (text[0] == '.') text.insert(text.begin(), '0');
    double v = 0.0;
    // "1p3" gives 1 times 2^3, that is 8. A value that cannot be represented is stored as NAN
    // while the function still returns true, so the caller has to check the value and not only the
    // result.
    auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::hex);
    *value = r.ec == std::errc() ? (negative ? -v : v) : NAN;
    *end = p;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Help text.

void print_separator() { std::fprintf(stderr, "%79s\n", ""); }

// The values shown as defaults are the current settings, so options already read from the command
// line show through: "-X 40 -h" prints 40 as the Xdrop default. Everything goes to stderr, which
// keeps the text out of results sent to the standard output.
void print_help() {
    std::fprintf(stderr, "*  usage:\n");
    std::fprintf(stderr, "  kofa [options] { file.mfas | file1.mfas file2.mfas }\n");
    std::fprintf(stderr, "  kofa merge [-d <int>] [-s <int>] [-O <int>] [-o <str>] shard files\n");
    std::fprintf(stderr, "      -h       display this Help screen\n");
    std::fprintf(stderr,
                 "      -d <int>    0 : Display alignment positions (kept for compatibility)\n"
                 "                  1 : Display alignment positions + alignments + stats (default)\n"
                 "                  2 : Display blast-like tabular output\n"
                 "                  3 : Display light tabular output (better for post-processing)\n"
                 "                  4 : Display BED file output\n"
                 "                  5 : Display PSL file output\n"
                 "                  6 : Display BLAST tabular output (blastn -outfmt 6 columns)\n"
                 "                  7 : Display BED12 file output (query intervals)\n"
                 "                  8 : Display PAF output (pairwise mapping format)\n"
                 "                  9 : Display MAF output (multiple alignment format)\n"
                 "                  10 : Display SAM output (the second file as reference)\n");
    std::fprintf(stderr,
                 "      -r <int>    0 : process forward (query) strand\n"
                 "                  1 : process Reverse complement strand\n"
                 "                  2 : process both forward and Reverse complement strands (default)\n");
    std::fprintf(stderr, "      -o <str> Output file\n");
    std::fprintf(stderr, "      -l       mask Lowercase regions (seed algorithm only)\n");
    std::fprintf(stderr,
                 "      -s <int> Sort according to\n"
                 "                  0 : alignment scores\n"
                 "                  1 : entropy\n"
                 "                  2 : mutual information (experimental)\n"
                 "                  3 : both entropy and score\n"
                 "                  4 : positions on the 1st file\n"
                 "                  5 : positions on the 2nd file\n"
                 "                  6 : alignment %% id\n"
                 "                  7 : 1st file sequence %% id\n"
                 "                  8 : 2nd file sequence %% id\n");
    std::fprintf(stderr,
                 "                  10-18 : (0-8) + sort by first fasta chunks first\n"
                 "                  20-28 : (0-8) + sort by second fasta chunks first\n"
                 "                  30-38 : (0-8) + sort by both first/second chunks first\n");
    std::fprintf(stderr,
                 "                  40-48 : (10-18) + sort chunk results with (0-8) criterion (first fasta file)\n"
                 "                  50-58 : (20-28) + sort chunk results with (0-8) criterion (second fasta file)\n"
                 "                  60-68 : (30-38) + sort chunk results with (0-8) criterion (first fasta file)\n"
                 "                  70-75 : (30-38) + sort chunk results with (0-8) criterion (second fasta file)\n"
                 "                  80-85 : (30-38) + sort chunk results with (0-8) criterion (both fasta files)\n");
    std::fprintf(stderr, "      -v       display the current Version\n");
    std::fprintf(stderr,
                 "      -j <int> number of threads (Jobs) of the search, 1 to %d (default %d)\n"
                 "               the results do not depend on it\n",
                 kMaxThreads, gv_threads);
    print_separator();
    std::fprintf(stderr,
                 "      -M <int> select a scoring Matrix (default 3):\n"
                 "               [Match,Transversion,Transition],(Gopen,Gext)\n");
    const auto& m = kMatrixPresets;
    // Presets 0 to 3 are printed two to a line and preset 4 alone after the loop. Column 3 of a
    // row is not shown here, although read_matrix loads it as the fourth cost.
    for (int i = 0; i < 4; i += 2)
        std::fprintf(stderr, "               %2d : [%3d,%3d,%3d],(%3d,%3d)  %2d : [%3d,%3d,%3d],(%3d,%3d)\n", i,
                     m[i][0], m[i][1], m[i][2], m[i][4], m[i][5], i + 1, m[i + 1][0], m[i + 1][1], m[i + 1][2],
                     m[i + 1][4], m[i + 1][5]);
    std::fprintf(stderr, "               %2d : [%3d,%3d,%3d],(%3d,%3d)\n", 4, m[4][0], m[4][1], m[4][2], m[4][4],
                 m[4][5]);
    std::fprintf(stderr,
                 "      -C <int>[,<int>[,<int>[,<int>]]]\n"
                 "               reset match/mismatch/transistion/other Costs (penalties)\n"
                 "               you can also give the 16 values of matrix (ACGT order)\n");
    std::fprintf(stderr, "      -G <int>,<int> reset Gap opening/extension penalties\n");
    std::fprintf(stderr, "      -L <real>,<real> reset Lambda and K parameters of Gumbel law\n");
    std::fprintf(stderr, "      -X <int>  Xdrop threshold score (default %d)\n", gv_xdrop);
    std::fprintf(stderr, "      -E <int>  E-value threshold (default %1.2g)\n", gv_evalue);
    std::fprintf(stderr,
                 "      -e <real> low complexity filter :\n"
                 "                minimal allowed Entropy of trinucleotide distribution\n"
                 "                ranging between 0 (no filter) and 6 (default %1.2f)\n",
                 gv_entropy);
    print_separator();
    std::fprintf(stderr, "      -O <int> limit number of Output alignments (default %d)\n", gv_max_output);
    std::fprintf(stderr,
                 "      -S <int> Select sequence from the first multi-fasta file (default %d)\n"
                 "                 * use 0 to select the full first multi-fasta file\n",
                 gv_selected_chunk);
    std::fprintf(stderr,
                 "      --records <int>-<int> search only these records of the first file (from 1),\n"
                 "               with the thresholds and E-values of the whole file (default all)\n"
                 "      --shard-out <str> write the records to this shard file for \"kofa merge\"\n"
                 "               instead of printing them\n");
    std::fprintf(stderr,
                 "      -T <int> forbid aligning too close regions (e.g. Tandem repeats)\n"
                 "               valid for single sequence comparison only (default %d bp)\n",
                 gv_tandem);
    print_separator();
    std::fprintf(stderr,
                 "      -p <str> seed Pattern(s)\n"
                 "                 * use '#' for match\n"
                 "                 * use '@' for match or transition\n"
                 "                 * use '-' or '_' for joker\n"
                 "                 * use ',' for seed separator (max: %d seeds)\n"
                 "                 - example with one seed :\n"
                 "                    kofa file.fas -p  \"#@#--##--#-##@#\"\n"
                 "                 - example with two complementary seeds :\n"
                 "                    kofa file.fas -p \"##-#-#@#-##@-##,##@#--@--##-#--###\"\n",
                 kMaxMotifs);
    std::fprintf(stderr, "                 (default  \"");
    // Once a -p has been read in full, these are the patterns as InitMotifs left them: sorted by
    // span, with each joker written as '-'. The character after the last one closes the quote
    // instead of separating.
    for (int i = 0; i < gv_nb_motifs; ++i) {
        // Patterns are raw bytes of the command line: written as they are.
        std::fwrite(gp_motif[i].data(), 1, gp_motif[i].size(), stderr);
        std::fputc(i == gv_nb_motifs - 1 ? '"' : ',', stderr);
    }
    std::fprintf(stderr, ")\n");
    std::fprintf(stderr, "      -c <int> seed hit Criterion : 1 or 2 seeds to consider a hit (default %d)\n",
                 gv_hit_criterion);
    print_separator();
    std::fprintf(stderr,
                 "      -t <real> Trim out over-represented seeds codes\n"
                 "                ranging between 0.0 (no trim) and +inf (default %1.2g)\n",
                 gv_trim);
    std::fprintf(stderr, "      -a <int> statistical tolerance Alpha (%%) (default %d%%)\n", gv_alpha_rate);
    std::fprintf(stderr, "      -i <int> Indel rate (%%)                  (default %d%%)\n", gv_indel_rate);
    std::fprintf(stderr, "      -m <int> Mutation rate (%%)               (default %d%%)\n", gv_mutation_rate);
    print_separator();
    std::fprintf(stderr,
                 "      -W <int>,<int> Window <min,max> range for post-processing and grouping\n"
                 "                     alignments (default <%d,%d>)\n",
                 gv_window_min, gv_window_max);
    std::fprintf(stderr,
                 "      -w <real> Window size coefficient for post-processing and grouping\n"
                 "                alignments (default %g)\n"
                 "                NOTE : -w 0 disables post-processing\n",
                 gv_window_coef);
}

// ---------------------------------------------------------------------------------------------
// Options.

// The element after the option at argv[*pos]; the run ends with missing_text when there is none.
const char* next_argument(int argc, char** argv, int* pos, const char* missing_text) {
    // *pos moves on to the argument, so a caller that names the option in a later message must
    // save argv[*pos] before calling. The next element is taken whatever it starts with, which is
    // what lets "-G -16,-4" work.
    if (*pos + 1 >= argc) ErrorExit("\"", argv[*pos], missing_text);
    return argv[++*pos];
}

constexpr const char* kNoArgument = "\" found without argument";

// Each value has one row in kOptions and one case in the switch of parse_elements. A new option
// needs all three, and one without an argument must also be excluded in takes_argument, or
// "--name=value" would be split for it.
enum class Opt {
    kHelp, kVersion, kDisplay, kReverse, kLowercase, kSort, kOutput, kTandem, kMaxOutput, kSelected,
    kMatrix, kCosts, kGaps, kXdrop, kEvalue, kLambda, kWindows, kWindowCoef, kPattern, kHitCriterion,
    kEntropy, kTrim, kMutations, kAlpha, kIndels, kThreads, kRecords, kShardOut,
};

struct OptionName {
    const char* short_name;
    const char* long_name;
    Opt opt;
};

// Names are compared whole and with their case: "-s" and "-S" are different options, and an
// argument glued to a short name, as in "-X30", matches no row.
constexpr OptionName kOptions[] = {
    {"-h", "--help", Opt::kHelp},
    {"-v", "--version", Opt::kVersion},
    {"-d", "--display", Opt::kDisplay},
    {"-r", "--reverse", Opt::kReverse},
    {"-l", "--lowercase", Opt::kLowercase},
    {"-s", "--sort", Opt::kSort},
    {"-o", "--output", Opt::kOutput},
    {"-T", "--Tandems", Opt::kTandem},
    {"-O", "--nbO", Opt::kMaxOutput},
    {"-S", "--nbs", Opt::kSelected},
    {"-M", "--Matrix", Opt::kMatrix},
    {"-C", "--Costs", Opt::kCosts},
    {"-G", "--Gaps", Opt::kGaps},
    {"-X", "--Xdrop", Opt::kXdrop},
    {"-E", "--Expectation", Opt::kEvalue},
    {"-L", "--Lambda", Opt::kLambda},
    {"-W", "--Windows", Opt::kWindows},
    {"-w", "--window", Opt::kWindowCoef},
    {"-p", "--pattern", Opt::kPattern},
    {"-c", "--hitcriterion", Opt::kHitCriterion},
    {"-e", "--entropy", Opt::kEntropy},
    {"-t", "--trim", Opt::kTrim},
    {"-m", "--mutations", Opt::kMutations},
    {"-a", "--alpha", Opt::kAlpha},
    {"-i", "--indels", Opt::kIndels},
    {"-j", "--threads", Opt::kThreads},
    // Long only: a shard is a piece of a bigger run, named in full.
    {"--records", "--records", Opt::kRecords},
    {"--shard-out", "--shard-out", Opt::kShardOut},
};

bool find_option(const char* element, Opt* opt) {
    // The first match wins, by either name. *opt is written only on success, so it must not be
    // read after a false result.
    for (const auto& o : kOptions) {
        if (std::strcmp(element, o.short_name) == 0 || std::strcmp(element, o.long_name) == 0) {
            *opt = o.opt;
            return true;
        }
    }
    return false;
}

constexpr int32_t kIntMax = 2147483647;

// Mismatch costs become minus their absolute value; written so that -2147483648 stays itself.
int32_t negative_cost(int32_t v) { return v > 0 ? -v : v; }

void read_sort(int argc, char** argv, int* pos) {
    const char* option = argv[*pos];
    // The units digit is the criterion and the tens digit selects the grouping by chunks: 47 gives
    // gv_sort_criterion 7 and gv_sort_chunks 4. Criteria run from 0 to 8, so a value such as 19
    // lies within the bounds but is refused by the next test.
    ReadIntArgument(argc, argv, pos, 0, 89, &gv_sort);
    if (gv_sort % 10 == 9) ErrorExit("\"", option, "\" is followed by integers outside the range");
    gv_sort_criterion = gv_sort % 10;
    gv_sort_chunks = gv_sort / 10;
}

// A file, identified by device and inode, so that a link or another spelling of a name is seen
// as the same file.
struct FileId {
    // The default state has regular false, so a file whose status could not be read is never
    // compared by check_output_against.
    dev_t dev = 0;
    ino_t ino = 0;
    bool regular = false;
};

// Both fields are needed, because an inode number is unique only within its device.
bool same_file(const FileId& a, const FileId& b) { return a.dev == b.dev && a.ino == b.ino; }

bool identify(const char* name, FileId* id) {
    struct stat st;
    // "-" is the standard input, whatever it is connected to.
    const int rc = std::strcmp(name, "-") == 0 ? fstat(STDIN_FILENO, &st) : stat(name, &st);
    // *id is left untouched on failure. A name that does not exist therefore matches no other
    // file, and a missing input is reported by the open in add_file rather than here.
    if (rc != 0) return false;
    *id = {st.st_dev, st.st_ino, S_ISREG(st.st_mode)};
    return true;
}

// Every file named by -o in this parse. Each is created when its option is read, but truncated
// only once the whole command line has been read and no input turned out to be one of them, so
// that "-o" naming an input cannot destroy it. The last one (if it is not "-") is gv_output.
struct OutputFile {
    // Copies of this struct share the stream, as nothing here closes it by itself. The entries of
    // g_outputs are closed by drop_outputs after a failed parse or by settle_outputs after a good
    // one, with gv_output left open by both.
    std::string name;
    FILE* stream;
    FileId id;
};
// The list lives at file scope and outlasts a call, which is why ParseCommandLine empties it
// before reading anything.
std::vector<OutputFile> g_outputs;

// Inputs named so far, for the check against later -o files.
std::vector<std::string> g_inputs;

[[noreturn]] void output_is_input(const std::string& name) {
    ErrorExit("Output file \"", name.c_str(), "\" is also an input file: it would be overwritten");
}

// An output file that is one of the inputs (only a regular file can be destroyed by truncation).
void check_output_against(const OutputFile& out, const std::string& input) {
    // Called from both sides, so that the order on the command line does not matter: read_output
    // checks a new output against the inputs named before it, and add_file checks a new input
    // against the outputs named before it.
    FileId in;
    if (out.id.regular && identify(input.c_str(), &in) && same_file(out.id, in)) output_is_input(out.name);
}

// Closes the files of an unfinished parse (left as they were) except gv_output, which
// ResetSettings closes.
void drop_outputs() {
    for (const OutputFile& o : g_outputs)
        if (o.stream && o.stream != gv_output) std::fclose(o.stream);
    g_outputs.clear();
    g_inputs.clear();
}

void read_output(int argc, char** argv, int* pos) {
    const char* name = next_argument(argc, argv, pos, "\" found without filename");
    // "-o -": the results go to the standard output.
    if (std::strcmp(name, "-") == 0) {
        // The stream of an earlier -o is not lost by this: it is still in g_outputs, and
        // settle_outputs empties and closes it because it no longer equals gv_output.
        gv_output = nullptr;
        return;
    }
    // Created now (the error comes at its place in the command line), not truncated yet.
    const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    // Unlike fopen, fdopen with "w" does not truncate, so the content of an existing file survives
    // until settle_outputs.
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        // When fdopen fails the descriptor still belongs to this function and has to be closed
        // here. When open failed there is nothing to close.
        if (fd >= 0) close(fd);
        ErrorExit("Can't create file \"", name, "\"");
    }
    OutputFile out{name, f, {}};
    struct stat st;
    // The identity is read from the open descriptor and not from the name, so it is that of the
    // file that will really be written.
    if (fstat(fd, &st) == 0) out.id = {st.st_dev, st.st_ino, S_ISREG(st.st_mode)};
    // The entry is stored before the checks, and gv_output is set after them: if a check ends the
    // parse, drop_outputs finds the new stream in the list, sees that it is not gv_output, and
    // closes it.
    g_outputs.push_back(out);
    for (const std::string& input : g_inputs) check_output_against(g_outputs.back(), input);
    gv_output = f;
}

// After the whole command line: every -o file is emptied; those that a later -o replaced stay
// created and empty, and are closed since they receive nothing.
void settle_outputs() {
    std::vector<OutputFile> outputs;
    // The list is taken out first, so that g_outputs is already empty if the error at the end is
    // raised. A later drop_outputs then cannot close the same streams a second time.
    outputs.swap(g_outputs);
    g_inputs.clear();
    // Only the first failure is kept, and it is reported after the loop so that the replaced
    // streams are all closed by then. The pointer refers to a name held in outputs, which is still
    // alive at the ErrorExit call.
    const char* failed = nullptr;
    for (const OutputFile& o : outputs) {
        // A FIFO or a device cannot be truncated, and need not be.
        if (o.id.regular && ftruncate(fileno(o.stream), 0) != 0 && !failed) failed = o.name.c_str();
        if (o.stream != gv_output) std::fclose(o.stream);
    }
    if (failed) ErrorExit("Can't create file \"", failed, "\"");
}

void read_matrix(int argc, char** argv, int* pos) {
    ReadIntArgument(argc, argv, pos, 0, 4, &gv_matrix);
    // A preset row holds the four costs, then the gap opening and extension penalties. It replaces
    // what an earlier -C or -G set, while a later -C or -G changes the preset: the order of these
    // options matters.
    for (int i = 0; i < 4; ++i) gv_costs[i] = kMatrixPresets[gv_matrix][i];
    gv_gap_open = kMatrixPresets[gv_matrix][4];
    gv_gap_extend = kMatrixPresets[gv_matrix][5];
    gv_full_matrix = 0;
    CreateScoreTable();
}

void read_costs(int argc, char** argv, int* pos) {
    const char* option = argv[*pos];
    const char* field = next_argument(argc, argv, pos, kNoArgument);
    int32_t values[16];
    int n = 0;
    for (;;) {
        // The count is tested before the store, so a seventeenth value ends the run instead of
        // being written past the end of values.
        if (n == 16) ErrorExit(" -\"", option, "\" has too many arguments");
        // The scan stops at the comma, which is neither a blank, a sign nor a digit.
        if (!ScanInt32(field, &values[n])) ErrorExit("\"", option, "\" is not followed by a list of integers");
        if (n < 4) gv_costs[n] = values[n];
        ++n;
        const char* comma = std::strchr(field, ',');
        if (!comma) break;
        field = comma + 1;
    }
    // Sixteen values go to the table as given, signs included. The sign conversions and the
    // filling in below apply only to the short form of one to four costs.
    if (n == 16) {
        CreateFullScoreTable(values);
        gv_full_matrix = 1;
        return;
    }
    if (n > 4) ErrorExit(" -\"", option, "\" has an incorrect number of arguments");
    if (gv_costs[0] < 0) {
        print_warning("match costs are converted into positive value");
        // -2147483648 has no positive twin: the largest cost stands in for it.
        gv_costs[0] = gv_costs[0] == INT32_MIN ? kIntMax : -gv_costs[0];
    }
    if (gv_costs[1] > 0 || gv_costs[2] > 0 || gv_costs[3] > 0) {
        print_warning("mismatch costs (transition/transversion/other) are converted into negative values");
        // Costs that are already negative pass through unchanged, so one positive value among them
        // is enough to send all three through here: 4,-3,2 becomes -4,-3,-2.
        for (int i = 1; i < 4; ++i) gv_costs[i] = negative_cost(gv_costs[i]);
    }
    gv_full_matrix = 0;
    // Missing costs are derived after the sign conversions, so the copies are already negative.
    // "5" gives 5,-5,-5,-5; "5,-4" gives 5,-4,-4,-4; "5,-4,-3" gives 5,-4,-3,-4. The negation
    // cannot overflow, since the match cost is not negative by now.
    if (n == 1) gv_costs[1] = gv_costs[2] = gv_costs[3] = -gv_costs[0];
    if (n == 2) gv_costs[2] = gv_costs[3] = gv_costs[1];
    if (n == 3) gv_costs[3] = gv_costs[1];
    // The table is derived from gv_costs, so it has to be built last, once signs and missing costs
    // are settled.
    CreateScoreTable();
}

void read_gaps(int argc, char** argv, int* pos) {
    // The bounds allow both signs, since penalties may be written either way: "-G 16,4" and "-G
    // -16,-4" set the same values, the first with a warning.
    ReadIntPairArgument(argc, argv, pos, -100000, 100000, -100000, 100000, &gv_gap_open, &gv_gap_extend);
    if (gv_gap_open > 0 || gv_gap_extend > 0) {
        print_warning("gaps costs are converted into negative values");
        gv_gap_open = negative_cost(gv_gap_open);
        gv_gap_extend = negative_cost(gv_gap_extend);
    }
}

// ScanCReal accepts "inf" and "nan" and turns an out-of-range number such as 1e400 into NAN, so
// these values do reach this test and are refused by it as outside the range.
bool lambda_in_range(double v) { return std::isfinite(v) && v >= 1e-9 && v <= 1e9; }

void read_lambda(int argc, char** argv, int* pos) {
    const char* option = argv[*pos];
    const char* arg = next_argument(argc, argv, pos, kNoArgument);
    double lambda = 0.0;
    double k = 0.0;
    const char* p = arg;
    // Each && completes its left side first, so p has already moved past the first number when the
    // comma is looked at. The pair readers for integers and records use the same chain.
    bool both = ScanCReal(p, &lambda, &p) && *p == ',' && ScanCReal(p + 1, &k, &p);
    if (!both) ErrorExit("\"", option, "\" is not followed by an <real>,<real>");
    if (!lambda_in_range(lambda) || !lambda_in_range(k))
        ErrorExit("\"", option, "\" is followed by integers outside the range");
    gv_lambda = lambda;
    gv_K = k;
}

void read_pattern(int argc, char** argv, int* pos) {
    const char* arg = next_argument(argc, argv, pos, "\" found without motif");
    if (!std::strpbrk(arg, "#@")) ErrorExit(" pattern \"", arg, "\"  doesn't have any \"#\" or \"@\" symbol");
    // A later -p replaces the earlier patterns entirely, so every slot is emptied, including those
    // that the new list will not fill.
    for (int i = 0; i < kMaxMotifs; ++i) {
        gp_motif[i].clear();
        gv_motif_weight[i] = gv_motif_span[i] = 0;
    }
    gv_nb_motifs = 0;
    // Pieces are stored as they are split, so a help text printed on "too many seeds" shows the
    // patterns held at that moment.
    const char* piece = arg;
    for (;;) {
        // The limit is tested before each store: kMaxMotifs pieces are accepted, and one more ends
        // the run.
        if (gv_nb_motifs == kMaxMotifs) ErrorExit(" pattern \"", arg, "\" has too many seeds");
        const char* comma = std::strchr(piece, ',');
        // Without a comma the piece runs to the end of the argument. Two commas in a row give a
        // piece of length zero, which is stored like the others.
        const std::size_t len = comma ? static_cast<std::size_t>(comma - piece) : std::strlen(piece);
        gp_motif[gv_nb_motifs++].assign(piece, len);
        if (!comma) break;
        piece = comma + 1;
    }
    // Must come after the last piece is stored: until then the weights and spans are zero, and
    // jokers and order are as typed.
    InitMotifs();
}

// "FIRST-LAST", 1 <= FIRST <= LAST.
void read_records(int argc, char** argv, int* pos) {
    const char* option = argv[*pos];
    const char* arg = next_argument(argc, argv, pos, kNoArgument);
    int64_t first = 0;
    int64_t last = 0;
    const char* p = arg;
    // scan_long stops after the digits, so the dash of "3-7" is seen as the separator and not as a
    // sign. A second dash does become a sign: "3--7" reads 3 and -7.
    const bool both = scan_long(p, &first, &p) && *p == '-' && scan_long(p + 1, &last, &p);
    if (!both) ErrorExit("\"", option, "\" is not followed by an <int>-<int>");
    // Compared in 64 bits before the narrowing, so 3000000000 is refused rather than wrapped.
    // Requiring first to be at least 1 leaves 0 free to mean that no --records was given. Whether
    // the file has that many records is not checked here.
    if (first < 1 || last < first || last > kIntMax)
        ErrorExit("\"", option, "\" is followed by integers outside the range");
    gv_records_first = static_cast<int32_t>(first);
    gv_records_last = static_cast<int32_t>(last);
}

// What a shard needs of the rest of the command line: the merge reads the same inputs again by
// name and prints the results itself.
void check_shard_options() {
    // Checked after the whole command line, so the options may come in any order. A nonzero
    // gv_records_first shows that --records was given.
    if (gv_records_first != 0 && gv_selected_chunk != 0)
        ErrorExit("\"--records\"", " cannot be combined with ", "-S (a shard is a piece of the -S 0 run)");
    if (gp_shard_out.empty()) return;
    if (gv_selected_chunk != 0)
        ErrorExit("\"--shard-out\"", " cannot be combined with ", "-S (a shard is a piece of the -S 0 run)");
    // Only named files are in g_outputs, so "-o -" alone passes this test.
    if (!g_outputs.empty())
        ErrorExit("\"--shard-out\"", " replaces the results: ", "-o cannot be given with it");
    for (const std::string& input : g_inputs) {
        if (input == "-")
            ErrorExit("\"--shard-out\"", " needs input files that can be read again: ", "not \"-\"");
        FileId in;
        FileId out;
        // Both names must exist to be compared. A shard file that is not there yet cannot be one
        // of the inputs, so a failed lookup simply passes.
        if (identify(input.c_str(), &in) && identify(gp_shard_out.c_str(), &out) && out.regular &&
            same_file(in, out))
            output_is_input(gp_shard_out);
    }
}

// Shown in place of a file name too long for its slot: enough to recognise it.
constexpr std::size_t kNameHead = 32;

void add_file(const char* name) {
    if (gv_nb_files == 2) ErrorExit("Too many files : \"", name, "\" is the third one ...");
    if (std::strlen(name) >= kFileNameSlot) {
        const std::string head(name, kNameHead);
        ErrorExit("File name too long : \"", head.c_str(), "...\" does not fit in 16383 bytes");
    }
    // Runs before the name is recorded or opened, so an input that is also an output is reported
    // as such first.
    for (const OutputFile& o : g_outputs) check_output_against(o, name);
    g_inputs.push_back(name);
    // "-" is the standard input: read once into memory by the reader, so it can serve one file only.
    if (std::strcmp(name, "-") == 0) {
        // Looking at the first file is enough: with two files already given, the function has
        // ended above.
        if (gv_nb_files == 1 && gp_file[0] == "-")
            ErrorExit("\"", name, "\" (the standard input) can be given for one file only");
        gp_file[gv_nb_files++] = name;
        return;
    }
    // The name is stored first, but the count rises only after the file proved readable, so
    // gv_nb_files never counts an input that was refused here.
    gp_file[gv_nb_files] = name;
    // A FIFO is not opened to try it: that would wait for a writer, and closing it again could
    // cut the writer off. The reader opens it once and reads it into memory.
    struct stat st;
    if (stat(name, &st) == 0 && S_ISFIFO(st.st_mode)) {
        // access tests the read permission from the name alone, without opening the FIFO.
        if (access(name, R_OK) != 0) ErrorExit("Can't open file \"", name, "\"");
        ++gv_nb_files;
        return;
    }
    // Opened only to have a missing or unreadable file reported at its place in the command line;
    // the stream is closed again without reading anything.
    FILE* f = std::fopen(name, "r");
    if (!f) ErrorExit("Can't open file \"", name, "\"");
    std::fclose(f);
    ++gv_nb_files;
}

// "--name=value" for a long option that takes an argument stands for "--name" "value".
bool takes_argument(Opt opt) { return opt != Opt::kHelp && opt != Opt::kVersion && opt != Opt::kLowercase; }

std::vector<std::string> split_long_options(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc) + 1);
    for (int i = 0; i < argc; ++i) {
        const char* element = argv[i];
        // The program name at index 0 is left alone. The split is at the first equals sign, so
        // "--output=a=b" becomes "--output" and "a=b".
        const char* eq = i > 0 && element[0] == '-' && element[1] == '-' ? std::strchr(element, '=') : nullptr;
        Opt opt;
        if (eq) {
            const std::string name(element, eq);
            if (find_option(name.c_str(), &opt) && name[1] == '-' && takes_argument(opt)) {
                args.push_back(name);
                args.emplace_back(eq + 1);
                continue;
            }
        }
        // Everything else is kept whole. "--help=x" is not split, since --help takes no argument,
        // and parse_elements then refuses it as an invalid argument.
        args.emplace_back(element);
    }
    return args;
}

// Declared here because ParseCommandLine, outside the unnamed namespace, calls it before its
// definition further down.
void parse_elements(int argc, char** argv);

}  // namespace

// ---------------------------------------------------------------------------------------------

bool ScanInt32(const char* text, int32_t* value) {
    int64_t v = 0;
    const char* end = nullptr;
    // The end of the scan is not handed on, so text after the number does not make it fail.
    // read_costs relies on that to read one field of "5,-4" at a time. A number too long for 64
    // bits arrives saturated and fails the range test that follows.
    if (!scan_long(text, &v, &end)) return false;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// Text without a number is not a failure: it gives 0.0 and true, and only *end, set back to text,
// tells the difference. False means that a number was there but out of range. end may be null,
// unlike in ScanCReal.
bool ScanReal(const char* text, double* value, const char** end) {
    const char* p = text;
    while (is_blank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    DecimalParts d;
    if (!scan_decimal(p, &d)) {
        *value = 0.0;
        if (end) *end = text;
        return true;
    }
    if (end) *end = d.end;
    return convert_decimal(negative, d, value) == Conversion::kOk;
}

// Accepts what C's strtod does in form, including infinities, NANs and hexadecimal. True means
// only that a number was recognised, since a decimal out of range is stored as NAN, so callers
// have to check the value too.
bool ScanCReal(const char* text, double* value, const char** end) {
    const char* p = text;
    while (is_blank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The short word is tested first and the long one only decides the length: "infinity" takes 8
    // characters, while "infinit" takes 3 and leaves the rest to the caller.
    if (starts_with_word(p, "inf")) {
        *value = negative ? -HUGE_VAL : HUGE_VAL;
        *end = p + (starts_with_word(p, "infinity") ? 8 : 3);
        return true;
    }
    if (starts_with_word(p, "nan")) {
        *value = NAN;
        p += 3;
        // The parenthesised part is taken only when it is closed: "nan(12)" is consumed whole,
        // while "nan(12" ends after "nan".
        if (*p == '(') {
            const char* q = p + 1;
            while (is_digit(*q) || (lower(*q) >= 'a' && lower(*q) <= 'z') || *q == '_') ++q;
            if (*q == ')') p = q + 1;
        }
        *end = p;
        return true;
    }
    // The sign is passed apart because it stands before the "0x". When no hex digit follows, the
    // text falls through to the decimal scan, which reads just the zero.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && scan_hex_float(p + 2, negative, value, end)) return true;
    DecimalParts d;
    if (!scan_decimal(p, &d)) {
        *end = text;
        return false;
    }
    if (convert_decimal(negative, d, value) != Conversion::kOk) *value = NAN;
    *end = d.end;
    return true;
}

void ReadIntArgument(int argc, char** argv, int* pos, int32_t lower, int32_t upper, int32_t* dest) {
    const char* option = argv[*pos];
    const char* arg = next_argument(argc, argv, pos, kNoArgument);
    int32_t v = 0;
    if (!ScanInt32(arg, &v))
        ErrorExit("\"", option, "\" is not followed by an integer or by an integer outside the range");
    // Both bounds are inclusive. *dest is written only after every test has passed, so a refused
    // argument leaves the setting as it was.
    if (v < lower || v > upper) ErrorExit("\"", option, "\" is followed by an integer outside the range");
    *dest = v;
}

void ReadRealArgument(int argc, char** argv, int* pos, double lower, double upper, double* dest) {
    const char* option = argv[*pos];
    const char* arg = next_argument(argc, argv, pos, kNoArgument);
    double v = 0.0;
    if (!ScanReal(arg, &v)) ErrorExit("\"", option, "\" is not followed by a double");
    // Plain comparisons are enough, because ScanReal yields neither NAN nor infinity. Text without
    // a number arrives as 0.0 and is judged by the bounds: -e, with a lower bound of 0, accepts
    // it, while -E, from 1e-100, refuses it.
    if (v < lower || v > upper) ErrorExit("\"", option, "\" is followed by a double outside the range");
    *dest = v;
}

void ReadIntPairArgument(int argc, char** argv, int* pos, int32_t lower1, int32_t upper1, int32_t lower2,
                         int32_t upper2, int32_t* dest1, int32_t* dest2) {
    const char* option = argv[*pos];
    const char* arg = next_argument(argc, argv, pos, kNoArgument);
    int64_t a = 0;
    int64_t b = 0;
    const char* p = arg;
    bool both = scan_long(p, &a, &p) && *p == ',' && scan_long(p + 1, &b, &p);
    if (!both) ErrorExit("\"", option, "\" is not followed by an <int>,<int>");
    // The values are still 64-bit here, so 5000000000 is refused instead of being narrowed into
    // the range. Both are tested before either destination is written, so a bad second value does
    // not leave half a pair set.
    if (a < lower1 || a > upper1 || b < lower2 || b > upper2)
        ErrorExit("\"", option, "\" is followed by integers  outside the range");
    *dest1 = static_cast<int32_t>(a);
    *dest2 = static_cast<int32_t>(b);
}

// Asking for help is a successful run, hence status 0; the same text printed by ErrorExit goes
// with status 1.
void PrintUsage() {
    print_help();
    kofa_exit(0);
}

// The three pieces are printed with nothing between them, so callers supply the quotes and spaces:
// a quote, the option name, then a text that starts with the closing quote.
void ErrorExit(const char* a, const char* b, const char* c) {
    std::fprintf(stderr, "** ERROR:\n  %s%s%s\n", a, b, c);
    print_help();
    kofa_exit(1);
}

void InitMotifs() {
    // Starts high so that the first pattern's span replaces it; with no patterns it keeps this
    // value.
    gv_min_span = 1056964608;
    for (int i = 0; i < gv_nb_motifs; ++i) {
        int32_t weight = 0;
        for (char& c : gp_motif[i]) {
            // Weights are in half units, so that a transition-tolerant '@' counts half a '#':
            // "#@-#" has weight 2 + 1 + 0 + 2 = 5 and span 4. Any other character, '_' included,
            // is rewritten as '-', so that later code meets a single joker.
            if (c == '#')
                weight += 2;
            else if (c == '@')
                weight += 1;
            else
                c = '-';
        }
        const int32_t span = static_cast<int32_t>(gp_motif[i].size());
        gv_motif_weight[i] = weight;
        gv_motif_span[i] = span;
        if (span < gv_min_span) gv_min_span = span;
    }
    // This exchange order also fixes the order of seeds of equal span.
    for (int j = 1; j < gv_nb_motifs; ++j) {
        // Spans 9,7,8 become 7,9,8 and then 7,8,9. Equal spans can change places: for A=5, B=5,
        // C=3 the last round exchanges A and C and gives C,B,A, where a stable sort would give
        // C,A,B.
        for (int k = 0; k < j; ++k) {
            if (gv_motif_span[k] > gv_motif_span[j]) {
                // Pattern, weight and span are exchanged together, because the three arrays share
                // one index.
                std::swap(gp_motif[k], gp_motif[j]);
                std::swap(gv_motif_weight[k], gv_motif_weight[j]);
                std::swap(gv_motif_span[k], gv_motif_span[j]);
            }
        }
    }
}

void ParseCommandLine(int argc, char** argv) {
    drop_outputs();
    std::vector<std::string> args = split_long_options(argc, argv);
    std::vector<char*> elements;
    elements.reserve(args.size() + 1);
    // The pointers lead into the strings of args, which must therefore not be changed in number or
    // replaced until the parse is over.
    for (std::string& a : args) elements.push_back(a.data());
    // Ends the array with a null pointer, as a C argv does; the count passed on leaves it out.
    elements.push_back(nullptr);
    try {
        parse_elements(static_cast<int>(args.size()), elements.data());
    } catch (const KofaExit&) {
        // A help, version or error exit in mid-parse ends up here: the -o files named so far are
        // closed without being truncated, and the exit goes on to the caller.
        drop_outputs();
        throw;
    }
    // Reached only after a parse without error, and only here do existing output files lose their
    // content. It stands outside the try block, having taken over the list itself.
    settle_outputs();
}

namespace {

void parse_elements(int argc, char** argv) {
    // The readers advance pos onto the argument they consume, and the loop then steps past it.
    // Options take effect from left to right, so a repeated one overrides the earlier.
    for (int pos = 1; pos < argc; ++pos) {
        const char* element = argv[pos];
        // A lone "-" is a file, the standard input, although it starts like an option.
        if (element[0] != '-' || std::strcmp(element, "-") == 0) {
            add_file(element);
            continue;
        }
        Opt opt;
        if (!find_option(element, &opt)) ErrorExit("\"", element, "\" is not a valid argument");
        switch (opt) {
            // PrintUsage does not return, so control does not reach the next case. Help and
            // version act as soon as they are met: an error further left is reported first, and
            // anything further right is not read.
            case Opt::kHelp: PrintUsage();
            case Opt::kVersion:
                std::fprintf(stderr, "version 1.14\n");
                kofa_exit(0);
            case Opt::kDisplay: ReadIntArgument(argc, argv, &pos, 0, 10, &gv_display); break;
            case Opt::kReverse: ReadIntArgument(argc, argv, &pos, 0, 2, &gv_reverse); break;
            case Opt::kLowercase: gv_lowercase = 1; break;
            case Opt::kSort: read_sort(argc, argv, &pos); break;
            case Opt::kOutput: read_output(argc, argv, &pos); break;
            case Opt::kTandem: ReadIntArgument(argc, argv, &pos, 0, kIntMax, &gv_tandem); break;
            case Opt::kMaxOutput: ReadIntArgument(argc, argv, &pos, 1, kIntMax, &gv_max_output); break;
            case Opt::kSelected: ReadIntArgument(argc, argv, &pos, 0, kIntMax, &gv_selected_chunk); break;
            case Opt::kMatrix: read_matrix(argc, argv, &pos); break;
            case Opt::kCosts: read_costs(argc, argv, &pos); break;
            case Opt::kGaps: read_gaps(argc, argv, &pos); break;
            case Opt::kXdrop: ReadIntArgument(argc, argv, &pos, 0, 100, &gv_xdrop); break;
            case Opt::kEvalue: ReadRealArgument(argc, argv, &pos, 1e-100, 1e10, &gv_evalue); break;
            case Opt::kLambda: read_lambda(argc, argv, &pos); break;
            case Opt::kWindows:
                ReadIntPairArgument(argc, argv, &pos, 0, kIntMax, 0, kIntMax, &gv_window_min, &gv_window_max);
                break;
            case Opt::kWindowCoef: ReadRealArgument(argc, argv, &pos, 0.0, 1e16, &gv_window_coef); break;
            case Opt::kPattern: read_pattern(argc, argv, &pos); break;
            case Opt::kHitCriterion: ReadIntArgument(argc, argv, &pos, 1, 2, &gv_hit_criterion); break;
            case Opt::kEntropy: ReadRealArgument(argc, argv, &pos, 0.0, 6.0, &gv_entropy); break;
            case Opt::kTrim: ReadRealArgument(argc, argv, &pos, 0.0, 1e100, &gv_trim); break;
            case Opt::kMutations: ReadIntArgument(argc, argv, &pos, 0, 99, &gv_mutation_rate); break;
            case Opt::kAlpha: ReadIntArgument(argc, argv, &pos, 1, 99, &gv_alpha_rate); break;
            case Opt::kIndels: ReadIntArgument(argc, argv, &pos, 0, 100, &gv_indel_rate); break;
            case Opt::kThreads: ReadIntArgument(argc, argv, &pos, 1, kMaxThreads, &gv_threads); break;
            case Opt::kRecords: read_records(argc, argv, &pos); break;
            case Opt::kShardOut:
                gp_shard_out = next_argument(argc, argv, &pos, "\" found without filename");
                // An empty name has to be refused, since an empty gp_shard_out is how
                // check_shard_options recognises that no shard was asked for. "--shard-out=" leads
                // here, as the split gives it an empty argument.
                if (gp_shard_out.empty()) ErrorExit("Can't create file \"", "", "\"");
                break;
        }
    }
    if (gv_nb_files == 0) ErrorExit("No file found", " ... ", "give at least one file ...");
    check_shard_options();
}

}  // namespace

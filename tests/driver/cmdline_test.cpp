// Command line: number scanners, argument readers, option handling, seed-pattern set-up.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/workers.h"
#include "driver/driver.h"

namespace {

// Feeds command lines to ParseCommandLine in-process and checks the settings, the stderr text and
// the exit status they leave behind. Parse resets the global settings, runs one line and turns a
// KofaExit into an Outcome; ExpectAccepted or ExpectError judges that, and the tests then read the
// globals, which hold the result until the next Parse or reset. The scanners and argument readers
// are also called directly, with tables of texts. The CmdlineOutput tests work on real files in a
// directory of their own and depend on a reset to close the output file before it is removed.
const std::string kFasta = std::string(KOFA_TEST_DATA) + "/cmdline.fa";

// status keeps -1 unless a KofaExit was caught, so a line that was accepted cannot be mistaken for
// an exit with status 0.
struct Outcome {
    bool exited = false;
    int status = -1;
    std::string err;
};

// Runs the command line "kofa <args>" in-process from the default settings, capturing stderr.
Outcome Parse(std::vector<std::string> args) {
    // The settings are globals, so without this reset the options of the previous line would still
    // be in force.
    ResetSettings();
    args.insert(args.begin(), "kofa");
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must not change from here on; that is
    // why the program name is inserted first. The null added after the loop ends the array in the
    // usual way and is not counted in argc, which is taken from args.size().
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome o;
    testing::internal::CaptureStderr();
    try {
        ParseCommandLine(static_cast<int>(args.size()), argv.data());
    } catch (const KofaExit& e) {
        o.exited = true;
        o.status = e.status;
    }
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// The help text follows this head in the output, so callers compare it as a prefix and not as the
// whole text.
std::string ErrorHead(const std::string& message) { return "** ERROR:\n  " + message + "\n*  usage:\n"; }
std::string Warning(const std::string& text) { return "* Warning : \"" + text + "\" \n"; }

// If s is shorter than prefix, compare works on what there is and gives a nonzero result, so no
// length check is needed.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Expects the run to end with status 1, the message (after any warnings) and the help text.
void ExpectError(const Outcome& o, const std::string& message, const std::string& warnings = "") {
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(StartsWith(o.err, warnings + ErrorHead(message))) << o.err.substr(0, 300);
}

void ExpectAccepted(const Outcome& o, const std::string& warnings = "") {
    EXPECT_FALSE(o.exited) << o.err.substr(0, 300);
    // The comparison is for the whole text: an accepted line may write the expected warnings, in
    // that order, and nothing else.
    EXPECT_EQ(o.err, warnings);
}

// The count includes the entries "." and ".." and the descriptor that opendir itself holds. These
// are the same in each call, so a difference between two counts is meaningful while a single count
// is not. The result is -1 where /proc cannot be read.
int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// ---------------------------------------------------------------------------------------------
// Scanners.

TEST(CmdlineScanInt, Table) {
    struct Row {
        const char* text;
        bool ok;
        int32_t value;
    } rows[] = {
        {"12", true, 12},
        {"  -7x", true, -7},
        {"+3", true, 3},
        {"\t\n\v\f\r 5", true, 5},
        {"0x10", true, 0},
        {"1e5", true, 1},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999999", false, 0},
        {"-99999999999999999999999999", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"+-1", false, 0},
        {"- 1", false, 0},
        {"abc", false, 0},
        {",5", false, 0},
    };
    for (const auto& r : rows) {
        // No row expects -99, so a scanner that reports success without storing a value is caught.
        // For refused texts the value column is not compared.
        int32_t v = -99;
        // The number ends at the first character that cannot continue it, so "1e5" gives 1 and
        // "0x10" gives 0. A sign must be followed directly by a digit, and a value one past either
        // end of the 32-bit range is refused rather than clamped.
        EXPECT_EQ(ScanInt32(r.text, &v), r.ok) << '"' << r.text << '"';
        if (r.ok) {
            EXPECT_EQ(v, r.value) << '"' << r.text << '"';
        }
    }
}

TEST(CmdlineScanReal, Table) {
    struct Row {
        const char* text;
        bool ok;
        double value;
        int used;  // bytes taken by the number
    } rows[] = {
        {"2.5", true, 2.5, 3},
        {"  -0.25xyz", true, -0.25, 7},
        {"+4", true, 4.0, 2},
        {".5", true, 0.5, 2},
        {"5.", true, 5.0, 2},
        {"1e5", true, 1e5, 3},
        {"1E+2", true, 100.0, 4},
        {"-.5e-1", true, -0.05, 6},
        {"1e", true, 1.0, 1},
        {"1e+", true, 1.0, 1},
        {"1ex", true, 1.0, 1},
        {"1,5", true, 1.0, 1},  // never a decimal comma
        {"0e-99999", true, 0.0, 8},
        {"-0", true, 0.0, 2},
        {"1e-307", true, 1e-307, 6},
        {"2.2250738585072014e-308", true, DBL_MIN, 23},
        {"1.7976931348623157e308", true, DBL_MAX, 22},
        // No number at all reads as 0.0, with nothing taken.
        {"abc", true, 0.0, 0},
        {"", true, 0.0, 0},
        {".", true, 0.0, 0},
        {"-", true, 0.0, 0},
        {"e5", true, 0.0, 0},
        {"inf", true, 0.0, 0},
        {"-Infinity", true, 0.0, 0},
        {"nan", true, 0.0, 0},
        {"0x10", true, 0.0, 1},  // the leading 0 only
        // Overflow and underflow.
        {"1e309", false, 0, 5},
        {"-1e309", false, 0, 6},
        {"1e99999999999999999999", false, 0, 22},
        {"1e-400", false, 0, 6},
        {"1e-310", false, 0, 6},  // below the smallest normal double
        {"2.2250738585072011e-308", false, 0, 23},
    };
    for (const auto& r : rows) {
        double v = -99.0;
        const char* end = nullptr;
        EXPECT_EQ(ScanReal(r.text, &v, &end), r.ok) << '"' << r.text << '"';
        // The end pointer is checked for refused rows too: "1e309" overflows but still takes its 5
        // bytes. Leading blanks count, so "  -0.25xyz" takes 2 + 5 = 7, and an exponent without
        // digits is given back, so "1e+" takes 1.
        EXPECT_EQ(end - r.text, r.used) << '"' << r.text << '"';
        if (r.ok) {
            EXPECT_EQ(v, r.value) << '"' << r.text << '"';
        }
    }
    double v = 1.0;
    ASSERT_TRUE(ScanReal("-0", &v));
    // -0.0 and 0.0 compare equal, so the "-0" row of the table cannot show a lost sign; only the
    // sign bit can.
    EXPECT_TRUE(std::signbit(v));
    // Correct rounding of a long decimal text.
    ASSERT_TRUE(ScanReal("0.1000000000000000055511151231257827021181583404541015625", &v));
    // The long text is the exact decimal expansion of the double nearest to 0.1, so correct
    // rounding has to give that same double back.
    EXPECT_EQ(v, 0.1);
}

TEST(CmdlineScanCReal, AcceptsTheWiderNotation) {
    struct Row {
        const char* text;
        bool ok;
        double value;  // NaN rows are checked with isnan
        int used;
    } rows[] = {
        {"0.5", true, 0.5, 3},
        {" -2e3,", true, -2000.0, 5},
        {"inf", true, HUGE_VAL, 3},
        {"-INFINITY", true, -HUGE_VAL, 9},
        {"infinit", true, HUGE_VAL, 3},
        {"nan", true, NAN, 3},
        {"NaN(abc_1)x", true, NAN, 10},
        {"nan(", true, NAN, 3},
        {"0x1p-1", true, 0.5, 6},
        {"-0X1.8P1", true, -3.0, 8},
        {"0x.8", true, 0.5, 4},
        {"0x1p", true, 1.0, 3},
        {"0xg", true, 0.0, 1},
        {"1e999", true, NAN, 5},   // too large: fails every range
        {"1e-999", true, NAN, 6},  // too small: fails every range
        {"", false, 0, 0},
        {",1", false, 0, 0},
        {"-", false, 0, 0},
        {"x", false, 0, 0},
    };
    for (const auto& r : rows) {
        double v = -99.0;
        const char* end = nullptr;
        EXPECT_EQ(ScanCReal(r.text, &v, &end), r.ok) << '"' << r.text << '"';
        // The longest complete number is taken: "infinit" ends after "inf", "nan(" before the open
        // bracket, and "0x1p" after the 1 because its exponent has no digits. Where no number is
        // found the end stays at the start of the text, leading blanks included, so used is 0.
        EXPECT_EQ(end - r.text, r.used) << '"' << r.text << '"';
        if (!r.ok) continue;
        // A NaN is not equal to itself, so EXPECT_EQ would fail on these rows even with the right
        // result.
        if (std::isnan(r.value)) {
            EXPECT_TRUE(std::isnan(v)) << '"' << r.text << '"';
        } else {
            EXPECT_EQ(v, r.value) << '"' << r.text << '"';
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The readers called directly.

TEST(CmdlineReaders, IntRangeIsInclusiveAndNothingIsStoredOnError) {
    std::string a0 = "kofa", a1 = "-X", a2 = "100", a3 = "-X", a4 = "101";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    // On entry pos names the option, and the reader moves it on to the argument it has used, here
    // from 1 to 2. The option's own text is needed for the error message.
    int pos = 1;
    int32_t dest = 7;
    ReadIntArgument(5, argv, &pos, 0, 100, &dest);
    EXPECT_EQ(dest, 100);
    EXPECT_EQ(pos, 2);
    pos = 3;
    dest = 7;
    // The refusal prints its message and the help text before it throws, so the capture has to
    // start ahead of the call.
    testing::internal::CaptureStderr();
    EXPECT_THROW(ReadIntArgument(5, argv, &pos, 0, 100, &dest), KofaExit);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dest, 7);
    EXPECT_TRUE(StartsWith(err, ErrorHead("\"-X\" is followed by an integer outside the range")));
}

TEST(CmdlineReaders, RealAndPairBounds) {
    std::string a0 = "kofa", a1 = "-e", a2 = "6", a3 = "-W", a4 = " 0, 2147483647";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    int pos = 1;
    double real = -1.0;
    ReadRealArgument(5, argv, &pos, 0.0, 6.0, &real);
    EXPECT_EQ(real, 6.0);
    pos = 3;
    int32_t lo = -1, hi = -1;
    // Both numbers come from one argument, so pos moves by one and not by two. Blanks are accepted
    // before either number, and the largest 32-bit value passes as an inclusive limit.
    ReadIntPairArgument(5, argv, &pos, 0, 2147483647, 0, 2147483647, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 2147483647);
    EXPECT_EQ(pos, 4);
}

struct MessageCase {
    std::vector<std::string> args;
    std::string message;
};

TEST(CmdlineReaders, ConversionAndRangeMessages) {
    const std::string F = kFasta;
    // Two kinds of failure have different messages. 2147483648 does not fit 32 bits and counts as
    // no integer, while 101 is an integer outside its range; likewise 1e400 is no double but 1e101
    // is one out of range. Pairs differ: a number too large for 32 bits gives the range message
    // there. The two blanks in "integers  outside" belong to the text.
    const std::vector<MessageCase> cases = {
        {{F, "-X", "abc"}, "\"-X\" is not followed by an integer or by an integer outside the range"},
        {{F, "-T", "2147483648"}, "\"-T\" is not followed by an integer or by an integer outside the range"},
        {{F, "--indels", "101"}, "\"--indels\" is followed by an integer outside the range"},
        {{F, "-O", "0"}, "\"-O\" is followed by an integer outside the range"},
        {{F, "-m", "100"}, "\"-m\" is followed by an integer outside the range"},
        {{F, "-d", "11"}, "\"-d\" is followed by an integer outside the range"},
        {{F, "-r", "-1"}, "\"-r\" is followed by an integer outside the range"},
        {{F, "-w", "1e400"}, "\"-w\" is not followed by a double"},
        {{F, "-t", "1e-320"}, "\"-t\" is not followed by a double"},
        {{F, "-t", "1e101"}, "\"-t\" is followed by a double outside the range"},
        {{F, "-w", "1.0000001e16"}, "\"-w\" is followed by a double outside the range"},
        {{F, "-E", "9e-101"}, "\"-E\" is followed by a double outside the range"},
        {{F, "-E", "nan"}, "\"-E\" is followed by a double outside the range"},  // reads 0.0
        {{F, "-G", "5"}, "\"-G\" is not followed by an <int>,<int>"},
        {{F, "-G", "5,"}, "\"-G\" is not followed by an <int>,<int>"},
        {{F, "-G", "5;2"}, "\"-G\" is not followed by an <int>,<int>"},
        {{F, "-G", "-100001,0"}, "\"-G\" is followed by integers  outside the range"},
        {{F, "--Gaps", "0,100001"}, "\"--Gaps\" is followed by integers  outside the range"},
        {{F, "-W", "1,-1"}, "\"-W\" is followed by integers  outside the range"},
        {{F, "-W", "-99999999999999999999999,1"}, "\"-W\" is followed by integers  outside the range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        ExpectError(Parse(c.args), c.message);
    }
}

TEST(CmdlineReaders, AcceptedForms) {
    // Each value carries something that must be ignored or tolerated: blanks, a plus sign, or text
    // after the number. "1e+2e" reads as 100, since the second e cannot continue it.
    Outcome o = Parse({kFasta, "-X", " +12abc", "-e", "abc", "-w", "5.", "-t", "1e+2e", "-E", "1e-100", "-G",
                       " -3, -2x", "-W", "+5,6"});
    ExpectAccepted(o);
    EXPECT_EQ(gv_xdrop, 12);
    EXPECT_EQ(gv_entropy, 0.0);  // a real without any number reads as 0.0
    EXPECT_EQ(gv_window_coef, 5.0);
    EXPECT_EQ(gv_trim, 100.0);
    EXPECT_EQ(gv_evalue, 1e-100);
    EXPECT_EQ(gv_gap_open, -3);
    EXPECT_EQ(gv_gap_extend, -2);
    EXPECT_EQ(gv_window_min, 5);
    EXPECT_EQ(gv_window_max, 6);
}

// ---------------------------------------------------------------------------------------------
// Options.

TEST(CmdlineOptions, EveryNameSetsItsSetting) {
    struct Row {
        const char* short_name;
        const char* long_name;
        const char* value;
        // The row keeps the address of the setting, not its value, so that it can be read after
        // the Parse of that row has changed it.
        const int32_t* setting;
        int32_t expected;
    } rows[] = {
        {"-d", "--display", "10", &gv_display, 10},
        {"-r", "--reverse", "1", &gv_reverse, 1},
        {"-T", "--Tandems", "2147483647", &gv_tandem, 2147483647},
        {"-O", "--nbO", "1", &gv_max_output, 1},
        {"-S", "--nbs", "3", &gv_selected_chunk, 3},
        {"-M", "--Matrix", "1", &gv_matrix, 1},
        {"-X", "--Xdrop", "0", &gv_xdrop, 0},
        {"-c", "--hitcriterion", "1", &gv_hit_criterion, 1},
        {"-m", "--mutations", "99", &gv_mutation_rate, 99},
        {"-a", "--alpha", "1", &gv_alpha_rate, 1},
        {"-i", "--indels", "0", &gv_indel_rate, 0},
        {"-s", "--sort", "41", &gv_sort, 41},
        {"-j", "--threads", "1024", &gv_threads, 1024},
    };
    for (const auto& r : rows) {
        for (const char* name : {r.short_name, r.long_name}) {
            SCOPED_TRACE(name);
            ExpectAccepted(Parse({name, r.value, kFasta}));
            EXPECT_EQ(*r.setting, r.expected);
        }
    }
    struct RealRow {
        const char* short_name;
        const char* long_name;
        const char* value;
        const double* setting;
        double expected;
    } reals[] = {
        {"-E", "--Expectation", "1e10", &gv_evalue, 1e10},
        {"-w", "--window", "0", &gv_window_coef, 0.0},
        {"-e", "--entropy", "6", &gv_entropy, 6.0},
        {"-t", "--trim", "1e100", &gv_trim, 1e100},
    };
    for (const auto& r : reals) {
        for (const char* name : {r.short_name, r.long_name}) {
            SCOPED_TRACE(name);
            ExpectAccepted(Parse({name, r.value, kFasta}));
            EXPECT_EQ(*r.setting, r.expected);
        }
    }
    for (const char* name : {"-l", "--lowercase"}) {
        // The file name stands right behind the option, so an option that wrongly took a value
        // would swallow it and the line would fail for want of a file.
        ExpectAccepted(Parse({name, kFasta}));
        EXPECT_EQ(gv_lowercase, 1);
    }
    ExpectAccepted(Parse({kFasta}));
    EXPECT_EQ(gv_lowercase, 0);
}

TEST(CmdlineOptions, NamesMatchWholeAndCaseSensitive) {
    // "=" joins a value only to a long option that takes one (see LongOptionWithEquals).
    for (const char* bad : {"-q", "-X=5", "-lh", "--xdrop", "--xdrop=5", "--", "--=5", "-x", "--help2", "-hh",
                            "--help=1", "--lowercase=", "--version=2"}) {
        SCOPED_TRACE(bad);
        // The message quotes the element as typed, with the "=" part. "-lh" shows that short
        // options cannot be joined, and "--lowercase=" that an option without a value refuses even
        // an empty one.
        ExpectError(Parse({kFasta, bad}), std::string("\"") + bad + "\" is not a valid argument");
    }
}

TEST(CmdlineOptions, LongOptionWithEquals) {
    // "--name=value" is "--name" "value": the same settings, and messages naming "--name".
    ExpectAccepted(Parse({"--Xdrop=30", "--Expectation=1e-5", "--display=3", "--Gaps=-10,-2", kFasta}));
    EXPECT_EQ(gv_xdrop, 30);
    EXPECT_EQ(gv_evalue, 1e-5);
    EXPECT_EQ(gv_display, 3);
    EXPECT_EQ(gv_gap_open, -10);
    EXPECT_EQ(gv_gap_extend, -2);
    // The value is everything after the first "=", "=" and commas included.
    ExpectAccepted(Parse({"--pattern=##=#,#@#", kFasta}));
    // The first "=" ends the option name and the second belongs to the pattern, where it becomes
    // "-". "#@#" comes first although it was typed last, because its span of 3 is below the 4 of
    // "##-#".
    ASSERT_EQ(gv_nb_motifs, 2);
    EXPECT_EQ(gp_motif[0], "#@#");
    EXPECT_EQ(gp_motif[1], "##-#");
    ExpectAccepted(Parse({"--Costs=2,-1", kFasta}));
    // One mismatch cost fills the three slots behind the match cost, so reading the last slot
    // shows that the whole list was handled.
    EXPECT_EQ(gv_costs[3], -1);
    struct Row {
        const char* element;
        const char* message;
    } rows[] = {
        {"--display=11", "\"--display\" is followed by an integer outside the range"},
        {"--Xdrop=", "\"--Xdrop\" is not followed by an integer or by an integer outside the range"},
        {"--sort=19", "\"--sort\" is followed by integers outside the range"},
        {"--Lambda=1", "\"--Lambda\" is not followed by an <real>,<real>"},
        {"--pattern=---", " pattern \"---\"  doesn't have any \"#\" or \"@\" symbol"},
        {"--output=", "Can't create file \"\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.element);
        // "--Xdrop=" passes an empty value, which is not the same as a missing one: the message
        // comes from reading the number and is not "found without argument".
        ExpectError(Parse({r.element, kFasta}), r.message);
    }
    // A value that looks like an option is still the value.
    ExpectError(Parse({"--nbs=-1", kFasta}), "\"--nbs\" is followed by an integer outside the range");
}

TEST(CmdlineOptions, MissingArgumentMessages) {
    struct Row {
        const char* option;
        // The text begins with the quote that closes the option name, since the loop puts the
        // opening quote and the name in front of it.
        const char* text;
    } rows[] = {
        {"-X", "\" found without argument"},      {"--Xdrop", "\" found without argument"},
        {"-C", "\" found without argument"},      {"-G", "\" found without argument"},
        {"-L", "\" found without argument"},      {"-e", "\" found without argument"},
        {"-s", "\" found without argument"},      {"-M", "\" found without argument"},
        {"-o", "\" found without filename"},      {"--output", "\" found without filename"},
        {"-p", "\" found without motif"},         {"--pattern", "\" found without motif"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.option);
        ExpectError(Parse({kFasta, r.option}), std::string("\"") + r.option + r.text);
    }
}

TEST(CmdlineOptions, ArgumentIsTakenWhateverItLooksLike) {
    // "-h" is the pattern here, not the help option; it has no seed symbol.
    ExpectError(Parse({kFasta, "-p", "-h"}), " pattern \"-h\"  doesn't have any \"#\" or \"@\" symbol");
    // "-h" is used up as the value of -X, so the line ends with an error and status 1 and not with
    // the help exit and status 0.
    ExpectError(Parse({kFasta, "-X", "-h"}),
                "\"-X\" is not followed by an integer or by an integer outside the range");
}

TEST(CmdlineOptions, HelpShowsCurrentSettingsAndExitsZero) {
    // The help is printed as soon as -h is reached, so it shows the 30 set before it and not the
    // 200 behind it.
    Outcome o = Parse({"-X", "30", "-h", "-X", "200"});
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(StartsWith(o.err, "*  usage:\n"));
    EXPECT_NE(o.err.find("      -X <int>  Xdrop threshold score (default 30)\n"), std::string::npos);
    o = Parse({"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find("      -X <int>  Xdrop threshold score (default 25)\n"), std::string::npos);
    EXPECT_NE(o.err.find("                 (default  \"###-#@-##@##,###--#-#--#-###\")\n"), std::string::npos);
}

TEST(CmdlineOptions, ThreadsDefaultRangeAndHelpLine) {
    ExpectAccepted(Parse({kFasta}));
    // The default follows the machine but stays inside the range that -j accepts: with 2000
    // processors it would be 1024.
    EXPECT_EQ(gv_threads, std::min<int32_t>(AvailableProcessors(), 1024));
    ExpectAccepted(Parse({"-j", "1", kFasta}));
    EXPECT_EQ(gv_threads, 1);
    for (const char* bad : {"0", "1025", "-3"})
        ExpectError(Parse({"-j", bad, kFasta}), "\"-j\" is followed by an integer outside the range");
    ExpectError(Parse({"--threads", "many", kFasta}),
                "\"--threads\" is not followed by an integer or by an integer outside the range");
    Outcome o = Parse({"-j", "3", "-h"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find("      -j <int> number of threads (Jobs) of the search, 1 to 1024 (default 3)\n"
                         "               the results do not depend on it\n"),
              std::string::npos);
}

TEST(CmdlineOptions, VersionTextAndStatus) {
    for (const char* name : {"-v", "--version"}) {
        // "-q" is no valid option, yet it causes no error here because the exit happens at the
        // version option before it. The exact comparison also shows that no help text follows.
        Outcome o = Parse({"-X", "30", name, "-q"});
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "version 1.14\n");
    }
}

TEST(CmdlineOptions, SortCodes) {
    ExpectAccepted(Parse({kFasta}));
    EXPECT_EQ(gv_sort, 70);
    EXPECT_EQ(gv_sort_criterion, 0);
    EXPECT_EQ(gv_sort_chunks, 7);
    struct Row {
        const char* code;
        // The code is split into decimal digits: 78 gives criterion 78 % 10 = 8 and chunks 78 / 10
        // = 7, and a single digit such as 5 leaves chunks at 0.
        int32_t criterion, chunks;
    } ok[] = {{"78", 8, 7}, {"0", 0, 0}, {"88", 8, 8}, {"5", 5, 0}, {"40", 0, 4}};
    for (const auto& r : ok) {
        SCOPED_TRACE(r.code);
        ExpectAccepted(Parse({"-s", r.code, kFasta}));
        EXPECT_EQ(gv_sort_criterion, r.criterion);
        EXPECT_EQ(gv_sort_chunks, r.chunks);
    }
    for (const char* nine : {"19", "9", "89", "49"}) {
        SCOPED_TRACE(nine);
        // 19 lies within the overall limits but its last digit is no criterion, hence the message
        // with "integers". 90 fails the overall range first and gets the message with "an
        // integer".
        ExpectError(Parse({"-s", nine, kFasta}), "\"-s\" is followed by integers outside the range");
    }
    ExpectError(Parse({"--sort", "90", kFasta}), "\"--sort\" is followed by an integer outside the range");
}

TEST(CmdlineOptions, CostLists) {
    const std::string kMatch = Warning("match costs are converted into positive value");
    const std::string kMismatch =
        Warning("mismatch costs (transition/transversion/other) are converted into negative values");
    // A short list is filled up. One value m gives -|m| for the other three, a second value is
    // used for the last two as well, and with three values the fourth repeats the second, so
    // "4,-1,-2" ends in -1. Warnings are for typed signs that had to change: "2" gives none for
    // its filled costs. -2147483648 has no positive counterpart in 32 bits and becomes 2147483647.
    struct Row {
        const char* list;
        int32_t costs[4];
        std::string warnings;
    } rows[] = {
        {"2", {2, -2, -2, -2}, ""},
        {"2,-1", {2, -1, -1, -1}, ""},
        {"-2,3", {2, -3, -3, -3}, kMatch + kMismatch},
        {"4,-1,-2", {4, -1, -2, -1}, ""},
        {"4,-1,-2,-7", {4, -1, -2, -7}, ""},
        {"4,-1,2,-7", {4, -1, -2, -7}, kMismatch},
        {"-3", {3, -3, -3, -3}, kMatch},
        {" 6x,-1", {6, -1, -1, -1}, ""},  // each field: blanks before, text after ignored
        {"-2147483648", {2147483647, -2147483647, -2147483647, -2147483647}, kMatch},
        {"1,-2147483648", {1, -2147483648, -2147483648, -2147483648}, ""},
        {"1,2147483647", {1, -2147483647, -2147483647, -2147483647}, kMismatch},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        // The warnings are compared exactly, so the match warning has to come before the mismatch
        // one, and the latter appears once even when three costs result from it.
        ExpectAccepted(Parse({"-C", r.list, kFasta}), r.warnings);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(gv_costs[i], r.costs[i]) << i;
        EXPECT_EQ(gv_full_matrix, 0);
    }
}

TEST(CmdlineOptions, CostListErrors) {
    std::string sixteen, seventeen;
    for (int i = 1; i <= 17; ++i) {
        const std::string field = std::to_string(i);
        if (i > 1) {
            // The comma is added ahead of a field, so at i = 17 it goes into the longer list alone
            // and sixteen does not end with a comma.
            if (i <= 16) sixteen += ',';
            seventeen += ',';
        }
        if (i <= 16) sixteen += field;
        seventeen += field;
    }
    ExpectError(Parse({"-C", seventeen, kFasta}), " -\"-C\" has too many arguments");
    // The count is checked before the seventeenth field is read.
    ExpectError(Parse({"-C", sixteen + ",x", kFasta}), " -\"-C\" has too many arguments");
    ExpectError(Parse({"-C", sixteen + ",", kFasta}), " -\"-C\" has too many arguments");
    // Lists of 1 to 4 values or of 16 have a meaning; 5 and 15 are the two ends of the gap between
    // them.
    for (const char* five : {"1,2,3,4,5", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"}) {
        SCOPED_TRACE(five);
        ExpectError(Parse({"--Costs", five, kFasta}), " -\"--Costs\" has an incorrect number of arguments");
    }
    for (const char* bad : {"", "x", "2,,3", "2,", ",2", "1,2147483648", "1, ,2"}) {
        SCOPED_TRACE(bad);
        // An empty field is refused at the start, in the middle and at the end, and so is one made
        // of a blank. A value above the 32-bit range gets the same message.
        ExpectError(Parse({"-C", bad, kFasta}), "\"-C\" is not followed by a list of integers");
    }
}

TEST(CmdlineOptions, SixteenValuesSetFullMatrixWithoutSignConversion) {
    // The positive mismatch costs produce no warning here, and the first four values are also
    // stored in gv_costs with the signs they were typed with. Later options find them there, which
    // the next cases rely on.
    ExpectAccepted(Parse({"-C", "1,2,3,4,-5,6,-7,8,9,10,11,12,13,14,15,16", kFasta}));
    EXPECT_EQ(gv_full_matrix, 1);
    const int32_t first_four[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gv_costs[i], first_four[i]);
    // A later short list converts the signs of the costs it finds, the stale ones included.
    ExpectAccepted(Parse({"-C", "-1,-2,-3,-4,5,6,7,8,9,10,11,12,13,14,15,16", "-C", "5,-1", kFasta}));
    EXPECT_EQ(gv_full_matrix, 0);
    const int32_t expected[4] = {5, -1, -1, -1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gv_costs[i], expected[i]);
    // The first list leaves 2, 3 and 4 in the mismatch slots. The single value 5 finds them
    // positive and warns, although a single value on fresh settings gives no warning. The costs
    // still end as -5, derived from the match cost.
    ExpectAccepted(Parse({"-C", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "-C", "5", kFasta}),
                   Warning("mismatch costs (transition/transversion/other) are converted into negative values"));
    const int32_t filled[4] = {5, -5, -5, -5};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gv_costs[i], filled[i]);
}

TEST(CmdlineOptions, PresetsAndOrderOfEffect) {
    // Options take effect in the order typed. The preset replaces the costs of -C when it comes
    // later, and in the opposite order -C 2 changes the mismatch from -3 to -2. A preset sets the
    // gap costs too, so it also overrides an earlier -G.
    ExpectAccepted(Parse({"-C", "2", "-M", "0", kFasta}));
    const int32_t preset0[4] = {1, -3, -2, -3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gv_costs[i], preset0[i]);
    EXPECT_EQ(gv_gap_open, -8);
    EXPECT_EQ(gv_gap_extend, -2);
    ExpectAccepted(Parse({"-M", "0", "-C", "2", kFasta}));
    EXPECT_EQ(gv_costs[1], -2);
    ExpectAccepted(Parse({"-G", "-1,-1", "-M", "1", kFasta}));
    EXPECT_EQ(gv_gap_open, -12);
    EXPECT_EQ(gv_gap_extend, -4);
    ExpectAccepted(Parse({"-C", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "-M", "4", kFasta}));
    // A preset has to switch the 16-value mode off as well, or the earlier list would still count
    // as the matrix in use.
    EXPECT_EQ(gv_full_matrix, 0);
    const int32_t preset4[4] = {5, -4, -2, -4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gv_costs[i], preset4[i]);
}

TEST(CmdlineOptions, GapPairSigns) {
    const std::string kGaps = Warning("gaps costs are converted into negative values");
    // One positive value of the pair is enough for the warning, which is printed once; the value
    // that was already negative keeps its sign. Zero needs no conversion and gives no warning.
    ExpectAccepted(Parse({"-G", "8,-2", kFasta}), kGaps);
    EXPECT_EQ(gv_gap_open, -8);
    EXPECT_EQ(gv_gap_extend, -2);
    ExpectAccepted(Parse({"-G", "-8,2", kFasta}), kGaps);
    EXPECT_EQ(gv_gap_open, -8);
    EXPECT_EQ(gv_gap_extend, -2);
    ExpectAccepted(Parse({"-G", "0,-100000", kFasta}));
    EXPECT_EQ(gv_gap_open, 0);
    EXPECT_EQ(gv_gap_extend, -100000);
}

TEST(CmdlineOptions, LambdaPairs) {
    ExpectAccepted(Parse({"-L", "0.5,0.1", kFasta}));
    EXPECT_EQ(gv_lambda, 0.5);
    EXPECT_EQ(gv_K, 0.1);
    // Both numbers sit exactly on their limits, 1e-9 and 1e9, which are allowed. Blanks before a
    // number and text after the second one are ignored.
    ExpectAccepted(Parse({"--Lambda", " 1e-9, 1e9xyz", kFasta}));
    EXPECT_EQ(gv_lambda, 1e-9);
    EXPECT_EQ(gv_K, 1e9);
    ExpectAccepted(Parse({"-L", "0x1p-1,0X1P1", kFasta}));
    EXPECT_EQ(gv_lambda, 0.5);
    EXPECT_EQ(gv_K, 2.0);
    // The comma must follow the first number directly, so "0.5 ,0.1" is refused although a blank
    // after the comma is accepted.
    for (const char* bad : {"0.5", "0.5;0.1", ",0.1", "0.5,", "0.5 ,0.1", "abc,1", "", "0.5,x"}) {
        SCOPED_TRACE(bad);
        ExpectError(Parse({"-L", bad, kFasta}), "\"-L\" is not followed by an <real>,<real>");
    }
    // These texts all read as numbers and fail on the range. 1e999 and 1e-999 belong here because
    // ScanCReal turns them into NaN, which lies in no range.
    for (const char* out : {"0,0.1", "0.5,0", "nan,1", "1,nan", "inf,1", "1,-inf", "-0.5,0.1", "1,1.0000001e9",
                            "9.99e-10,1", "1e999,1", "1e-999,1"}) {
        SCOPED_TRACE(out);
        ExpectError(Parse({"-L", out, kFasta}), "\"-L\" is followed by integers outside the range");
    }
}

// ---------------------------------------------------------------------------------------------
// Files and -o.

TEST(CmdlineFiles, OneAndTwoFiles) {
    ExpectAccepted(Parse({kFasta}));
    EXPECT_EQ(gv_nb_files, 1);
    EXPECT_EQ(gp_file[0], kFasta);
    // A file name may stand on either side of an option, and giving the same input twice is
    // accepted.
    ExpectAccepted(Parse({kFasta, "-X", "3", kFasta}));
    EXPECT_EQ(gv_nb_files, 2);
    EXPECT_EQ(gp_file[1], kFasta);
}

TEST(CmdlineFiles, Errors) {
    ExpectError(Parse({}), "No file found ... give at least one file ...");
    ExpectError(Parse({"-X", "3"}), "No file found ... give at least one file ...");
    ExpectError(Parse({"no/such/file.fa"}), "Can't open file \"no/such/file.fa\"");
    ExpectError(Parse({""}), "Can't open file \"\"");
    // The count is checked before the name.
    ExpectError(Parse({kFasta, kFasta, "no/such/file.fa"}),
                "Too many files : \"no/such/file.fa\" is the third one ...");
}

TEST(CmdlineFiles, NameLongerThanItsSlot) {
    // 16383 bytes and the terminator fill the slot exactly: such a name is tried (and cannot be
    // opened); one byte more is refused before anything is copied.
    const std::string fits(kFileNameSlot - 1, 'a');
    ExpectError(Parse({fits}), "Can't open file \"" + fits + "\"");
    const std::string too_long(kFileNameSlot, 'b');
    // The message shows the first 32 bytes of the name and the limit without the terminator, so it
    // stays short however long the name is.
    ExpectError(Parse({too_long}), "File name too long : \"" + std::string(32, 'b') + "...\" does not fit in 16383 bytes");
    ExpectError(Parse({kFasta, std::string(kFileNameSlot * 4, 'c')}),
                "File name too long : \"" + std::string(32, 'c') + "...\" does not fit in 16383 bytes");
    // The refused second name leaves the first file counted and adds nothing.
    EXPECT_EQ(gv_nb_files, 1);
}

// Gives each test an empty directory, named after the process and the test so that runs at the
// same time do not meet. It is cleared before use too, in case a run that was cut short left one
// with the same name.
class CmdlineOutput : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kofa-cmdline-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        ResetSettings();  // closes the -o file
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(CmdlineOutput, CreatesOrTruncates) {
    const std::string name = (dir_ / "out.txt").string();
    // The stream is a temporary, closed at the end of this statement, so the old content is in the
    // file before Parse opens it.
    std::ofstream(name) << "old content";
    ExpectAccepted(Parse({"-o", name, kFasta}));
    ASSERT_NE(gv_output, nullptr);
    EXPECT_EQ(result_stream(), gv_output);
    EXPECT_EQ(std::filesystem::file_size(name), 0u);
}

TEST_F(CmdlineOutput, SecondFileTakesOverAndTheFirstIsClosed) {
    const std::string first = (dir_ / "first.txt").string();
    const std::string second = (dir_ / "second.txt").string();
    // An output file still open from earlier settings would be counted in the starting number, so
    // the reset has to come first.
    ResetSettings();
    const int before = OpenDescriptors();
    ExpectAccepted(Parse({"-o", first, "--output", second, kFasta}));
    EXPECT_EQ(OpenDescriptors(), before + 1);  // only the second stays open
    std::fputs("result\n", result_stream());
    // The text sits in the stdio buffer until it is flushed, and file_size sees the file alone.
    // "result\n" is 7 bytes, which the check on the second file expects.
    std::fflush(result_stream());
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_EQ(std::filesystem::file_size(first), 0u);
    EXPECT_EQ(std::filesystem::file_size(second), 7u);
    ResetSettings();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(CmdlineOutput, CannotCreate) {
    // The directory "missing" is not created, so opening the file for writing must fail.
    const std::string name = (dir_ / "missing" / "out.txt").string();
    ExpectError(Parse({"-o", name, kFasta}), "Can't create file \"" + name + "\"");
    EXPECT_EQ(gv_output, nullptr);
}

TEST_F(CmdlineOutput, LaterErrorLeavesTheFileCreatedAndEmpty) {
    const std::string name = (dir_ / "out.txt").string();
    // The file is created when the option is read, ahead of the bad -X value, and stays behind
    // after the error. With a file that already has content, the same error leaves that content in
    // place, as a later test checks.
    ExpectError(Parse({"-o", name, "-X", "101", kFasta}), "\"-X\" is followed by an integer outside the range");
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_EQ(std::filesystem::file_size(name), 0u);
}

TEST_F(CmdlineOutput, DashIsTheStandardOutput) {
    const std::string first = (dir_ / "first.txt").string();
    std::ofstream(first) << "old content";
    ResetSettings();
    const int before = OpenDescriptors();
    // "-" stands for the standard output, held as a null gv_output, and no file named "-" is
    // opened. The file named first is still emptied, since the line as a whole is accepted.
    ExpectAccepted(Parse({"-o", first, "-o", "-", kFasta}));
    EXPECT_EQ(gv_output, nullptr);
    EXPECT_EQ(result_stream(), stdout);
    EXPECT_EQ(OpenDescriptors(), before);  // the replaced file is closed, and emptied
    EXPECT_EQ(std::filesystem::file_size(first), 0u);
    ExpectAccepted(Parse({"--output=-", kFasta}));
    EXPECT_EQ(gv_output, nullptr);
}

TEST_F(CmdlineOutput, AnInputIsNeverTruncated) {
    const std::string content = ">in\nACGTACGTACGTACGT\n";
    const std::string input = (dir_ / "in.fa").string();
    const std::string other = (dir_ / "other.txt").string();
    // The symbolic link, the hard link and the path with "." give three more names for one file.
    // Comparing names would miss them, so the check has to recognise the file itself.
    std::filesystem::create_symlink(input, dir_ / "sym.fa");
    const std::string sym = (dir_ / "sym.fa").string();
    const std::string hard = (dir_ / "hard.fa").string();
    const std::string dotted = (dir_ / "." / "in.fa").string();
    struct Row {
        std::vector<std::string> args;
        std::string named;  // the -o name in the message
    };
    // The clash must be found whichever of the two comes first, for the second input as well as
    // the first, and for an output name that a later -o has replaced.
    const std::vector<Row> rows = {
        {{"-o", input, input}, input},
        {{input, "-o", input}, input},
        {{"-o", sym, input}, sym},
        {{"-o", input, sym}, input},
        {{"-o", hard, kFasta, input}, hard},
        {{kFasta, "--output=" + dotted, input}, dotted},
        // A replaced -o file would be emptied too.
        {{"-o", input, "-o", other, input}, input},
        {{"-o", input, "-X", "30", input, "-o", other}, input},
    };
    for (const Row& r : rows) {
        std::string line;
        for (const auto& a : r.args) line += a + " ";
        SCOPED_TRACE(line);
        // The content is written again for each row, so a row that emptied the file cannot affect
        // the next one. The hard link is removed first because creating it over an existing name
        // would fail.
        std::ofstream(input) << content;
        std::filesystem::remove(hard);
        std::filesystem::create_hard_link(input, hard);
        ExpectError(Parse(r.args), "Output file \"" + r.named + "\" is also an input file: it would be overwritten");
        EXPECT_EQ(std::filesystem::file_size(input), content.size());
    }
    // Another file of the same name elsewhere is not the input.
    ExpectAccepted(Parse({"-o", (dir_ / "cmdline.fa").string(), kFasta}));
}

TEST_F(CmdlineOutput, NothingIsTruncatedBeforeTheWholeLineIsRead) {
    const std::string name = (dir_ / "out.txt").string();
    std::ofstream(name) << "old content";
    // Emptying the file waits until the whole line has been accepted. The 11 bytes of "old
    // content" must survive both a bad option value and a line without an input file, which is
    // noticed only at the end.
    ExpectError(Parse({"-o", name, "-X", "101", kFasta}), "\"-X\" is followed by an integer outside the range");
    EXPECT_EQ(std::filesystem::file_size(name), 11u);
    ExpectError(Parse({"-o", name}), "No file found ... give at least one file ...");
    EXPECT_EQ(std::filesystem::file_size(name), 11u);
}

TEST_F(CmdlineOutput, AFifoInputIsNotOpenedWhileParsing) {
    const std::string fifo = (dir_ / "reads.fq").string();
    // If parsing opened the pipe, this test would hang and not fail, so a run that stops here
    // points to the input check.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening it would wait for a writer that never comes.
    ExpectAccepted(Parse({fifo}));
    EXPECT_EQ(gv_nb_files, 1);
    EXPECT_EQ(gp_file[0], fifo);
}

// ---------------------------------------------------------------------------------------------
// Seed patterns.

struct Seeds {
    std::vector<std::string> patterns;
    std::vector<int32_t> weights;
    std::vector<int32_t> spans;
};

// Copies the patterns in the order in which they are held, cut at gv_nb_motifs. The three lists
// run in parallel: index i is the same seed in each.
Seeds HeldSeeds() {
    Seeds s;
    for (int i = 0; i < gv_nb_motifs; ++i) {
        s.patterns.push_back(gp_motif[i]);
        s.weights.push_back(gv_motif_weight[i]);
        s.spans.push_back(gv_motif_span[i]);
    }
    return s;
}

TEST(CmdlinePatterns, DefaultsWithoutPatternOption) {
    ExpectAccepted(Parse({kFasta}));
    Seeds s = HeldSeeds();
    EXPECT_EQ(s.patterns, (std::vector<std::string>{"###-#@-##@##", "###--#-#--#-###"}));
    // A "#" weighs 2 and an "@" weighs 1. The first default has 8 and 2 of them, giving 16 + 2 =
    // 18, and the second has 9 "#", also 18. The shorter span comes first.
    EXPECT_EQ(s.weights, (std::vector<int32_t>{18, 18}));
    EXPECT_EQ(s.spans, (std::vector<int32_t>{12, 15}));
    EXPECT_EQ(gv_min_span, 12);
}

TEST(CmdlinePatterns, NormalisationWeightSpanOrder) {
    // Each byte other than "#" and "@" becomes "-", so "#@_x#" turns into "#@--#" with weight 2 +
    // 1 + 2 = 5 and span 5. Pieces are ordered by span, and one without a seed symbol is kept if
    // another has one. Empty pieces count with span 0, which makes the smallest span 0. In
    // "###,#-#,#" the exchange puts "#-#" ahead of "###", although both span 3.
    struct Row {
        const char* arg;
        std::vector<std::string> patterns;
        std::vector<int32_t> weights;
        std::vector<int32_t> spans;
        int32_t min_span;
    } rows[] = {
        {"#@_x#", {"#@--#"}, {5}, {5}, 5},
        {"##-#,#", {"#", "##-#"}, {2, 6}, {1, 4}, 1},
        {"###,##,#", {"#", "##", "###"}, {2, 4, 6}, {1, 2, 3}, 1},
        {"###,#-#,#", {"#", "#-#", "###"}, {2, 4, 6}, {1, 3, 3}, 1},
        {"#,---", {"#", "---"}, {2, 0}, {1, 3}, 1},
        {"#@#,---", {"#@#", "---"}, {5, 0}, {3, 3}, 3},
        {",#,", {"", "", "#"}, {0, 0, 2}, {0, 0, 1}, 0},
        {"@@,##-##", {"@@", "##-##"}, {2, 8}, {2, 5}, 2},
        {"\xc3\xa9#", {"--#"}, {2}, {3}, 3},  // bytes, not characters
        {"###-#@-##@##,###--#-#--#-###", {"###-#@-##@##", "###--#-#--#-###"}, {18, 18}, {12, 15}, 12},
        {"###--#-#--#-###,###-#@-##@##", {"###-#@-##@##", "###--#-#--#-###"}, {18, 18}, {12, 15}, 12},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.arg);
        ExpectAccepted(Parse({"-p", r.arg, kFasta}));
        Seeds s = HeldSeeds();
        EXPECT_EQ(s.patterns, r.patterns);
        EXPECT_EQ(s.weights, r.weights);
        EXPECT_EQ(s.spans, r.spans);
        EXPECT_EQ(gv_min_span, r.min_span);
    }
}

TEST(CmdlinePatterns, EqualSpansKeepTheExchangeOrder) {
    // Spans 2, 1, 2, 1. j=1: k=0 2>1 swap -> @,#a,@b,#; j=2: nothing; j=3: k=0 1>1 no, k=1 2>1
    // swap -> @,#,@b,#a; k=2 2>2 no. So #a, typed before @b, ends after it.
    ExpectAccepted(Parse({"-p", "#a,@,@b,#", kFasta}));
    // A stable sort would give "#-" before "@-", in the order typed. The expected list fixes the
    // exchange order, so replacing the sort by a stable one changes the result.
    EXPECT_EQ(HeldSeeds().patterns, (std::vector<std::string>{"@", "#", "@-", "#-"}));
    ExpectAccepted(Parse({"-p", "##x,@,#@y,#", kFasta}));
    // j=1: k=0 3>1 swap -> @,##x,#@y,#; j=2: nothing; j=3: k=0 1>1 no, k=1 3>1 swap -> @,#,#@y,##x;
    // k=2 3>3 no.
    EXPECT_EQ(HeldSeeds().patterns, (std::vector<std::string>{"@", "#", "#@-", "##-"}));
}

TEST(CmdlinePatterns, LaterPatternReplacesTheList) {
    ExpectAccepted(Parse({"-p", "##,##,##", "-p", "@", kFasta}));
    Seeds s = HeldSeeds();
    EXPECT_EQ(s.patterns, (std::vector<std::string>{"@"}));
    // The slots of the two dropped patterns are emptied and their weights set back to 0, so
    // nothing of the longer list remains behind the new count.
    EXPECT_EQ(gp_motif[1], "");
    EXPECT_EQ(gv_motif_weight[1], 0);
    EXPECT_EQ(gv_min_span, 1);
}

TEST(CmdlinePatterns, Errors) {
    for (const char* bad : {"---", "", ",", "xyz,__"}) {
        SCOPED_TRACE(bad);
        Outcome o = Parse({"-p", bad, kFasta});
        // The message quotes the argument as typed, before its characters are normalised: "xyz,__"
        // appears as it is and not as dashes.
        ExpectError(o, std::string(" pattern \"") + bad + "\"  doesn't have any \"#\" or \"@\" symbol");
        // The list is untouched by a refused argument.
        EXPECT_NE(o.err.find("(default  \"###-#@-##@##,###--#-#--#-###\")"), std::string::npos);
    }
    std::string thirty_two, thirty_three;
    for (int i = 0; i < 33; ++i) {
        const std::string piece = "#_" + std::to_string(i);
        if (i > 0) {
            // The same pieces go into both lists, but the last comma and piece go into
            // thirty_three alone, so the two lie on either side of the limit of 32.
            if (i < 32) thirty_two += ',';
            thirty_three += ',';
        }
        if (i < 32) thirty_two += piece;
        thirty_three += piece;
    }
    ExpectAccepted(Parse({"-p", thirty_two, kFasta}));
    EXPECT_EQ(gv_nb_motifs, 32);
    Outcome o = Parse({"-p", thirty_three, kFasta});
    ExpectError(o, " pattern \"" + thirty_three + "\" has too many seeds");
    // The help text shows the 32 pieces held at that moment, as typed.
    EXPECT_NE(o.err.find("                 (default  \"" + thirty_two + "\")\n"), std::string::npos);
    // Empty pieces count too.
    ExpectError(Parse({"-p", "#" + std::string(32, ','), kFasta}),
                " pattern \"#" + std::string(32, ',') + "\" has too many seeds");
    // A text with 31 commas has 32 pieces, which is just allowed. 31 of them are empty, so the
    // smallest span is 0.
    ExpectAccepted(Parse({"-p", "#" + std::string(31, ','), kFasta}));
    EXPECT_EQ(gv_nb_motifs, 32);
    EXPECT_EQ(gv_min_span, 0);
}

TEST(CmdlinePatterns, InitMotifsOnHeldPatterns) {
    ResetSettings();
    gv_nb_motifs = 3;
    gp_motif[0] = "#@_x#";
    gp_motif[1] = "@";
    gp_motif[2] = "##.##";
    // Called on its own, InitMotifs works on the count and the raw texts already in the globals.
    // It normalises and orders them in place and fills in the weights and spans. Here "@" moves to
    // the front by one exchange, and the two patterns of span 5 keep their order.
    InitMotifs();
    Seeds s = HeldSeeds();
    EXPECT_EQ(s.patterns, (std::vector<std::string>{"@", "#@--#", "##-##"}));
    EXPECT_EQ(s.weights, (std::vector<int32_t>{1, 5, 8}));
    EXPECT_EQ(s.spans, (std::vector<int32_t>{1, 5, 5}));
    EXPECT_EQ(gv_min_span, 1);
}

}  // namespace

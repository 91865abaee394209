// Fuzz target: the command line and every value derived from it before the files are read.
// The input is the argument vector, elements separated by NUL bytes. A run that ends must end
// through KofaExit with status 0 or 1; a run that is accepted goes on as the program does: seed
// weight check, lower-case mask, rho and delta, the diagonal shifts, the composition adjustment,
// lambda, K and a score threshold on a fixed composition, and the keys and index of every seed
// over a fixed sequence (the rolling keys must equal the keys computed window by window).
//
// The target works in a directory of its own, made at start-up (and removed at a normal exit),
// holding "q.fa". Files named with -o are created there and removed after each input; an input
// that could create a file anywhere else (an element holding '/' together with -o) is rejected.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "input/input.h"
#include "seeds/seeds.h"
#include "stats/stats.h"

namespace {

// The working directory of this process, removed when it ends normally.
std::string g_dir;
void remove_dir() {
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(g_dir, ec);
}

constexpr const char* kFasta = "q.fa";
// Largest rho whose delta is computed here: delta costs about rho x log(rho) x indel rate, and
// far larger values (up to 2^27 at -m 85) take minutes, which would only slow the search down.
constexpr int32_t kMaxRhoForDelta = 200000;
// Seeds up to this weight get an index built (2^weight key entries).
constexpr int32_t kMaxIndexedWeightHere = 20;

std::vector<uint8_t> g_seq;  // fixed sequence for the seed keys

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "cmdline target: %s\n", what);
    std::abort();
}

void remove_outputs() {
    DIR* d = opendir(".");
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != kFasta) names.push_back(n);
    }
    closedir(d);
    for (const auto& n : names) std::remove(n.c_str());
}

void check_seeds() {
    for (int32_t s = 0; s < gv_nb_motifs; ++s) {
        const seed_shape sh = MakeSeedShape(s);
        const int32_t len = static_cast<int32_t>(g_seq.size());
        if (sh.rolling && sh.span <= len) {
            seed_key_state st;
            SeedKeyStart(sh, g_seq.data(), 0, st);
            for (int32_t p = 0; p + sh.span <= len; ++p)
                if (SeedKeyNext(sh, g_seq.data(), p, st) != ComputeSeedKey(g_seq.data(), p, s))
                    fail("rolling key differs from the window key");
        }
        if (gv_motif_weight[s] > kMaxIndexedWeightHere) continue;
        const seed_index idx = CreateKeyList(g_seq.data(), len, s, nullptr);
        const std::size_t nkeys = std::size_t{1} << gv_motif_weight[s];
        if (idx.first.size() != nkeys + 1) fail("index size");
        for (std::size_t k = 0; k < nkeys; ++k) {
            const int32_t a = idx.first[k];
            const int32_t b = idx.first[k + 1];
            if (a < 0 || b < a || static_cast<std::size_t>(b) >= idx.listcompress.size()) fail("index runs");
            for (int32_t i = a; i < b; ++i) {
                const int32_t place = idx.listcompress[static_cast<std::size_t>(i)];
                if (place < gv_motif_span[s] || place > len) fail("place outside the sequence");
                if (i > a && place <= idx.listcompress[static_cast<std::size_t>(i - 1)]) fail("places not ascending");
                if (ComputeSeedKey(g_seq.data(), place - gv_motif_span[s], s) != static_cast<int32_t>(k))
                    fail("place listed under another key");
            }
        }
    }
}

void derive() {
    CheckSeedWeights();
    if (gv_lowercase) MaskLowercaseCodes();
    const double mutation = gv_mutation_rate / 100.0;
    const double indel = gv_indel_rate / 100.0;
    const double alpha = gv_alpha_rate / 100.0;
    gv_rho = waiting_time_distrib_2(1.0 - mutation, gv_motif_weight[0] / 2, alpha);
    if (gv_rho < 0) fail("negative rho");
    if (gv_rho > kMaxRhoForDelta) return;
    gv_delta = randomwalk_quantile(indel, gv_rho, alpha);
    if (gv_delta < 0 || gv_delta > gv_rho) fail("delta outside 0..rho");
    gv_rho_delta = gv_rho + gv_delta + 1;
    initialise_deltashift();
    if (gv_delta_shift.size() != static_cast<std::size_t>(2 * gv_delta + 1)) fail("shift table");
    check_seeds();

    int32_t counts[2][4] = {{30, 20, 20, 30}, {10, 40, 40, 10}};
    const direct_table<double> freq = computeFrequencies(counts);
    const direct_table<double> pairs = computePairProbabilities(freq);
    if (!gv_full_matrix) AdjustScoreTableToComposition(pairs);
    if (gv_lambda < 0 && gv_K < 0) {
        gv_lambda = computeLambda(pairs);
        gv_K = computeK(pairs, gv_lambda);
    }
    (void)computeScoreThreshold(gv_K, gv_lambda, 1000, 1000, gv_evalue);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/kofa-fuzz-cmdline-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) fail("no working directory");
    g_dir = dir;
    std::atexit(remove_dir);
    FILE* f = std::fopen(kFasta, "w");
    if (!f) fail("cannot write q.fa");
    std::fputs(">q\nACGTTGCAAGGCTTAACGTAGCTAGCTAGGATCCGATCGATCGTAGCTAGCTAGCTAGCATCGACTGAC\n", f);
    std::fclose(f);
    // Some of everything: repeats, transitions, ambiguity and lower-case letters.
    const char* text =
        "ACGTACGTAAAAAAAAAAAACGCGCGCGCGTTGACCAGTNNACGTRYKMacgtacgtggccaattACGTGACTGACTGACTTTTTTTTTT"
        "GATTACAGATTACAGATTACAnnnnACGUACGUCCCCCCCCCCCCCAGAGAGAGAGAGTCTCTCTCTCWSVHDBwsvhdbACGATCGATCG";
    for (const char* p = text; *p; ++p) g_seq.push_back(static_cast<uint8_t>(std::strchr(kCodeLetters, *p) - kCodeLetters));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, std::size_t n) {
    std::vector<std::string> args{"kofa"};
    std::string cur;
    for (std::size_t i = 0; i < n; ++i) {
        if (in[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(in[i]);
        }
    }
    if (n > 0) args.push_back(cur);
    bool output = false;
    bool slash = false;
    for (const auto& a : args) {
        output = output || a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0;
        slash = slash || a.find('/') != std::string::npos;
    }
    if (output && slash) return -1;

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ResetSettings();
    try {
        ParseCommandLine(static_cast<int>(args.size()), argv.data());
        if (gv_nb_files < 1 || gv_nb_files > 2) fail("accepted without one or two files");
        derive();
    } catch (const KofaExit& e) {
        if (e.status != 0 && e.status != 1) fail("exit status other than 0 or 1");
    }
    ResetSettings();  // closes the -o file
    if (output) remove_outputs();
    return 0;
}

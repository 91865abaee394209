// Every kernel set this processor runs, forced in turn, against the scalar reference routines on
// random and adversarial bridges, exact X-drop extensions and hop estimates: the same results to the bit, whichever path
// (16-bit lanes, 32-bit lanes or the reference) a call ends up on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/align.h"
#include "align/kernels.h"
#include "driver/driver.h"

namespace {

using Seq = std::vector<uint8_t>;

std::vector<const kernel_set*> runnable_sets() {
    std::vector<const kernel_set*> sets;
    for (const char* name : kKernelNames)
        if (const kernel_set* k = find_kernels(name)) sets.push_back(k);
    return sets;
}

// The pair table: match / transition / other on the nucleotide codes (both cases, U as T), or
// entries drawn at random in [-spread, spread] for every pair of the 32 codes.
void fill_table(int match, int transition, int other, int spread, std::mt19937& rng) {
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) {
            if (spread > 0) {
                gp_score_table[a][b] = static_cast<int32_t>(rng() % (2 * spread + 1)) - spread;
                continue;
            }
            int fa = a & 15, fb = b & 15;
            if (fa == 7) fa = 3;
            if (fb == 7) fb = 3;
            int v = other;
            if (fa <= 5 && fb <= 5 && fa == fb)
                v = match;
            else if (fa <= 3 && fb <= 3 && (fa ^ fb) == 2)
                v = transition;
            gp_score_table[a][b] = v;
        }
}

// Codes 0..alphabet - 1; a related copy of a is drawn by keeping each letter with odds keep/100.
Seq random_seq(std::size_t n, int alphabet, std::mt19937& rng) {
    Seq s(n);
    for (auto& c : s) c = static_cast<uint8_t>(rng() % alphabet);
    return s;
}
void mutate(Seq& s, int keep, int alphabet, std::mt19937& rng) {
    for (auto& c : s)
        if (static_cast<int>(rng() % 100) >= keep) c = static_cast<uint8_t>(rng() % alphabet);
}

class Kernels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        feature* f = nullptr;
        InitFeature(&f);
        ctx_.reset(f);
    }
    static void TearDownTestSuite() {
        ctx_.reset();
        force_kernels(nullptr);
    }
    void SetUp() override { ResetSettings(); }
    void TearDown() override {
        force_kernels(nullptr);
        ResetSettings();
    }
    static std::unique_ptr<feature> ctx_;
};
std::unique_ptr<feature> Kernels::ctx_;

// ---------------------------------------------------------------------------------------------
// Bridges.

struct BridgeCase {
    const char* what;
    int match, transition, other, spread;  // pair table (fill_table)
    int open, ext;
    int delta;
    int min_len, max_len;  // window lengths drawn in [min_len, max_len]
    int max_shift;         // |len1 - len2| at most
    int xdrop;
    int alphabet;          // codes used
    int keep;              // odds (%) that seq2 copies seq1 letter by letter
    bool self;             // seq2 is seq1 itself, a few letters further on
    int iterations;
};

const BridgeCase kBridgeCases[] = {
    // The settings of an ordinary run, arms of 7 to 13 lanes.
    {"default costs, chance gaps", 5, -3, -4, 0, -16, -4, 6, 1, 140, 6, 80, 4, 25, false, 400},
    {"default costs, related gaps", 5, -3, -4, 0, -16, -4, 6, 1, 140, 6, 80, 4, 85, false, 300},
    {"default costs, all 32 codes", 5, -3, -4, 0, -16, -4, 6, 1, 140, 6, 80, 32, 60, false, 300},
    {"random table of 32 codes", 0, 0, 0, 9, -11, -3, 6, 1, 100, 6, 60, 32, 50, false, 300},
    // Arms at the lane limits: 7 / 8, 15 / 16 and 31 / 32 lanes (reach delta + 1, plus the shift).
    {"arms of 7 and 8 lanes", 5, -3, -4, 0, -16, -4, 6, 30, 60, 1, 90, 4, 70, false, 200},
    {"arms of 15 and 16 lanes", 5, -3, -4, 0, -16, -4, 14, 30, 60, 1, 90, 4, 70, false, 200},
    {"arms of 31 and 32 lanes", 5, -3, -4, 0, -12, -2, 30, 40, 80, 1, 200, 4, 70, false, 200},
    {"arms beyond 32 lanes", 5, -3, -4, 0, -12, -2, 40, 40, 90, 4, 200, 4, 70, false, 60},
    {"targets far out on an arm", 5, -3, -4, 0, -12, -2, 14, 20, 80, 16, 300, 4, 75, false, 300},
    // Bands of one or two diagonals each side with a floor just below zero: arms die while the
    // corner lives on.
    {"one diagonal each side, low floor", 5, -3, -4, 0, -4, -1, 0, 1, 20, 4, 2, 4, 30, false, 3000},
    {"two diagonals each side, low floor", 5, -3, -4, 0, -6, -1, 1, 1, 24, 4, 5, 4, 40, false, 2000},
    // Short windows: the band wider than the window, loads past the window's end.
    {"windows shorter than the lanes", 5, -3, -4, 0, -16, -4, 6, 1, 20, 6, 300, 4, 60, false, 400},
    // The self-comparison diagonal inside the band.
    {"self comparison", 5, -3, -4, 0, -16, -4, 6, 5, 120, 6, 80, 4, 0, true, 400},
    {"self comparison, repeats", 5, -3, -4, 0, -16, -4, 6, 5, 120, 6, 200, 2, 0, true, 300},
    // Equal scores everywhere: two letters, unit scores and gap costs.
    {"ties", 1, -1, -1, 0, -1, -1, 6, 1, 60, 6, 6, 2, 50, false, 400},
    // Score ranges at and past the 16-bit precondition: byte scores of 127 and 128, gap costs
    // and lengths around (len1 + len2 + 2) x cost = 2^14, an X-drop of 2^14 - 1 and 2^14.
    {"scores of 127", 127, -100, -127, 0, -127, -127, 6, 1, 50, 6, 4000, 4, 60, false, 150},
    {"scores of 128", 128, -100, -128, 0, -128, -1, 6, 1, 50, 6, 4000, 4, 60, false, 100},
    {"sums near 2^14", 16, -12, -16, 0, -16, -4, 6, 500, 520, 6, 3000, 4, 75, false, 60},
    {"x-drop of 2^14 - 1", 5, -3, -4, 0, -16, -4, 6, 100, 200, 6, 16383, 4, 60, false, 40},
    {"x-drop of 2^14", 5, -3, -4, 0, -16, -4, 6, 100, 200, 6, 16384, 4, 60, false, 40},
    {"gap extension of -512 and -513", 5, -3, -4, 0, -600, -512, 6, 1, 12, 6, 8000, 4, 60, false, 150},
    {"gap extension of -513", 5, -3, -4, 0, -600, -513, 6, 1, 12, 6, 8000, 4, 60, false, 100},
    // Small costs let long windows fit: extensions that copy many blocks of letters, and windows
    // on both sides of the X-drop kernel's length limit.
    {"long windows of unit costs", 1, -1, -1, 0, -1, -1, 2, 4000, 4200, 6, 40, 4, 97, false, 12},
    // Costs that saturate 16 bits and come near the 32-bit limits: the wide paths take over.
    {"saturating costs", 100000, -80000, -90000, 0, -100000, -100000, 6, 1, 100, 6, 2000000000, 4, 70, false, 100},
    {"random table, huge entries", 0, 0, 0, 900000000, -100000, -40000, 6, 1, 60, 6, 1000000000, 32, 40, false, 100},
    // Gap costs that are not costs (allowed by the routines, not by the option parser).
    {"positive gap costs", 5, -3, -4, 0, 3, 1, 6, 1, 60, 6, 80, 4, 40, false, 100},
};

// Two windows drawn as a case says; each ends at the very end of its array, so that a read past
// it is caught.
struct Windows {
    Seq a, b, joint;
    const uint8_t* s1 = nullptr;
    const uint8_t* s2 = nullptr;
    int32_t pos1 = 0, pos2 = 0, len1 = 0, len2 = 0;
};
Windows draw_windows(const BridgeCase& c, std::mt19937& rng) {
    Windows w;
    w.len1 = c.min_len + static_cast<int32_t>(rng() % (c.max_len - c.min_len + 1));
    const int32_t shift = static_cast<int32_t>(rng() % (2 * c.max_shift + 1)) - c.max_shift;
    w.len2 = std::max(0, w.len1 + shift);
    w.pos1 = static_cast<int32_t>(rng() % 5);
    w.pos2 = static_cast<int32_t>(rng() % 5);
    if (c.self) {
        // One array; the second window starts a few letters after the first.
        const int32_t offset = static_cast<int32_t>(rng() % 9);
        w.joint = random_seq(static_cast<std::size_t>(w.pos1 + std::max(w.len1, offset + w.len2)), c.alphabet, rng);
        w.s1 = w.s2 = w.joint.data();
        w.pos2 = w.pos1 + offset;
    } else {
        w.a = random_seq(static_cast<std::size_t>(w.pos1 + w.len1), c.alphabet, rng);
        w.s1 = w.a.data();
        w.b.assign(w.a.begin() + w.pos1, w.a.end());
        w.b.resize(static_cast<std::size_t>(w.len2), 0);
        mutate(w.b, c.keep, c.alphabet, rng);
        w.b.insert(w.b.begin(), static_cast<std::size_t>(w.pos2), 1);
        w.s2 = w.b.data();
    }
    return w;
}

// The settings of a case; half of them with the driver's bound on the table, half with the
// routines' own count.
void apply_case(const BridgeCase& c, std::size_t index, std::mt19937& rng) {
    ResetSettings();
    fill_table(c.match, c.transition, c.other, c.spread, rng);
    gv_gap_open = c.open;
    gv_gap_extend = c.ext;
    gv_delta = c.delta;
    if (index % 2) {
        gv_score_bound = 0;
        for (int a = 0; a < 32; ++a)
            for (int b = 0; b < 32; ++b)
                gv_score_bound = std::max<int64_t>(gv_score_bound, std::abs(int64_t{gp_score_table[a][b]}));
    }
}

TEST_F(Kernels, BridgesMatchTheScalarRoutine) {
    const auto sets = runnable_sets();
    ASSERT_GE(sets.size(), 2u);  // scalar and portable run everywhere
    std::mt19937 rng(20250117);
    for (std::size_t ci = 0; ci < std::size(kBridgeCases); ++ci) {
        const BridgeCase& c = kBridgeCases[ci];
        SCOPED_TRACE(c.what);
        apply_case(c, ci, rng);
        for (int it = 0; it < c.iterations; ++it) {
            const Windows w = draw_windows(c, rng);
            force_kernels(find_kernels("scalar"));
            const int32_t want = alignment_bridge_score(w.s1, w.pos1, w.len1, w.s2, w.pos2, w.len2, c.xdrop, ctx_.get());
            // Bounds a caller compares with: a result above its bound stays exact, one at or below
            // it (the layers may stop once the target diagonal dies) stays at or below it. The
            // bounds sit at the result, at the value of a collapse and just below it (where no
            // layer may stop), and at a drawn value.
            const int64_t collapse = -int64_t{c.xdrop};
            const int64_t bounds[] = {INT64_MIN,     want,           int64_t{want} - 1,
                                      collapse,      collapse - 1,   MINUS_INFINITY,
                                      collapse + 40, int64_t{want} + static_cast<int64_t>(rng() % 61) - 30};
            for (const kernel_set* k : sets) {
                force_kernels(k);
                for (const int64_t enough : bounds) {
                    const int32_t got =
                        alignment_bridge_score(w.s1, w.pos1, w.len1, w.s2, w.pos2, w.len2, c.xdrop, ctx_.get(), enough);
                    if (want > enough || enough == INT64_MIN)
                        ASSERT_EQ(got, want) << k->name << " iteration " << it << " lengths " << w.len1 << "/"
                                             << w.len2 << " bound " << enough;
                    else
                        ASSERT_LE(got, enough) << k->name << " iteration " << it << " lengths " << w.len1 << "/"
                                               << w.len2 << " bound " << enough;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Exact X-drop extensions, on the bridges' windows (a leftward one from their ends), with a best
// so far of 0 (as the chains pass it) or drawn around it. Among equal scores the first cell met
// wins: small alphabets and small scores make many ties.

struct XdropOut {
    int32_t ret, best, p1, p2;
    bool operator==(const XdropOut& o) const { return ret == o.ret && best == o.best && p1 == o.p1 && p2 == o.p2; }
};

TEST_F(Kernels, XdropsMatchTheScalarRoutine) {
    const auto sets = runnable_sets();
    std::mt19937 rng(515);
    for (std::size_t ci = 0; ci < std::size(kBridgeCases); ++ci) {
        const BridgeCase& c = kBridgeCases[ci];
        SCOPED_TRACE(c.what);
        apply_case(c, ci, rng);
        for (int it = 0; it < c.iterations; ++it) {
            const Windows w = draw_windows(c, rng);
            const int32_t start = it % 3 ? 0 : static_cast<int32_t>(rng() % 41) - 20;
            for (bool left : {false, true}) {
                auto run = [&](const kernel_set* k) {
                    force_kernels(k);
                    XdropOut x{0, start, -7, -7};
                    x.ret = left ? left_alignment_xdrop(w.s1, w.pos1 + w.len1, w.len1, w.s2, w.pos2 + w.len2, w.len2,
                                                        c.xdrop, &x.best, &x.p1, &x.p2, ctx_.get())
                                 : right_alignment_xdrop(w.s1, w.pos1, w.len1, w.s2, w.pos2, w.len2, c.xdrop, &x.best,
                                                         &x.p1, &x.p2, ctx_.get());
                    return x;
                };
                const XdropOut want = run(find_kernels("scalar"));
                for (const kernel_set* k : sets) {
                    const XdropOut got = run(k);
                    ASSERT_TRUE(got == want) << k->name << (left ? " left" : " right") << " iteration " << it
                                             << " lengths " << w.len1 << "/" << w.len2 << ": " << got.ret << " "
                                             << got.best << " " << got.p1 << "," << got.p2 << " / " << want.ret << " "
                                             << want.best << " " << want.p1 << "," << want.p2;
                }
            }
        }
    }
}

// A band wider than the strand context's buffer, and a call without a context.
TEST_F(Kernels, BridgesBeyondTheBufferMatchTheScalarRoutine) {
    std::mt19937 rng(4);
    fill_table(5, -3, -4, 0, rng);
    gv_gap_open = -16;
    gv_gap_extend = -4;
    const Seq a = random_seq(3000, 4, rng);
    Seq b = a;
    mutate(b, 90, 4, rng);
    struct Case {
        int32_t delta, len1, len2;
        bool context;
    } cases[] = {{600000, 2000, 2010, true}, {6, 120, 118, false}, {6, 2500, 2500, true}};
    for (const Case& c : cases) {
        gv_delta = c.delta;
        feature* f = c.context ? ctx_.get() : nullptr;
        force_kernels(find_kernels("scalar"));
        const int32_t want = alignment_bridge_score(a.data(), 0, c.len1, b.data(), 0, c.len2, 60, f);
        for (const kernel_set* k : runnable_sets()) {
            force_kernels(k);
            EXPECT_EQ(alignment_bridge_score(a.data(), 0, c.len1, b.data(), 0, c.len2, 60, f), want)
                << k->name << " delta " << c.delta;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Hop estimates.

struct HopCase {
    const char* what;
    int match, transition, other, spread;
    int open, ext;
    int delta;
    int window;      // len1 = len2
    int xdrop;
    int best;        // best score so far, as the caller passes it
    int alphabet;
    int keep;        // odds (%) that seq2 copies seq1 along a diagonal
    int edge;        // 0: well inside both arrays; 1: next to their starts; 2: next to their ends
    bool self;       // seq2 is seq1 itself, shifted by at most delta
    int iterations;
};

const HopCase kHopCases[] = {
    {"default costs, chance", 5, -3, -4, 0, -16, -4, 6, 141, 25, 0, 4, 25, 0, false, 600},
    {"default costs, related", 5, -3, -4, 0, -16, -4, 6, 141, 25, 0, 4, 90, 0, false, 600},
    {"default costs, all 32 codes", 5, -3, -4, 0, -16, -4, 6, 141, 25, 0, 32, 70, 0, false, 300},
    {"random table of 32 codes", 0, 0, 0, 7, -9, -2, 6, 100, 30, 0, 32, 50, 0, false, 300},
    // Diagonals at the lane limits: 2 delta + 1 of 7 to 9, 15 to 17, 31 to 33.
    {"3 diagonals each side", 5, -3, -4, 0, -16, -4, 3, 80, 25, 0, 4, 80, 0, false, 200},
    {"4 diagonals each side", 5, -3, -4, 0, -16, -4, 4, 80, 25, 0, 4, 80, 0, false, 200},
    {"7 diagonals each side", 5, -3, -4, 0, -16, -4, 7, 80, 25, 0, 4, 80, 0, false, 200},
    {"8 diagonals each side", 5, -3, -4, 0, -16, -4, 8, 80, 25, 0, 4, 80, 0, false, 200},
    {"15 diagonals each side", 5, -3, -4, 0, -12, -2, 15, 120, 40, 0, 4, 80, 0, false, 200},
    {"16 diagonals each side", 5, -3, -4, 0, -12, -2, 16, 120, 40, 0, 4, 80, 0, false, 200},
    {"no shifted diagonal", 5, -3, -4, 0, -16, -4, 0, 60, 25, 0, 4, 80, 0, false, 100},
    // Windows against the ends of the arrays.
    {"next to the arrays' starts", 5, -3, -4, 0, -16, -4, 6, 141, 25, 0, 4, 85, 1, false, 300},
    {"next to the arrays' ends", 5, -3, -4, 0, -16, -4, 6, 141, 25, 0, 4, 85, 2, false, 300},
    {"short windows", 5, -3, -4, 0, -16, -4, 6, 9, 25, 0, 4, 85, 0, false, 300},
    {"low floor", 5, -3, -4, 0, -4, -1, 2, 40, 3, 0, 4, 60, 0, false, 1000},
    // A diagonal of the self comparison pairs each position with itself.
    {"self comparison", 5, -3, -4, 0, -16, -4, 6, 141, 25, 0, 4, 0, 0, true, 400},
    {"self comparison, repeats", 5, -3, -4, 0, -16, -4, 6, 141, 60, 0, 2, 0, 0, true, 300},
    // Score ranges around the 16-bit precondition.
    {"large best so far", 5, -3, -4, 0, -16, -4, 6, 141, 25, 14000, 4, 85, 0, false, 200},
    {"best beyond 2^14", 5, -3, -4, 0, -16, -4, 6, 141, 25, 16400, 4, 85, 0, false, 100},
    {"negative best so far", 5, -3, -4, 0, -16, -4, 6, 141, 25, -3000, 4, 85, 0, false, 200},
    {"scores of 127", 127, -100, -127, 0, -127, -127, 2, 12, 2000, 0, 4, 70, 0, false, 200},
    {"long windows of small scores", 1, -1, -1, 0, -2, -1, 2, 9000, 40, 0, 4, 95, 0, false, 20},
    {"x-drop of 2^14 - 1", 1, -1, -1, 0, -2, -1, 1, 3000, 16383, 0, 4, 60, 0, false, 20},
    {"saturating costs", 100000, -80000, -90000, 0, -100000, -100000, 6, 141, 2000000000, 0, 4, 80, 0, false, 100},
    {"positive gap costs", 5, -3, -4, 0, 6, 2, 6, 141, 25, 0, 4, 80, 0, false, 100},
};

struct HopOut {
    int32_t best, p1, p2;
    bool operator==(const HopOut& o) const { return best == o.best && p1 == o.p1 && p2 == o.p2; }
};

TEST_F(Kernels, HopsMatchTheScalarRoutine) {
    const auto sets = runnable_sets();
    std::mt19937 rng(77);
    for (const HopCase& c : kHopCases) {
        SCOPED_TRACE(c.what);
        ResetSettings();
        fill_table(c.match, c.transition, c.other, c.spread, rng);
        gv_gap_open = c.open;
        gv_gap_extend = c.ext;
        gv_delta = c.delta;
        const int32_t w = c.window;
        for (int it = 0; it < c.iterations; ++it) {
            // Arrays a little longer than the window and its diagonals; the window's start
            // placed as the case says, the diagonals shifted by up to delta.
            const int32_t margin = c.edge == 0 ? 40 : static_cast<int32_t>(rng() % (c.delta + 3));
            const int32_t size = w + c.delta + 2 * margin + 2;
            Seq a = random_seq(static_cast<std::size_t>(size), c.alphabet, rng);
            const int32_t s = static_cast<int32_t>(rng() % (2 * c.delta + 1)) - c.delta;
            Seq b(a.size());
            for (int32_t i = 0; i < size; ++i) b[i] = a[(i - s + size) % size];  // related along shift s
            mutate(b, c.keep, c.alphabet, rng);
            const uint8_t* s1 = a.data();
            const uint8_t* s2 = c.self ? a.data() : b.data();
            for (bool left : {false, true}) {
                int32_t pos1, pos2;
                if (left) {  // the window runs leftward from pos: reads reach pos - w
                    pos1 = c.edge == 1 ? w - 1 + margin % 3 : size - 1 - margin;
                    pos2 = c.edge == 1 ? pos1 + static_cast<int32_t>(rng() % 3) : pos1 - static_cast<int32_t>(rng() % 3);
                } else {
                    pos1 = c.edge == 2 ? size - w - margin % 3 : margin;
                    pos2 = c.edge == 2 ? pos1 - static_cast<int32_t>(rng() % 3) : pos1 + static_cast<int32_t>(rng() % 3);
                }
                if (c.self) pos2 = pos1 + s;
                pos1 = std::clamp(pos1, 0, size);
                pos2 = std::clamp(pos2, 0, size);
                const int32_t len1 = left ? std::min(w, pos1) : std::min(w, size - pos1);
                const int32_t len2 = left ? std::min(w, pos2) : std::min(w, size - pos2);
                auto run = [&](const kernel_set* k) {
                    force_kernels(k);
                    HopOut h{c.best, -7, -7};
                    if (left)
                        left_alignment_hop(s1, pos1, len1, s2, pos2, len2, c.xdrop, &h.best, &h.p1, &h.p2, size, size);
                    else
                        right_alignment_hop(s1, pos1, len1, s2, pos2, len2, c.xdrop, &h.best, &h.p1, &h.p2, size, size);
                    return h;
                };
                const HopOut want = run(find_kernels("scalar"));
                for (const kernel_set* k : sets) {
                    const HopOut got = run(k);
                    ASSERT_TRUE(got == want) << k->name << (left ? " left" : " right") << " iteration " << it
                                             << ": best " << got.best << " / " << want.best << ", ends " << got.p1
                                             << "," << got.p2 << " / " << want.p1 << "," << want.p2;
                }
            }
        }
    }
}

// Related windows of A, C, G and T with a few other codes far into them (beyond the first
// copied letters), which turn the kernels' one-shuffle lookups back to the general ones part
// way; codes with bits above 4 set are read through the low five bits, as everywhere.
TEST_F(Kernels, OtherLettersFarIntoTheWindowsMatchTheScalarRoutine) {
    const auto sets = runnable_sets();
    std::mt19937 rng(1207);
    ResetSettings();
    fill_table(5, -3, -4, 0, rng);
    gv_gap_open = -16;
    gv_gap_extend = -4;
    gv_delta = 6;
    const uint8_t odd[] = {4, 15, 16, 20, 31, 0x82, 0x41, 0x23};
    constexpr int32_t kSize = 700, kMid = 350, kWindow = 300;
    for (int it = 0; it < 300; ++it) {
        Seq a = random_seq(kSize, 4, rng);
        Seq b = a;
        mutate(b, 96, 4, rng);
        for (Seq* s : {&a, &b})
            for (int q = static_cast<int>(rng() % 3); q > 0; --q)
                (*s)[kMid + (rng() % 2 ? 1 : -1) * (20 + static_cast<int32_t>(rng() % 120))] = odd[rng() % std::size(odd)];
        const int32_t len1 = 40 + static_cast<int32_t>(rng() % 200);
        const int32_t len2 = std::max(1, len1 + static_cast<int32_t>(rng() % 13) - 6);
        struct Out {
            int32_t bridge;
            XdropOut xdrop[2];
            int32_t hop[2][3];
            bool operator==(const Out& o) const {
                return bridge == o.bridge && xdrop[0] == o.xdrop[0] && xdrop[1] == o.xdrop[1] &&
                       std::equal(&hop[0][0], &hop[0][0] + 6, &o.hop[0][0]);
            }
        };
        auto run = [&](const kernel_set* k) {
            force_kernels(k);
            Out o{};
            o.bridge = alignment_bridge_score(a.data(), kMid, len1, b.data(), kMid, len2, 60, ctx_.get());
            for (int left = 0; left < 2; ++left) {
                XdropOut& x = o.xdrop[left];
                x = {0, 0, -7, -7};
                x.ret = left ? left_alignment_xdrop(a.data(), kMid, kWindow, b.data(), kMid, kWindow, 25, &x.best, &x.p1,
                                                    &x.p2, ctx_.get())
                             : right_alignment_xdrop(a.data(), kMid, kWindow, b.data(), kMid, kWindow, 25, &x.best, &x.p1,
                                                     &x.p2, ctx_.get());
                int32_t* h = o.hop[left];
                h[0] = 0;
                h[1] = h[2] = -7;
                if (left)
                    left_alignment_hop(a.data(), kMid, len1, b.data(), kMid, len1, 25, &h[0], &h[1], &h[2], kSize, kSize);
                else
                    right_alignment_hop(a.data(), kMid, len1, b.data(), kMid, len1, 25, &h[0], &h[1], &h[2], kSize, kSize);
            }
            return o;
        };
        const Out want = run(find_kernels("scalar"));
        for (const kernel_set* k : sets) ASSERT_TRUE(run(k) == want) << k->name << " iteration " << it;
    }
}

// ---------------------------------------------------------------------------------------------
// The set in use and its override.

TEST(KernelChoice, EveryNameIsKnownAndScalarAndPortableRunEverywhere) {
    for (const char* name : kKernelNames) {
        if (const kernel_set* k = find_kernels(name)) {
            EXPECT_STREQ(k->name, name);
        }
    }
    ASSERT_NE(find_kernels("scalar"), nullptr);
    ASSERT_NE(find_kernels("portable"), nullptr);
    EXPECT_EQ(find_kernels("scalar")->bridge16, nullptr);
    EXPECT_FALSE(find_kernels("scalar")->wide_bridge);
    EXPECT_EQ(find_kernels("avx512"), nullptr);
    EXPECT_EQ(find_kernels(""), nullptr);
    EXPECT_EQ(find_kernels(nullptr), nullptr);
}

std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int raw = pclose(p);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// Whole runs with each set forced through KOFA_KERNELS print the same bytes; a name this
// processor cannot run gives one warning and the automatic choice.
TEST(KernelChoice, ForcedSetsPrintTheSameResults) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kofa-kernels-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string q = (dir / "q.fa").string(), s = (dir / "s.fa").string();
    int status = 0;
    run(std::string(KOFA_GEN) + " pair seed=5 qlen=40000 slen=40000 regions=6 minlen=300 maxlen=1200 minid=70 maxid=88" +
            " query=" + q + " subject=" + s + " >/dev/null",
        &status);
    ASSERT_EQ(status, 0);
    auto search = [&](const std::string& kernels, const std::string& streams) {
        return run("KOFA_KERNELS=" + kernels + " " + KOFA_BIN + " -d 1 " + q + " " + s + " " + streams, &status);
    };
    const std::string want = search("scalar", "2>/dev/null");
    ASSERT_EQ(status, 0);
    ASSERT_NE(want.find("Ev:"), std::string::npos);
    for (const char* name : kKernelNames) {
        if (!find_kernels(name)) continue;
        EXPECT_EQ(search(name, "2>/dev/null"), want) << name;
        EXPECT_EQ(status, 0);
    }
    const std::string err = search("bogus", "2>&1 >/dev/null");
    EXPECT_EQ(status, 0);
    EXPECT_NE(err.find("* Warning : \"KOFA_KERNELS=bogus: not a kernel set this processor runs"), std::string::npos)
        << err;
    EXPECT_EQ(search("bogus", "2>/dev/null"), want);
    fs::remove_all(dir);
}

}  // namespace

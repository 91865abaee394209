// From chains to alignment records: the chain walk, overlap resolution, extension and emission,
// the -O limit, the entropy filter and the tuple diagnostics.
#include <cmath>
#include <string>

#include "hits/hits_internal.h"
#include "hits_world.h"

namespace {

using namespace hits_test;

// A chain laid out by hand. seq1 is all A; each tuple writes its pattern into seq2 at its own
// positions: 'm' the same letter (+5), 't' a transition (-3), 'v' a transversion (-4).
struct ChainWorld : World {
    std::vector<uint8_t> seq1 = std::vector<uint8_t>(200, Code('A'));
    std::vector<uint8_t> seq2 = std::vector<uint8_t>(200, Code('T'));
    std::vector<char> set2 = std::vector<char>(200, 0);
    tuple_list chain{nullptr, nullptr};
    tuple* last = nullptr;

    ChainWorld() {
        // No room for extensions: a run's score is its walk score.
        gv_rho_delta = 0;
        gv_delta = 0;
        gv_entropy = -1.0;
        f->diag_offset = 0;
        f->score_threshold = 0;
    }
    ~ChainWorld() { free_tuples(chain.tuples); }

    tuple* Add(int32_t s1, int32_t s2, const std::string& pattern) {
        for (std::size_t k = 0; k < pattern.size(); ++k) {
            const char want = pattern[k] == 'm' ? 'A' : (pattern[k] == 't' ? 'G' : 'C');
            const std::size_t p = static_cast<std::size_t>(s2) + k;
            if (set2[p]) {
                EXPECT_EQ(seq2[p], Code(want)) << "inconsistent layout at " << p;
            }
            seq2[p] = Code(want);
            set2[p] = 1;
        }
        const int32_t size = static_cast<int32_t>(pattern.size());
        tuple* t = CreateTuple(s2 + size, s2 - s1, size);
        if (last)
            last->succ = t;
        else
            chain.tuples = t;
        last = t;
        return t;
    }
    void Walk() { AlignTupleList(&chain, seq1.data(), 200, seq2.data(), 200, f); }
};

void ExpectRecord(const MA* m, int32_t b1, int32_t b2, int32_t e1, int32_t e2, int32_t score) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->begin1, b1);
    EXPECT_EQ(m->begin2, b2);
    EXPECT_EQ(m->end1, e1);
    EXPECT_EQ(m->end2, e2);
    EXPECT_EQ(m->score, score);
}

TEST(HitsChainWalk, SingleTupleBecomesRecordOnlyAboveThreshold) {
    for (int32_t threshold : {39, 40}) {
        ChainWorld w;
        w.f->score_threshold = threshold;
        w.Add(10, 30, "mmmmmmmm");  // 40
        w.Walk();
        auto r = w.Records();
        EXPECT_EQ(w.Candidates(), 1);
        if (threshold == 39) {
            ASSERT_EQ(r.size(), 1u);
            ExpectRecord(r[0], 10, 30, 18, 38, 40);
            EXPECT_EQ(r[0]->tuples->diag, 20);
        } else {
            EXPECT_TRUE(r.empty());
        }
        EXPECT_EQ(w.chain.tuples, nullptr);
    }
}

// Two tuples on one diagonal overlapping by one letter: the bridge is the closed formula
// -1 * 5 - 16 = -21.
TEST(HitsChainWalk, JoinNeedsStrictlyBetterScore) {
    {
        // 21 - 21 + 40 = 40 = max(40, 21): not joined; the first run closes (case 4).
        ChainWorld w;
        w.Add(10, 10, "mmvmmm");    // 21
        w.Add(15, 15, "mmmmmmmm");  // 40
        w.Walk();
        auto r = w.Records();
        ASSERT_EQ(r.size(), 2u);
        ExpectRecord(r[0], 10, 10, 16, 16, 21);
        ExpectRecord(r[1], 15, 15, 23, 23, 40);
    }
    {
        // 22 - 21 + 40 = 41 > 40: joined, and the overlap is resolved.
        ChainWorld w;
        w.Add(10, 10, "mmtmmm");  // 22
        w.Add(15, 15, "mmmmmmmm");
        w.Walk();
        auto r = w.Records();
        ASSERT_EQ(r.size(), 1u);
        ExpectRecord(r[0], 10, 10, 23, 23, 41);
        ASSERT_EQ(TupleCount(r[0]->tuples), 2);
        EXPECT_EQ(r[0]->tuples->size, 5);
        EXPECT_EQ(r[0]->tuples->end2, 15);
        EXPECT_EQ(r[0]->tuples->succ->size, 7);
        EXPECT_EQ(r[0]->tuples->succ->end2, 23);
    }
}

TEST(HitsChainWalk, WeakerNextTupleIsSetAside) {
    // 40 - 21 + 21 = 40: not joined; sigma 40 > 21, so the second tuple leaves the chain (case 5):
    // freed without a candidate when it cannot pass the threshold, emitted alone otherwise.
    for (int32_t threshold : {30, 10}) {
        ChainWorld w;
        w.f->score_threshold = threshold;
        w.Add(10, 10, "mmmmmmmm");  // 40
        w.Add(17, 17, "mmvmmm");    // 21
        w.Walk();
        auto r = w.Records();
        if (threshold == 30) {
            EXPECT_EQ(w.Candidates(), 1);
            ASSERT_EQ(r.size(), 1u);
            ExpectRecord(r[0], 10, 10, 18, 18, 40);
        } else {
            EXPECT_EQ(w.Candidates(), 2);
            ASSERT_EQ(r.size(), 2u);
            ExpectRecord(r[0], 17, 17, 23, 23, 21);  // emitted when set aside
            ExpectRecord(r[1], 10, 10, 18, 18, 40);
        }
    }
}

TEST(HitsChainWalk, LookAheadSkipsATupleBetterBypassed) {
    // C (40) then N (10) adjacent on both sequences (bridge 0), then A (40) adjacent to C on the
    // first sequence and 2 letters after it on the second (bridge -16 - 4 = -20). Through N:
    // 40 + 0 + 10 - 34 (N to A overlaps by 2 on the first sequence) = 16 < -20 + 40, so N is
    // dropped and A joined straight: 40 - 20 + 40 = 60.
    ChainWorld w;
    w.Add(10, 10, "mmmmmmmm");
    w.Add(18, 18, "mm");
    w.Add(18, 20, "mmmmmmmm");
    w.Walk();
    auto r = w.Records();
    ASSERT_EQ(r.size(), 1u);
    ExpectRecord(r[0], 10, 10, 26, 28, 60);
    ASSERT_EQ(TupleCount(r[0]->tuples), 2);
    EXPECT_EQ(r[0]->tuples->succ->size, 8);
}

TEST(HitsChainWalk, ReplaceLastTupleByNextJoinedToTheOneBefore) {
    // P (40) and C (11) adjacent: joined, 51. N starts where C starts (bridge from C: overlap 4,
    // -20 - 16 = -36, so 51 - 36 + 11 = 26: not joined) and is adjacent to P (bridge 0):
    // 40 + 11 + 0 = 51 >= max(11, 51), so N replaces C (case 2).
    ChainWorld w;
    w.f->score_threshold = 20;
    w.Add(10, 10, "mmmmmmmm");
    w.Add(18, 18, "mmmv");
    w.Add(18, 18, "mmmvmmmvvvt");
    w.Walk();
    auto r = w.Records();
    ASSERT_EQ(r.size(), 1u);
    ExpectRecord(r[0], 10, 10, 29, 29, 51);
    ASSERT_EQ(TupleCount(r[0]->tuples), 2);
    EXPECT_EQ(r[0]->tuples->succ->size, 11);
}

TEST(HitsChainWalk, DropNextAndJoinTheOneAfter) {
    // C (40); N (10) overlaps C by 6 on the first sequence (-30 - 16 - 24 = -70: not joined);
    // N2 (30) is adjacent to C on the first sequence and 2 letters on (bridge -20):
    // 40 + 30 - 20 = 50 >= 40, so N is freed without becoming a candidate (case 3).
    ChainWorld w;
    w.f->score_threshold = 5;
    w.Add(10, 10, "mmmmmmmm");
    w.Add(12, 18, "mm");
    w.Add(18, 20, "mmmmmm");
    w.Walk();
    auto r = w.Records();
    EXPECT_EQ(w.Candidates(), 1);
    ASSERT_EQ(r.size(), 1u);
    ExpectRecord(r[0], 10, 10, 24, 26, 50);
    EXPECT_EQ(TupleCount(r[0]->tuples), 2);
}

// ---------------------------------------------------------------------------------------------

struct Geometry {
    int32_t end2, diag, size;
};

TEST(HitsResolveOverlaps, ShortensOrWarns) {
    struct Case {
        const char* name;
        Geometry a, b, a_after, b_after;
        bool warns;
    };
    // A covers [70, 90) on the first sequence and [80, 100) on the second (diag 10).
    const Case cases[] = {
        // B starts 1 before A's end on the first sequence and 3 before on the second.
        {"overlap 3/1", {100, 10, 20}, {117, 8, 20}, {97, 10, 17}, {117, 8, 17}, false},
        {"touching", {100, 10, 20}, {120, 10, 20}, {100, 10, 20}, {120, 10, 20}, false},
        {"apart", {100, 10, 20}, {130, 5, 10}, {100, 10, 20}, {130, 5, 10}, false},
        // B starts before A on both sequences (overlap 35, more than either size): B becomes
        // empty at its end, A empty at its start.
        {"swallowed", {100, 10, 20}, {95, 10, 30}, {80, 10, 0}, {95, 10, 0}, false},
        // B ends before A starts on the second sequence.
        {"wrong order", {100, 10, 20}, {79, 0, 5}, {100, 10, 20}, {79, 0, 5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tuple a{nullptr, c.a.end2, c.a.diag, c.a.size};
        tuple b{nullptr, c.b.end2, c.b.diag, c.b.size};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        RESOLVE_OVERLAPS(&a, &b);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a.end2, c.a_after.end2);
        EXPECT_EQ(a.diag, c.a_after.diag);
        EXPECT_EQ(a.size, c.a_after.size);
        EXPECT_EQ(b.end2, c.b_after.end2);
        EXPECT_EQ(b.diag, c.b_after.diag);
        EXPECT_EQ(b.size, c.b_after.size);
        EXPECT_EQ(out, "");  // never on the results stream
        if (c.warns)
            EXPECT_EQ(err,
                      "* Warning : \"negative tuple size in RESOLVE_OVERLAPS\" \n"
                      "\t tuple : [(       70,       90),(       80,      100)] \t diag :        10 "
                      "\t size :        20 \n"
                      "\t tuple : [(       74,       79),(       74,       79)] \t diag :         0 "
                      "\t size :         5 \n");
        else
            EXPECT_EQ(err, "");
    }
}

TEST(HitsPrintTuple, ShowsStoredFieldsWithOffset) {
    tuple t{nullptr, 1234, 1000 + 4, 30};
    testing::internal::CaptureStdout();
    PrintTuple(&t, stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\t tuple : [(      200,      230),(     1204,     1234)] \t diag :      1004 \t size :        30 \n");
}

TEST(HitsFreeTupleRun, UnlinksRunInsideOrAtHead) {
    tuple_list chain{nullptr, nullptr};
    tuple* t[4];
    for (int k = 0; k < 4; ++k) t[k] = CreateTuple(10 * (k + 1), 0, 5);
    for (int k = 0; k < 3; ++k) t[k]->succ = t[k + 1];
    chain.tuples = t[0];
    FreeTupleRun(&chain, t[0], t[1], t[2]);
    EXPECT_EQ(chain.tuples, t[0]);
    EXPECT_EQ(t[0]->succ, t[3]);
    FreeTupleRun(&chain, nullptr, t[0], t[0]);
    EXPECT_EQ(chain.tuples, t[3]);
    FreeTupleRun(&chain, nullptr, t[3], t[3]);
    EXPECT_EQ(chain.tuples, nullptr);
}

// ---------------------------------------------------------------------------------------------

TEST(HitsEntropy, TrinucleotideValues) {
    std::string all;  // a de Bruijn sequence: every trinucleotide exactly once
    {
        const char* L = "ACGT";
        std::string s = "AA";
        std::vector<char> seen(64, 0);
        // Greedy construction (prefer the largest letter) gives a de Bruijn cycle of order 3.
        while (true) {
            bool ext = false;
            for (int k = 3; k >= 0; --k) {
                std::string w = s.substr(s.size() - 2) + L[k];
                const int code = 16 * (int)(std::string(L).find(w[0])) + 4 * (int)(std::string(L).find(w[1])) +
                                 (int)(std::string(L).find(w[2]));
                if (!seen[code]) {
                    seen[code] = 1;
                    s += L[k];
                    ext = true;
                    break;
                }
            }
            if (!ext) break;
        }
        all = s;
    }
    ASSERT_EQ(all.size(), 66u);
    struct Case {
        std::string letters;
        double bits;
    };
    const Case cases[] = {
        {"AAAAAAAAAA", 0.0},
        {"AC", 0.0},    // shorter than a word
        {"ACG", 0.0},   // one word
        {"AACC", 1.0},  // AAC, ACC
        {"ACGTACGTACGTA", -1.0},  // computed below
        {"NNNNNN", 0.0},  // N counts as A
        {"ACNA", 1.0},    // ACA, CAA
        {all, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        auto v = Codes(c.letters);
        double expected = c.bits;
        if (c.letters == "ACGTACGTACGTA") {
            // 11 words: ACG 3, CGT 3, GTA 3, TAC 2.
            const double p3 = 3.0 / 11, p2 = 2.0 / 11;
            expected = -(3 * p3 * std::log2(p3) + p2 * std::log2(p2));
        }
        EXPECT_NEAR(Entropy(v.data(), 0, static_cast<int32_t>(v.size()), 3), expected, 1e-12);
    }
    // A segment inside a sequence: only its own words count.
    auto v = Codes("GGGGAACCGGGG");
    EXPECT_NEAR(Entropy(v.data(), 4, 4, 3), 1.0, 1e-12);
}

// ---------------------------------------------------------------------------------------------

TEST(HitsOutputLimit, ClassesAndThresholdRaise) {
    World w;
    gv_max_output = 1;
    w.f->score_threshold = 100;
    testing::internal::CaptureStderr();
    CheckOutputLimit(w.f, 200);  // class 8
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, "");
    EXPECT_EQ(w.f->score_threshold, 100);
    testing::internal::CaptureStderr();
    CheckOutputLimit(w.f, 150);  // class 8 again: over the limit
    CheckOutputLimit(w.f, 180);  // threshold already 255: no second warning
    const std::string second = testing::internal::GetCapturedStderr();
    EXPECT_EQ(second,
              "\n* Warning : \"-O limit reached => increasing score threshold\" \n"
              "the score threshold is now = 255\n");
    EXPECT_EQ(w.f->score_threshold, 255);
    EXPECT_EQ(w.f->MAcount[8], 3);

    gv_max_output = 1000000;
    const struct {
        int32_t score;
        int cls;
    } classes[] = {{-5, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4}, {2147483647, 31}};
    for (auto c : classes) {
        const int32_t before = w.f->MAcount[c.cls];
        CheckOutputLimit(w.f, c.score);
        EXPECT_EQ(w.f->MAcount[c.cls], before + 1) << c.score;
    }
}

TEST(HitsOutputLimit, HighestClassRaisesToInt32Max) {
    World w;
    gv_max_output = 1;
    w.f->score_threshold = 0;
    testing::internal::CaptureStderr();
    CheckOutputLimit(w.f, 2000000000);
    CheckOutputLimit(w.f, 2000000001);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.f->score_threshold, 2147483647);
    EXPECT_NE(err.find("the score threshold is now = 2147483647\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// ExtendAndEmit with real extensions.

struct EmitWorld : World {
    std::vector<uint8_t> seq1, seq2;
    tuple_list chain{nullptr, nullptr};
    ~EmitWorld() { free_tuples(chain.tuples); }
    tuple* One(int32_t s1, int32_t s2, int32_t size) {
        free_tuples(chain.tuples);
        chain.tuples = CreateTuple(s2 + size, s2 - s1 + f->diag_offset, size);
        return chain.tuples;
    }
    void Emit(int32_t base) {
        tuple* t = chain.tuples;
        ExtendAndEmit(&chain, nullptr, t, t, base, seq1.data(), static_cast<int32_t>(seq1.size()), seq2.data(),
                      static_cast<int32_t>(seq2.size()), f);
    }
};

TEST(HitsExtendAndEmit, OpenSideTestedByHopButStoredExactly) {
    // Identical sequences beyond the run's end: over a window of rho_delta = 13 letters the hop
    // estimate reaches 13 - delta = 11 letters (55), the exact extension all 13 (65). The left
    // side has no room.
    for (int32_t threshold : {160, 150}) {
        EmitWorld w;
        gv_rho = 10;
        gv_delta = 2;
        gv_rho_delta = 13;
        gv_entropy = 2.8;
        w.seq2 = RandomCodes(60, 7);
        w.seq1 = w.seq2;  // same letters, separate arrays
        w.f->diag_offset = 60;
        w.f->score_threshold = threshold;
        w.One(0, 0, 20);
        w.Emit(100);
        auto r = w.Records();
        EXPECT_EQ(w.f->MAcount[8], 1);  // 155 counted either way
        if (threshold == 160) {
            EXPECT_TRUE(r.empty());
            EXPECT_EQ(w.chain.tuples, nullptr);
        } else {
            ASSERT_EQ(r.size(), 1u);
            ExpectRecord(r[0], 0, 0, 33, 33, 165);
            EXPECT_EQ(r[0]->tuples->diag, 0);  // offset removed
        }
    }
}

TEST(HitsExtendAndEmit, SideNearSequenceEndUsesExactExtensionOnly) {
    // 12 letters of room on the first sequence: the right side is not open; the exact extension
    // gains 60, and that also decides the threshold (a hop would gain only 50).
    EmitWorld w;
    gv_rho = 10;
    gv_delta = 2;
    gv_rho_delta = 13;
    gv_entropy = 2.8;
    w.seq2 = RandomCodes(40, 11);
    w.seq1.assign(w.seq2.begin(), w.seq2.begin() + 32);
    w.f->diag_offset = 32;
    w.f->score_threshold = 155;
    w.One(0, 0, 20);
    w.Emit(100);
    auto r = w.Records();
    ASSERT_EQ(r.size(), 1u);
    ExpectRecord(r[0], 0, 0, 32, 32, 160);
}

TEST(HitsExtendAndEmit, ThresholdIsStrict) {
    for (int32_t base : {300, 301}) {
        EmitWorld w;
        gv_rho_delta = 0;  // no extension
        gv_entropy = 2.8;
        w.seq1 = RandomCodes(50, 3);
        w.seq2 = RandomCodes(50, 4);
        w.f->score_threshold = 300;
        w.One(5, 9, 30);
        w.Emit(base);
        auto r = w.Records();
        if (base == 300) {
            EXPECT_TRUE(r.empty());
        } else {
            ASSERT_EQ(r.size(), 1u);
            ExpectRecord(r[0], 5, 9, 35, 39, 301);
        }
    }
}

TEST(HitsExtendAndEmit, EntropyZeroStillRejectsHomopolymer) {
    struct Case {
        bool homopolymer1, homopolymer2, kept;
    };
    for (Case c : {Case{true, false, false}, Case{false, true, false}, Case{false, false, true}}) {
        EmitWorld w;
        gv_rho_delta = 0;
        gv_entropy = 0.0;
        w.seq1 = c.homopolymer1 ? std::vector<uint8_t>(50, Code('G')) : RandomCodes(50, 5);
        w.seq2 = c.homopolymer2 ? std::vector<uint8_t>(50, Code('T')) : RandomCodes(50, 6);
        w.f->score_threshold = 0;
        w.One(10, 10, 25);
        w.Emit(500);
        EXPECT_EQ(w.Records().size(), c.kept ? 1u : 0u);
        EXPECT_EQ(w.Candidates(), 1);
    }
}

TEST(HitsExtendAndEmit, OutputLimitRefusesTheCandidateThatRaisedIt) {
    EmitWorld w;
    gv_rho_delta = 0;
    gv_entropy = 2.8;
    gv_max_output = 1;
    w.seq1 = RandomCodes(50, 8);
    w.seq2 = RandomCodes(50, 9);
    w.f->score_threshold = 100;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    w.One(0, 0, 40);
    w.Emit(200);
    w.One(0, 0, 40);
    w.Emit(150);
    w.One(0, 0, 40);
    w.Emit(180);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    auto r = w.Records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->score, 200);
    EXPECT_EQ(w.f->score_threshold, 255);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err,
              "\n* Warning : \"-O limit reached => increasing score threshold\" \n"
              "the score threshold is now = 255\n");
}

}  // namespace

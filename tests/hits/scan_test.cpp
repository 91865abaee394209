// Hit scanning and chaining: the per-diagonal state, neighbour search, chaining rules, stop
// rules, the single hit test, the hand-over of chains, progress marks, and whole scans.
#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>

#include "hits/hits_internal.h"
#include "hits/hits_internal.h"
#include "hits_world.h"
#include "seeds/seeds.h"

namespace {

using namespace hits_test;

// A scan set up by hand; hits are fed directly as (window start, seed, place).
struct ScanWorld : World {
    scan_context ctx;
    std::vector<uint8_t> seq1, seq2;

    ScanWorld(scan_variant v, int32_t len1, int32_t len2) {
        gv_rho = 20;
        gv_delta = 2;
        gv_rho_delta = 23;
        seq1.assign(len1, Code('A'));
        seq2.assign(len2, Code('C'));
        Begin(v);
    }
    ~ScanWorld() { EndScan(ctx, f); }
    // Starts the scan again after a change of settings.
    void Restart() {
        EndScan(ctx, f);
        Begin(ctx.variant);
    }
    void Begin(scan_variant v) {
        BeginScan(ctx, v, seq1.data(), static_cast<int32_t>(seq1.size()), f);
        ctx.seq2 = v == scan_variant::self_forward ? seq1.data() : seq2.data();
        ctx.len2 = static_cast<int32_t>(v == scan_variant::self_forward ? seq1.size() : seq2.size());
    }
    // The hit of seed s whose window starts at i on the scanned sequence and ends at j on the
    // indexed one.
    void Hit(int32_t i, int32_t s, int32_t j) {
        f->scan_pos = i;
        ProcessKeyHits(ctx, i, s, &j, &j + 1, f);
    }
    // The same, by window end and true diagonal (end2 - end1).
    void HitAt(int32_t i_end, int32_t diag, int32_t s = 0) { Hit(i_end - gv_motif_span[s], s, i_end - diag); }
    int32_t Pos(int64_t d) const { return ctx.last_tuple_pos_with_diag[static_cast<uint64_t>(d) & ctx.mask]; }
    tuple* Ptr(int64_t d) const { return DiagonalTuple(ctx, static_cast<uint64_t>(d) & ctx.mask); }
    std::vector<tuple_list*> Chains() const {
        std::vector<tuple_list*> v;
        for (tuple_list* tl = f->tl_head->succ; tl; tl = tl->succ) v.push_back(tl);
        return v;
    }
};

void ExpectTuple(const tuple* t, int32_t end2, int32_t diag, int32_t size) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->end2, end2);
    EXPECT_EQ(t->diag, diag);
    EXPECT_EQ(t->size, size);
}

TEST(HitsDiagonalMask, SmallestPowerOfTwoMinusOneAboveBound) {
    ResetSettings();
    struct Case {
        int32_t len1, rho, delta;
        uint64_t mask;
    };
    const Case cases[] = {
        {0, 0, 0, 32767},            // bound 16388
        {16378, 0, 0, 32767},        // bound 32766
        {16379, 0, 0, 65535},        // bound 32767 must be exceeded
        {16000, 300, 79, 65535},     // bound 32767
        {2147483647, 0, 0, 4294967295ull},  // no 32-bit overflow
    };
    for (const Case& c : cases) {
        gv_rho = c.rho;
        gv_delta = c.delta;
        EXPECT_EQ(ComputeDiagonalMask(c.len1), c.mask) << c.len1;
    }
}

TEST(HitsChaining, HitInsideTupleChangesNothing) {
    ScanWorld w(scan_variant::two_sequences, 1000, 1000);
    const int64_t d = 62 + 1000;
    w.Hit(100, 0, 50);  // lone hit ending at 112
    EXPECT_EQ(w.Pos(d), 112);
    EXPECT_EQ(w.Ptr(d), nullptr);
    EXPECT_TRUE(w.Chains().empty());
    w.Hit(101, 1, 54);  // span 15, ends at 116: the lone hit is rebuilt and extended
    auto chains = w.Chains();
    ASSERT_EQ(chains.size(), 1u);
    ExpectTuple(chains[0]->tuples, 116, 1062, 16);
    EXPECT_EQ(w.Pos(d), 116);
    EXPECT_EQ(w.Ptr(d), chains[0]->tuples);
    w.Hit(102, 0, 52);  // ends at 114, inside the tuple
    ExpectTuple(chains[0]->tuples, 116, 1062, 16);
    EXPECT_EQ(chains[0]->tuples->succ, nullptr);
    EXPECT_EQ(w.Pos(d), 116);
    EXPECT_EQ(w.f->single_hit, 3);
    EXPECT_EQ(w.f->chains_built, 1);
}

TEST(HitsChaining, LoneHitRebuiltWithShortestSpanWhenANeighbourComes) {
    ScanWorld w(scan_variant::two_sequences, 1000, 1000);
    w.Hit(100, 1, 50);  // span 15: ends at 115 on diagonal 65
    EXPECT_TRUE(w.Chains().empty());
    EXPECT_EQ(w.f->chains_built, 0);
    w.Hit(105, 0, 54);  // ends at 117 on diagonal 63: the neighbour is two diagonals up
    auto chains = w.Chains();
    ASSERT_EQ(chains.size(), 1u);
    ExpectTuple(chains[0]->tuples, 115, 1065, 12);  // gv_min_span, not the seed's span
    ExpectTuple(chains[0]->tuples->succ, 117, 1063, 12);
    EXPECT_EQ(w.Ptr(1063), chains[0]->tuples->succ);
    EXPECT_EQ(w.Ptr(1065), chains[0]->tuples);
    EXPECT_EQ(w.Pos(1063), 117);
    EXPECT_EQ(w.f->chains_built, 1);
}

TEST(HitsChaining, NearerLowerDiagonalWins) {
    ScanWorld w(scan_variant::two_sequences, 1000, 1000);
    gv_delta = 1;  // 61 and 63 are then no neighbours of each other
    w.Restart();
    w.HitAt(110, 61);
    w.HitAt(110, 63);
    w.HitAt(112, 62);  // both neighbours qualify; the shift order tries -1 before +1
    auto chains = w.Chains();
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0]->tuples->diag, 1061);
    EXPECT_EQ(chains[0]->tuples->succ->diag, 1062);
    EXPECT_EQ(w.Ptr(1063), nullptr);
    EXPECT_EQ(w.Pos(1063), 110);
}

TEST(HitsChaining, DistanceChecksAtTheirBounds) {
    // The current hit ends at 200 on the second sequence and 138 on the first (diagonal 62),
    // rho 20. A neighbour on diagonal 61 is bounded by the second sequence (end >= 180), one on
    // diagonal 64 by the first (end - 64 >= 118).
    struct Case {
        int32_t diag, end;
        bool chained;
    };
    for (Case c : {Case{61, 180, true}, Case{61, 179, false}, Case{64, 182, true}, Case{64, 181, false}}) {
        ScanWorld w(scan_variant::two_sequences, 1000, 1000);
        w.HitAt(c.end, c.diag);
        w.HitAt(200, 62);
        EXPECT_EQ(w.f->chains_built, c.chained ? 1 : 0) << c.diag << " " << c.end;
    }
}

TEST(HitsChaining, CandidateRangeStopsAtTheWindowEnd) {
    // Diagonal 111 lies below the range (i_end .. i + L) of a hit at i = 100: a shift toward it
    // reads the range's end instead, so the recent hit there is not a neighbour.
    ScanWorld w(scan_variant::two_sequences, 1000, 1000);
    w.Hit(99, 0, 1000);   // stored diagonal 111
    w.Hit(100, 0, 1000);  // stored diagonal 112 = i_end
    EXPECT_EQ(w.f->chains_built, 0);
    EXPECT_EQ(w.Pos(111), 111);
    EXPECT_EQ(w.Pos(112), 112);
}

TEST(HitsChaining, StopRulesOfTheSelfScans) {
    struct Case {
        scan_variant v;
        int32_t tandem;
        std::vector<int32_t> places;
        int32_t examined;
    };
    const Case cases[] = {
        // Reverse: places j < len - i_end = 1000 - 112.
        {scan_variant::self_reverse, 16, {500, 887, 888, 900}, 2},
        // Forward: places j < i_end - T.
        {scan_variant::self_forward, 16, {20, 95, 96, 100}, 2},
        // -T 0 still leaves out the trivial diagonal (j = i_end).
        {scan_variant::self_forward, 0, {111, 112}, 1},
        // The two-sequence scan has no stop rule.
        {scan_variant::two_sequences, 16, {500, 887, 888, 900, 1000}, 5},
    };
    for (const Case& c : cases) {
        ScanWorld w(c.v, 1000, 1000);
        gv_tandem = c.tandem;
        w.f->scan_pos = 100;
        ProcessKeyHits(w.ctx, 100, 0, c.places.data(), c.places.data() + c.places.size(), w.f);
        EXPECT_EQ(w.f->single_hit, c.examined);
        for (std::size_t k = 0; k < c.places.size(); ++k) {
            const int64_t d = 112 - c.places[k] + w.ctx.off;
            EXPECT_EQ(w.Pos(d), static_cast<int32_t>(k) < c.examined ? 112 : -1) << c.places[k];
        }
    }
}

// ---------------------------------------------------------------------------------------------

// A 12-letter exact match at [100, 112) on the second sequence and [50, 62) on the first, in
// surroundings that never match (A against C): the single hit test scores 60.
struct SingleHitWorld : ScanWorld {
    SingleHitWorld() : ScanWorld(scan_variant::two_sequences, 200, 200) {
        gv_hit_criterion = 1;
        auto core = RandomCodes(12, 21);
        std::copy(core.begin(), core.end(), seq1.begin() + 50);
        std::copy(core.begin(), core.end(), seq2.begin() + 100);
    }
};

TEST(HitsSingleHit, ThresholdIsStrict) {
    for (int32_t threshold : {60, 59}) {
        SingleHitWorld w;
        w.f->score_threshold = threshold;
        w.Hit(100, 0, 62);
        const int64_t d = 112 - 62 + 200;
        EXPECT_EQ(w.f->single_hit_tests, 1);
        EXPECT_EQ(w.Pos(d), 112);
        if (threshold == 60) {
            EXPECT_TRUE(w.Chains().empty());
            EXPECT_EQ(w.Ptr(d), nullptr);
            EXPECT_EQ(w.f->single_hit_ext, 0);
        } else {
            auto chains = w.Chains();
            ASSERT_EQ(chains.size(), 1u);
            ExpectTuple(chains[0]->tuples, 112, 250, 12);
            EXPECT_EQ(w.Ptr(d), chains[0]->tuples);
            EXPECT_EQ(w.f->single_hit_ext, 1);
            EXPECT_EQ(w.f->chains_built, 1);
        }
    }
}

TEST(HitsSingleHit, SelfScansSkipTheTestAfterARecentLoneHit) {
    // In the self scans a lone hit on the diagonal ending at i - rho or later (but before
    // i_end - rho, so it is no neighbour) is taken as a lone hit again without a test.
    for (int32_t back : {0, 1}) {
        ScanWorld w(scan_variant::self_forward, 400, 400);
        gv_hit_criterion = 1;
        w.f->score_threshold = 1000000;
        w.HitAt(200 - 20 - back, 50);  // tested, fails
        EXPECT_EQ(w.f->single_hit_tests, 1);
        w.Hit(200, 0, 212 - 50);  // i = 200, i_end 212 on diagonal 50
        EXPECT_EQ(w.f->single_hit_tests, back == 0 ? 1 : 2);
        EXPECT_EQ(w.Pos(50), 212);
        EXPECT_TRUE(w.Chains().empty());
    }
}

// ---------------------------------------------------------------------------------------------

// Chains laid out by hand on the list of a feature, for the hand-over.
struct ListWorld : World {
    std::vector<uint8_t> seq = std::vector<uint8_t>(200, Code('A'));
    ListWorld() {
        gv_rho_delta = 10;
        gv_entropy = 2.8;
        f->diag_offset = 0;
        f->score_threshold = 1000000;  // every chain is freed by the alignment stage
        f->tl_head = f->tl_tail = CreateTupleList();
    }
    tuple_list* Add(std::vector<int32_t> ends) {
        tuple_list* tl = CreateTupleList("_tl_tmp");
        tuple** link = &tl->tuples;
        for (int32_t e : ends) {
            *link = CreateTuple(e, 0, 5);
            link = &(*link)->succ;
        }
        f->tl_tail->succ = tl;
        f->tl_tail = tl;
        return tl;
    }
    std::vector<tuple_list*> Chains() const {
        std::vector<tuple_list*> v;
        for (tuple_list* tl = f->tl_head->succ; tl; tl = tl->succ) v.push_back(tl);
        return v;
    }
    void Pass(int final_pass) { ProcessTupleLists(seq.data(), 200, seq.data(), 200, final_pass, f); }
};

TEST(HitsHandOver, ActiveAndNewestChainsWait) {
    ListWorld w;
    w.f->scan_pos = 100;  // limit 90
    tuple_list* a = w.Add({50});
    tuple_list* b = w.Add({60, 95});  // active: one tuple at or after the limit
    tuple_list* c = w.Add({89});
    tuple_list* d = w.Add({90});      // active at the bound
    tuple_list* e = w.Add({10});      // the newest waits for the final pass
    (void)a;
    (void)c;
    w.Pass(0);
    EXPECT_EQ(w.f->align_tested, 2);
    EXPECT_EQ(w.Chains(), (std::vector<tuple_list*>{b, d, e}));
    EXPECT_EQ(w.f->tl_tail, e);
    w.Pass(1);
    EXPECT_EQ(w.f->align_tested, 5);
    EXPECT_TRUE(w.Chains().empty());
    EXPECT_EQ(w.f->tl_tail, w.f->tl_head);
}

TEST(HitsHandOver, PassStopsAtTheFifthActiveChain) {
    for (int active : {4, 5}) {
        ListWorld w;
        w.f->scan_pos = 100;
        for (int k = 0; k < active; ++k) w.Add({95});
        tuple_list* idle = w.Add({20});
        w.Add({20});  // newest
        w.Pass(0);
        auto chains = w.Chains();
        EXPECT_EQ(w.f->align_tested, active == 4 ? 1 : 0);
        EXPECT_EQ(std::find(chains.begin(), chains.end(), idle) != chains.end(), active == 5);
    }
}

TEST(HitsHandOver, FreeTupleListMovesTailOnlyForTheTail) {
    ListWorld w;
    tuple_list* a = w.Add({10});
    tuple_list* b = w.Add({20});
    tuple_list* cur = a;
    tuple_list* tail = w.f->tl_tail;
    FreeTupleList(&cur, w.f->tl_head, &tail);
    EXPECT_EQ(cur, b);
    EXPECT_EQ(tail, b);
    EXPECT_EQ(w.f->tl_head->succ, b);
    FreeTupleList(&cur, w.f->tl_head, &tail);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(tail, w.f->tl_head);
    w.f->tl_tail = tail;
}

// A chain handed over in a periodic pass leaves per-diagonal pointers to its tuples behind. Here
// a tuple of an older, still active chain is extended on the same diagonal afterwards (its hit
// reached it through a neighbouring diagonal), so that diagonal's last hit is recent while its
// pointer names the handed-over tuple; the next hit there must not follow that pointer.
TEST(HitsHandOver, PointersToHandedOverTuplesAreCleared) {
    ScanWorld w(scan_variant::two_sequences, 20000, 20000);
    gv_rho = 3;
    gv_delta = 1;
    gv_rho_delta = 5;
    gv_motif_span[1] = 20;
    w.Restart();
    const int32_t off = 20000;
    w.f->score_threshold = 1000000;

    w.HitAt(16372, 101);  // lone
    w.HitAt(16373, 100);  // chain X = v (101), t (100)
    ASSERT_EQ(w.Chains().size(), 1u);
    tuple_list* X = w.Chains()[0];
    tuple* v = X->tuples;
    tuple* t = v->succ;
    ASSERT_NE(t, nullptr);
    w.HitAt(16374, 100);  // t grows to 16374
    w.HitAt(16377, 99);   // lone: diagonal 100 fails the first-sequence check
    w.HitAt(16378, 100);  // diagonal 100 too old: chain Y = w (99), u (100)
    ASSERT_EQ(w.Chains().size(), 2u);
    tuple_list* Y = w.Chains()[1];
    tuple* u = Y->tuples->succ;
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->diag, 100 + off);
    EXPECT_EQ(w.Ptr(100 + off), u);
    for (int32_t e = 16375; e <= 16393; e += 3) w.HitAt(e, 101);  // v grows to 16393
    EXPECT_EQ(v->end2, 16393);
    w.HitAt(16394, 100, 1);  // seed of span 20: reaches t through v's diagonal
    ExpectTuple(t, 16394, 100 + off, 33);
    EXPECT_EQ(w.Pos(100 + off), 16394);
    EXPECT_EQ(w.Ptr(100 + off), u);  // the pointer still names Y's tuple
    w.HitAt(16380, 500);
    w.HitAt(16381, 500);  // the newest chain Z
    ASSERT_EQ(w.Chains().size(), 3u);
    tuple_list* Z = w.Chains()[2];

    w.f->scan_pos = 16384;  // a periodic pass: limit 16379, X active, Y handed over
    ProcessTupleLists(w.seq1.data(), 20000, w.seq2.data(), 20000, 0, w.f, &w.ctx);
    EXPECT_EQ(w.f->align_tested, 1);
    EXPECT_EQ(w.Chains(), (std::vector<tuple_list*>{X, Z}));
    EXPECT_EQ(w.Ptr(99 + off), nullptr);
    EXPECT_EQ(w.Ptr(100 + off), nullptr);
    EXPECT_EQ(w.Ptr(101 + off), v);

    const int32_t built = w.f->chains_built;
    w.HitAt(16397, 100);  // recent hit on diagonal 100: a new chain from it, nothing freed touched
    auto chains = w.Chains();
    ASSERT_EQ(chains.size(), 3u);
    EXPECT_EQ(w.f->chains_built, built + 1);
    ExpectTuple(chains[2]->tuples, 16397, 100 + off, 15);
    ExpectTuple(t, 16394, 100 + off, 33);
}

// ---------------------------------------------------------------------------------------------

TEST(HitsDiagonalReset, ListedEntriesOrEverything) {
    ScanWorld w(scan_variant::two_sequences, 1000, 1000);
    w.HitAt(100, 40);
    w.HitAt(101, 41);  // a chain: a tuple pointer too
    w.HitAt(800, 700);
    w.f->scan_pos = 1000;
    ProcessTupleLists(w.seq1.data(), 1000, w.seq2.data(), 1000, 1, w.f, &w.ctx);
    EXPECT_EQ(w.ctx.nb_diag_used, 3);
    ResetDiagonals(w.ctx);
    EXPECT_EQ(w.ctx.nb_diag_used, 0);
    EXPECT_TRUE(std::all_of(w.ctx.last_tuple_pos_with_diag.begin(), w.ctx.last_tuple_pos_with_diag.end(),
                            [](int32_t e) { return e == -1; }));
    EXPECT_EQ(w.ctx.tuple_ids.size(), 0u);
    EXPECT_TRUE(std::all_of(w.ctx.tuple_bits.begin(), w.ctx.tuple_bits.end(), [](uint64_t b) { return b == 0; }));

    // Fill the list: lone hits on diagonals 3 apart, batches 30 letters apart.
    int32_t hits = 0;
    for (int32_t i = 0; hits < kMaxListedDiagonals + 10; i += 30)
        for (int32_t j = 12; j <= 1000 && hits < kMaxListedDiagonals + 10; j += 3, ++hits) w.Hit(i, 0, j);
    EXPECT_EQ(w.ctx.nb_diag_used, kMaxListedDiagonals);
    EXPECT_EQ(w.f->chains_built, 1);  // only the chain made above
    ResetDiagonals(w.ctx);
    EXPECT_TRUE(std::all_of(w.ctx.last_tuple_pos_with_diag.begin(), w.ctx.last_tuple_pos_with_diag.end(),
                            [](int32_t e) { return e == -1; }));
}

// ---------------------------------------------------------------------------------------------

TEST(HitsProgress, MarksInProportionAndBounded) {
    World w;
    struct Case {
        int32_t selected, reverse;
        int64_t position, length;
        int32_t dots;
    };
    const Case cases[] = {
        {1, 2, 50, 100, 20},   // 40 in all with both strands
        {1, 2, 100, 100, 40},
        {1, 2, 200, 100, 40},  // never more than the target
        {1, 0, 50, 100, 40},   // 80 for one strand
        {1, 1, 1, 100, 1},
        {1, 0, 2000000000, 2100000000, 77},  // 80 x 2e9 does not fit in 32 bits
        {1, 0, 0, 100, 0},
    };
    for (const Case& c : cases) {
        gv_selected_chunk = c.selected;
        gv_reverse = c.reverse;
        w.f->progress_dots = 0;
        testing::internal::CaptureStderr();
        ShowProgress(c.position, c.length, w.f);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(w.f->progress_dots, c.dots) << c.position;
        EXPECT_EQ(err, std::string(static_cast<std::size_t>(c.dots), '.'));
    }
    // With -S 0 the dots table gives the chunk's share.
    const int32_t dots[] = {7, 33};
    gp_dots = dots;
    gv_selected_chunk = 0;
    w.f->chunk1 = 1;
    w.f->progress_dots = 0;
    testing::internal::CaptureStderr();
    ShowProgress(10, 10, w.f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(33, '.'));
    gp_dots = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Whole scans with the real seeds, index and extensions.

struct FullScanWorld : World {
    FullScanWorld() {
        gv_rho = 60;
        gv_delta = 4;
        gv_rho_delta = 65;
        gv_entropy = 2.8;
        gv_selected_chunk = 1;
        gv_reverse = 2;
        initialise_deltashift();
        f->score_threshold = 300;
        f->chunk1 = 0;
        f->chunk2 = 0;
    }
};

TEST(HitsFullScan, SelfReverseFindsInvertedRepeatOnce) {
    FullScanWorld w;
    auto fwd = RandomCodes(3000, 101);
    for (int k = 0; k < 300; ++k) fwd[2000 + k] = static_cast<uint8_t>(3 - fwd[799 - k]);
    auto rev = ReverseComplement(fwd);
    w.f->seq = rev.data();
    w.f->seq_len = 3000;
    w.f->reverse = 1;
    testing::internal::CaptureStderr();
    ScanSelfReverse(rev.data(), fwd.data(), 3000, w.f);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(40, '.'));
    auto r = w.Records();
    ASSERT_EQ(r.size(), 1u);
    // rev[700 + k] is fwd[500 + k]: the one pair the scan examines.
    EXPECT_NEAR(r[0]->begin1, 700, 4);
    EXPECT_NEAR(r[0]->end1, 1000, 4);
    EXPECT_EQ(r[0]->begin2 - r[0]->begin1, -200);
    EXPECT_EQ(r[0]->end2 - r[0]->end1, -200);
    EXPECT_GE(r[0]->score, 1500);
    EXPECT_EQ(r[0]->reverse, 1);
    for (tuple* t = r[0]->tuples; t; t = t->succ) EXPECT_EQ(t->diag, -200);
    EXPECT_EQ(w.f->tl_head, nullptr);
    EXPECT_GE(w.f->single_hit, 250);
    EXPECT_GE(w.f->align_tested, 1);
}

TEST(HitsFullScan, SelfForwardFindsDistantTandemCopyOnce) {
    FullScanWorld w;
    auto seq = RandomCodes(3000, 202);
    std::copy(seq.begin() + 500, seq.begin() + 800, seq.begin() + 1500);
    w.f->seq = seq.data();
    w.f->seq_len = 3000;
    testing::internal::CaptureStderr();
    ScanSelfForward(seq.data(), 3000, w.f);
    testing::internal::GetCapturedStderr();
    auto r = w.Records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0]->begin1, 500, 4);
    EXPECT_NEAR(r[0]->end1, 800, 4);
    EXPECT_EQ(r[0]->begin2 - r[0]->begin1, 1000);
    EXPECT_EQ(r[0]->end2 - r[0]->end1, 1000);
    EXPECT_GE(r[0]->score, 1500);
    EXPECT_EQ(r[0]->chunk2, 0);
}

TEST(HitsFullScan, WindowsWithExcludedLettersGiveNoHit) {
    // A tandem copy in which every 12-letter window holds an N: no window has a key.
    FullScanWorld w;
    auto seq = RandomCodes(3000, 505);
    for (std::size_t p = 0; p < seq.size(); p += 11) seq[p] = Code('N');
    std::copy(seq.begin() + 500, seq.begin() + 800, seq.begin() + 1500);
    w.f->seq = seq.data();
    w.f->seq_len = 3000;
    testing::internal::CaptureStderr();
    ScanSelfForward(seq.data(), 3000, w.f);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.f->single_hit, 0);
    EXPECT_EQ(w.f->chains_built, 0);
    EXPECT_TRUE(w.Records().empty());
}

TEST(HitsFullScan, ChunkAgainstItselfAmongOthersFindsTrivialDiagonal) {
    FullScanWorld w;
    auto other = RandomCodes(700, 303);
    auto query = RandomCodes(1000, 404);
    std::vector<uint8_t> store(other);
    store.insert(store.end(), query.begin(), query.end());
    const int32_t sizes[] = {700, 1000};
    const int32_t starts[] = {0, 700};
    w.f->seq = store.data() + 700;
    w.f->seq_len = 1000;
    w.f->chunk1 = 1;
    testing::internal::CaptureStderr();
    ScanTwoSequences(store.data() + 700, 1000, store.data(), 1700, 2, sizes, starts, w.f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(40, '.'));
    auto r = w.Records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->chunk2, 1);
    EXPECT_EQ(r[0]->chunk1, 1);
    EXPECT_EQ(r[0]->begin1, 0);
    EXPECT_EQ(r[0]->begin2, 0);
    EXPECT_EQ(r[0]->end1, 1000);
    EXPECT_EQ(r[0]->end2, 1000);
    EXPECT_EQ(r[0]->score, 5000);
    EXPECT_EQ(w.f->chunk2, 2);
}

// The table of the entries that name a tuple, against a plain map, at the load where probe runs
// are long (a deletion must keep every later entry of its run reachable): neighbouring entries,
// entries far apart, the largest entries, growth past its starting size and a clear; a few
// entries changed over and over, so that most changes meet one of the same entry still held back.
// Every change is read back at once.
TEST(HitsEntryTuples, AgreesWithAMapThroughInsertsOverwritesAndErasures) {
    struct pattern {
        const char* what;
        uint64_t stride;  // entries k * stride, 0 <= k < span (or counted down from 2^32 - 1)
        uint64_t span;
    };
    const pattern patterns[] = {
        {"neighbours", 1, 3000},
        {"far apart", uint64_t{1} << 20, 4000},
        {"up to the largest entry", 4093, 1000},
        {"a few entries, changed again while held back", 1, 12},
    };
    for (const pattern& p : patterns) {
        entry_tuples table;
        table.reset();
        std::unordered_map<uint64_t, uint32_t> want;
        std::mt19937 rng(7);
        for (int op = 0; op < 40000; ++op) {
            const uint64_t k = rng() % p.span;
            const uint64_t entry = p.stride == 4093 ? 0xffffffffull - k * p.stride : k * p.stride;
            if (rng() % 3 == 0) {
                table.erase(entry);
                want.erase(entry);
            } else {
                const uint32_t id = 1 + rng() % 1000000;
                table.put(entry, id);
                want[entry] = id;
            }
            auto it = want.find(entry);
            ASSERT_EQ(table.find(entry), it == want.end() ? 0u : it->second) << p.what << " op " << op;
        }
        EXPECT_EQ(table.size(), want.size()) << p.what;
        for (uint64_t k = 0; k < p.span; ++k) {
            const uint64_t entry = p.stride == 4093 ? 0xffffffffull - k * p.stride : k * p.stride;
            auto it = want.find(entry);
            EXPECT_EQ(table.find(entry), it == want.end() ? 0u : it->second) << p.what << " entry " << entry;
        }
        std::size_t listed = 0;
        table.for_each([&](uint64_t entry) {
            ++listed;
            EXPECT_EQ(want.count(entry), 1u) << p.what;
        });
        EXPECT_EQ(listed, want.size()) << p.what;
        table.clear();
        EXPECT_EQ(table.size(), 0u);
        for (const auto& [entry, id] : want) EXPECT_EQ(table.find(entry), 0u) << p.what;
    }
}

}  // namespace

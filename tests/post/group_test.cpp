// Grouping of neighbouring alignments: the window schedule, the producer search, the sweep, the
// splice of anchor chains, and whole runs on dense generated lists and on scanned sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "driver/driver.h"
#include "hits/hits.h"
#include "post/post_internal.h"
#include "seeds/seeds.h"

namespace {

// An anchor given by its start on both sequences and its length.
struct Anchor {
    // The ranges are half-open: {90, 90, 110} covers letters 90 up to, but not including, 200 on
    // both sequences. Every expectation about gaps and overlaps uses these ends.
    int32_t begin1, begin2, size;
};

// Stores each anchor as end on the second sequence, diagonal (begin2 - begin1) and size. {105,
// 120, 50} becomes end2 170, diagonal 15, size 50. An empty vector gives a null chain.
tuple* make_chain(const std::vector<Anchor>& anchors) {
    tuple* head = nullptr;
    // The link always points at the pointer to fill next, first the head and then the succ of the
    // newest tuple, so the first anchor needs no special case and order is kept.
    tuple** link = &head;
    for (const Anchor& a : anchors) {
        *link = CreateTuple(a.begin2 + a.size, a.begin2 - a.begin1, a.size);
        link = &(*link)->succ;
    }
    return head;
}

// Undoes make_chain: begin2 is end2 - size, and taking off the diagonal as well gives begin1. With
// end2 170, diagonal 15 and size 50 that is 170 - 15 - 50 = 105 and 170 - 50 = 120. A null chain
// gives an empty vector, which is how absorbed records show up.
std::vector<Anchor> anchors_of(const tuple* t) {
    std::vector<Anchor> v;
    for (; t; t = t->succ) v.push_back({t->end2 - t->diag - t->size, t->end2 - t->size, t->size});
    return v;
}

std::string text(const std::vector<Anchor>& v) {
    std::ostringstream s;
    for (const Anchor& a : v) s << "(" << a.begin1 << "," << a.begin2 << "," << a.size << ")";
    return s.str();
}

std::string text(const MA* m) {
    std::ostringstream s;
    s << m->begin1 << "," << m->begin2 << "-" << m->end1 << "," << m->end2 << " s" << m->score << " c" << m->chunk2
      << " " << text(anchors_of(m->tuples));
    return s.str();
}

// Owns one feature together with its list of records, and fixes the scores that the link values in
// the tests are worked out from. The settings are globals, so each world starts by resetting them.
struct GroupWorld {
    std::unique_ptr<feature> f = std::make_unique<feature>();
    // Because the constructor resets the globals, a test that wants other windows, scores or
    // lengths has to set them after building its world; values set earlier would be lost.
    GroupWorld() {
        ResetSettings();
        gv_gap_open = -16;
        gv_gap_extend = -4;
        gv_max_cost = 5;
        gv_delta = 0;
        gv_length2 = 100000;
    }
    // The tree is cleared while the records its entries refer to still exist, and the list is
    // freed after it. Tests that stop halfway through a sweep rely on this to leave nothing
    // behind.
    ~GroupWorld() {
        clear_tree(f.get());
        free_MA_list(f->ma_head);
    }
    // Appends a record spanning its anchors.
    MA* add(const std::vector<Anchor>& anchors, int32_t score, int32_t chunk2 = 0) {
        MA* m = checked_new<MA>("ma", "test");
        // The chain must hold at least one anchor, since the begin is taken from the first and the
        // end from the last. Nothing checks that the anchors between them are in order.
        m->tuples = make_chain(anchors);
        m->begin1 = anchors.front().begin1;
        m->begin2 = anchors.front().begin2;
        m->end1 = anchors.back().begin1 + anchors.back().size;
        m->end2 = anchors.back().begin2 + anchors.back().size;
        m->score = score;
        m->chunk2 = chunk2;
        // The tail is kept up to date so that records stay in the order of the calls. That order
        // is what the sweep sees, and some tests deliberately add a record that starts before its
        // predecessor.
        if (f->ma_tail)
            f->ma_tail->succ = m;
        else
            f->ma_head = m;
        f->ma_tail = m;
        return m;
    }
    // Returns text rather than pointers, so a snapshot taken before grouping can still be compared
    // after records have been merged or freed.
    std::vector<std::string> list() const {
        std::vector<std::string> v;
        for (const MA* m = f->ma_head; m; m = m->succ) v.push_back(text(m));
        return v;
    }
    // One pass with window W over the run at the head.
    void pass(int32_t W) {
        // Runs a single pass without the schedule, so a test can pin down one window and does not
        // have to account for later, wider passes joining more records.
        f->window = W;
        main_regroup(f->ma_head, f.get());
    }
};

void set_windows(int32_t min, int32_t max, double coef) {
    gv_window_min = min;
    gv_window_max = max;
    gv_window_coef = coef;
}

// ---------------------------------------------------------------------------------------------
// The step as a whole.

TEST(Grouping, DisabledOrEmptyScheduleLeavesTheList) {
    // A coefficient of 1 or less cannot make the window grow, and a minimum above the maximum
    // leaves no window to run. In each case the counters must stay at 0, which shows that no pass
    // was started at all, not just that nothing was joined.
    struct Case {
        int32_t min, max;
        double coef;
    };
    const Case cases[] = {{64, 65536, 0.0}, {64, 65536, 1.0}, {64, 65536, 0.5}, {100, 50, 16.0}};
    for (const Case& c : cases) {
        GroupWorld w;
        set_windows(c.min, c.max, c.coef);
        w.add({{0, 0, 100}}, 400);
        // The gap is 10 on both sequences, and the next test joins this very pair, so an unchanged
        // list here can only come from the schedule.
        w.add({{110, 110, 100}}, 400);  // would be absorbed by the first
        const auto before = w.list();
        group_alignments(w.f.get());
        EXPECT_EQ(w.list(), before) << c.min << "," << c.max << " " << c.coef;
        EXPECT_EQ(w.f->ma_tail->succ, nullptr);
        EXPECT_EQ(w.f->grouping_tests, 0);
        EXPECT_EQ(w.f->align_postpros, 0);
        EXPECT_EQ(w.f->align_linked, 0);
    }
}

TEST(Grouping, NeighboursOnOneDiagonalBecomeOne) {
    // The default windows are left in place, so the pair is joined in the first pass and the two
    // wider passes run over the single merged record.
    GroupWorld w;
    w.add({{0, 0, 100}}, 400);
    w.add({{110, 110, 100}}, 400);
    group_alignments(w.f.get());
    // Link value: -16 + 400 + 400 - 4 x |10 - 10| - |min(10, 10) x 5| = 734.
    EXPECT_EQ(w.list(), (std::vector<std::string>{"0,0-210,210 s734 c0 (0,0,100)(110,110,100)"}));
    EXPECT_EQ(w.f->ma_tail, w.f->ma_head);
    EXPECT_EQ(w.f->align_linked, 1);
    // Pass 64: 1 test for the first, 2 for the second, 1 for the merged record; then one per pass.
    EXPECT_EQ(w.f->grouping_tests, 6);
    // Counts records handled: the two originals and the merged record sit in the 64 pass as far as
    // tests go, but the total of 4 is two records in the first pass and one in each of the two
    // later passes.
    EXPECT_EQ(w.f->align_postpros, 4);
    EXPECT_EQ(w.f->window, 16401);
}

TEST(Grouping, OverlappingAnchorIsShortenedFromItsStart) {
    GroupWorld w;
    w.add({{0, 0, 100}}, 400);
    // Starts 10 letters before the first record ends. The join takes those 10 off the front, so
    // the anchor goes from (90, 90, 110) to (100, 100, 100), while its end stays at 200.
    w.add({{90, 90, 110}}, 440);
    group_alignments(w.f.get());
    // -16 + 400 + 440 - 0 - |(-10) x 5| = 774.
    EXPECT_EQ(w.list(), (std::vector<std::string>{"0,0-200,200 s774 c0 (0,0,100)(100,100,100)"}));
}

TEST(Grouping, WindowScheduleGrowsByTheCoefficient) {
    // A spacer on a far diagonal starts k letters after the first record ends: it pushes the first
    // record out of a window smaller than k before its neighbour arrives.
    struct Case {
        int32_t min, max;
        double coef;
        int32_t k;
        bool linked;
        int32_t last_window;
    };
    // Each next window is the last one times the coefficient plus one: 64 x 16 + 1 = 1025, then
    // 1025 x 16 + 1 = 16401. With 2.5 it goes 10, 26, 66, 166, so a maximum of 165 stops at 66 and
    // 166 allows one more pass. The limits are tested from both sides: a spacer at exactly the
    // window's distance keeps the first record, one letter more pushes it out.
    const Case cases[] = {
        {64, 64, 16.0, 64, true, 64},          {64, 64, 16.0, 65, false, 64},
        {64, 1024, 16.0, 1000, false, 64},     {64, 1025, 16.0, 1000, true, 1025},
        {64, 1025, 16.0, 1026, false, 1025},   {64, 16400, 16.0, 5000, false, 1025},
        {64, 16401, 16.0, 16401, true, 16401}, {64, 65536, 16.0, 16401, true, 16401},
        {64, 65536, 16.0, 16402, false, 16401}, {10, 165, 2.5, 100, false, 66},
        {10, 166, 2.5, 166, true, 166},
    };
    for (const Case& c : cases) {
        GroupWorld w;
        set_windows(c.min, c.max, c.coef);
        w.add({{0, 0, 100}}, 400);
        // Starts at 100 + k on the second sequence, k letters past the first record's end, and so
        // far off on the first sequence that it cannot join either neighbour. If the pair is
        // joined two records remain, otherwise all three.
        w.add({{50000, 100 + c.k, 100}}, 400);
        w.add({{110, 110, 100}}, 400);
        group_alignments(w.f.get());
        EXPECT_EQ(w.list().size(), c.linked ? 2u : 3u) << c.max << " k " << c.k;
        EXPECT_EQ(w.f->window, c.last_window) << c.max << " k " << c.k;
    }
}

TEST(Grouping, DefaultScheduleIs64Then1025Then16401) {
    GroupWorld w;
    w.add({{0, 0, 100}}, 400);
    group_alignments(w.f.get());
    EXPECT_EQ(w.f->align_postpros, 3);  // three passes over one record
    EXPECT_EQ(w.f->window, 16401);
}

// When the first record leaves, its best customer is the third one at 694, which ranks the second
// record higher at 1134. The first then gives up for this pass: it does not fall back on the
// fourth record, although that link of 464 would beat both scores.
TEST(Grouping, LeavingEntryWithdrawsWhenItsBestCustomerPrefersAnother) {
    GroupWorld w;
    MA* p1 = w.add({{0, 0, 100}}, 400);
    w.add({{10, 0, 100}}, 800);
    w.add({{120, 110, 100}}, 400);  // ranks the second first (1134), the first next (694)
    // The second record is no producer for this one: gaps of -10 and 30 give -16 + 1000 - 160 - 50
    // = 774, below its own score of 800.
    MA* c2 = w.add({{100, 130, 50}}, 200);  // ranks only the first (464)
    testing::internal::CaptureStderr();
    w.pass(64);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(w.list(), (std::vector<std::string>{
                            "0,0-100,100 s400 c0 (0,0,100)",
                            "10,0-220,210 s1134 c0 (10,0,100)(120,110,100)",
                            "100,130-150,180 s200 c0 (100,130,50)",
                        }));
    EXPECT_EQ(w.f->ma_head, p1);
    EXPECT_EQ(w.f->ma_tail, c2);
    EXPECT_EQ(w.f->align_linked, 1);
}

// Unlike a customer that prefers another producer, a customer that no longer exists does not end
// the attempt: its place in the table is dropped and the next best is tried.
TEST(Grouping, FreedFirstCustomerIsDroppedAndTheNextOneTried) {
    // The first customer leaves the window before its producer (it ends earlier on the second
    // sequence) and is freed; the producer still names it first when it leaves.
    GroupWorld w;
    w.add({{0, 0, 1000}}, 5000);
    // Ends at 950 on the second sequence, before the producer's 1000. The value comes from gaps 0
    // and -100: -16 + 6300 - 4 x 100 - 100 x 5 = 5384.
    w.add({{1000, 900, 50}}, 1300);  // value 5384
    // Gaps 10 and 30 give -16 + 5400 - 4 x 20 - 10 x 5 = 5254, which becomes the merged score once
    // the better customer is gone.
    w.add({{1010, 1030, 90}}, 400);  // value 5254
    testing::internal::CaptureStderr();
    w.pass(64);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(w.list(), (std::vector<std::string>{
                            "0,0-1100,1120 s5254 c0 (0,0,1000)(1010,1030,90)",
                            "1000,900-1050,950 s1300 c0 (1000,900,50)",
                        }));
}

TEST(Grouping, RecordEndingAtTheSequenceEndNeverLeavesInThePass) {
    // Both records end at 1000. With length2 at 1000 that is the end of the sequence and neither
    // gets to link; with 1001 the same records are one letter short of it and are joined.
    for (int32_t length2 : {1000, 1001}) {
        GroupWorld w;
        gv_length2 = length2;
        w.add({{0, 900, 100}}, 400);
        w.add({{110, 990, 10}}, 400);
        w.pass(64);
        if (length2 == 1000) {
            EXPECT_EQ(w.list(), (std::vector<std::string>{"0,900-100,1000 s400 c0 (0,900,100)",
                                                          "110,990-120,1000 s400 c0 (110,990,10)"}));
        } else {
            // -16 + 800 - 4 x 20 - |(-10) x 5| = 654; the anchor shrinks to nothing on the second
            // sequence.
            EXPECT_EQ(w.list(), (std::vector<std::string>{"0,900-120,1000 s654 c0 (0,900,100)(120,1000,0)"}));
        }
        // Even entries that did not leave during the sweep must be gone from the queue and the
        // tree when the pass returns, because the next pass starts from empty structures.
        EXPECT_EQ(w.f->window_queue_head, nullptr);
        EXPECT_EQ(w.f->diag_tree.root, nullptr);
    }
    // Such a record can still be absorbed.
    GroupWorld w;
    gv_length2 = 1000;
    w.add({{0, 400, 100}}, 400);
    // Only the absorbed record touches the end here. Its producer ends at 500 and leaves normally,
    // taking it in with -16 + 2400 - 50 = 2334.
    w.add({{110, 510, 490}}, 2000);
    w.pass(64);
    EXPECT_EQ(w.list(), (std::vector<std::string>{"0,400-600,1000 s2334 c0 (0,400,100)(110,510,490)"}));
}

// Both absorbed records come before the first kept record of their run, so there is no predecessor
// to unlink them from. Each costs one warning, and the start of the run has to move to the third
// record.
TEST(Grouping, AbsorbedFirstRecordsOfARunAreWarnedAndUnlinked) {
    // The first record absorbs the second, then the merged record is absorbed by the third.
    auto build = [](GroupWorld& w, int32_t chunk2) {
        w.add({{1000, 1000, 100}}, 400, chunk2);
        w.add({{1110, 1110, 100}}, 400, chunk2);
        // Starts before the records already added and ends at 1110, so it is still in the window
        // when the first leaves. It then takes in the merged record of score 734 with an overlap
        // of 110: -16 + 1000 + 734 - 550 = 1168. The anchor at 1000 lies wholly inside its own and
        // disappears from the chain.
        w.add({{800, 800, 310}}, 1000, chunk2);
        // A window of 64 puts the limit at 1170 - 64 = 1106, between the first record's end at
        // 1100 and the third's at 1110. That fixes the order of the two merges.
        w.add({{6170, 1170, 100}}, 400, chunk2);  // far diagonal; pushes the first out at 1106
    };
    const std::string merged = "800,800-1210,1210 s1168 c1 (800,800,310)(1110,1110,100)";
    const std::string far = "6170,1170-6270,1270 s400 c1 (6170,1170,100)";
    const std::string warning = "* Warning : \"main_regroup() : prev_MA undefined\" \n";
    {
        GroupWorld w;
        build(w, 1);
        testing::internal::CaptureStderr();
        w.pass(64);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + warning);
        EXPECT_EQ(w.list(), (std::vector<std::string>{merged, far}));
        EXPECT_EQ(w.f->align_linked, 2);
    }
    // A maximum of 64 gives one pass, 65536 gives three. The warnings stay at two in both cases,
    // since later passes no longer meet the absorbed records.
    for (int32_t max : {64, 65536}) {
        // Between two other runs, and with later passes starting from the first kept record.
        GroupWorld w;
        set_windows(64, max, 16.0);
        // The runs before and after differ only in chunk2. Both of these small records must
        // survive unchanged, so the new head of the middle run has to be hooked onto the run
        // before it and must still lead to the one after.
        w.add({{0, 0, 10}}, 50, 0);
        build(w, 1);
        MA* y = w.add({{0, 0, 10}}, 50, 2);
        testing::internal::CaptureStderr();
        group_alignments(w.f.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + warning);
        EXPECT_EQ(w.list(), (std::vector<std::string>{"0,0-10,10 s50 c0 (0,0,10)", merged, far,
                                                      "0,0-10,10 s50 c2 (0,0,10)"}));
        EXPECT_EQ(w.f->ma_tail, y);
    }
}

// With an extension cost of 0 the distance between diagonals costs nothing and cannot limit the
// search: -16 + 950 - 10 x 5 = 884. The gap on the second sequence is 10010, far beyond the window
// of 64, so the link also needs the newcomer's search to come before the window moves on.
TEST(Grouping, ZeroGapExtensionSearchesEveryDiagonal) {
    for (int32_t extend : {-4, 0}) {
        GroupWorld w;
        gv_gap_extend = extend;
        w.add({{0, 0, 90}}, 450);
        w.add({{100, 10100, 100}}, 500);  // 10000 diagonals away
        w.pass(64);
        if (extend == 0) {
            EXPECT_EQ(w.list(), (std::vector<std::string>{"0,0-200,10200 s884 c0 (0,0,90)(100,10100,100)"}));
        } else {
            EXPECT_EQ(w.list().size(), 2u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The producer search.

struct SearchWorld : GroupWorld {
    // Enters a record by hand the way these tests need it, once in the queue and once in the tree.
    // The two hold separate entries, and the returned one is the tree's, which is what
    // search_producers takes and what the tables refer to.
    list_MA* enter(MA* m) {
        queue_push_and_sort_MA(&f->window_queue_head, &f->window_queue_tail, m);
        return tree_insert_MA(&f->diag_tree, m);
    }
};

// Keys are end1 - end2 of the producers, and the search goes to the nearest remaining key on
// either side. The bound comes from the scores: 16 / 4 = 4 for the opening, 400 / 4 = 100 for the
// newcomer's score, plus one.
TEST(GroupingSearch, NodesVisitedOutwardWithinTheKeyBound) {
    // Newcomer on diagonal a = 0 with score 400: d = 4 + 100 + 1 = 105.
    struct Case {
        int32_t x2_end1, x2_end2, x2_score;  // the producer above the newcomer's diagonal
        bool x2_first;
    };
    // Both producers are worth 764 in each case, so their order in the table shows only which was
    // visited first. For key +5: -16 + 800 - 4 x 5 = 764; for key +3 the score is lowered by 8 to
    // make up for the cheaper gap: -16 + 792 - 4 x 3 = 764.
    const Case cases[] = {
        {100, 95, 400, false},  // keys -5 and +5: a tie goes to the lower side
        {100, 97, 392, true},   // key +3 is nearer; equal link values 764
    };
    for (const Case& c : cases) {
        SearchWorld w;
        std::vector<list_MA*> x;
        x.push_back(w.enter(w.add({{45, 50, 50}}, 400)));  // ends (95, 100), key -5
        x.push_back(w.enter(w.add({{c.x2_end1 - 50, c.x2_end2 - 50, 50}}, c.x2_score)));
        w.enter(w.add({{250, 0, 50}}, 400));  // key 250: beyond a + d
        w.enter(w.add({{0, 105, 50}}, 10));   // key -105: visited, too weak to link
        w.enter(w.add({{0, 106, 50}}, 400));  // key -106: below a - d
        list_MA* n = w.enter(w.add({{100, 100, 50}}, 400));
        // Clears the count so that the expected 4 covers this one search. The nodes at 250 and
        // -106 must not add to it, the one at -105 must.
        w.f->grouping_tests = 0;
        search_producers(n, w.f.get());
        EXPECT_EQ(w.f->grouping_tests, 4);  // its own node, -5, the upper one, -105
        ASSERT_EQ(n->producer->count, 2);
        EXPECT_EQ(n->producer->value[0], 764);
        EXPECT_EQ(n->producer->value[1], 764);
        EXPECT_EQ(n->producer->entry[0], c.x2_first ? x[1] : x[0]);
        // A link is entered on both sides: the newcomer lists its producers, and each producer
        // lists the newcomer as customer. The node at -105 was visited but is in neither table.
        for (list_MA* p : x) {
            ASSERT_EQ(p->customer->count, 1);
            EXPECT_EQ(p->customer->entry[0], n);
        }
    }
}

// One producer and one newcomer, with large scores wherever a distance test is meant to decide. In
// the failing anchor case the link value would be -16 + 200000 - 400 x 5 = 197984, well above both
// scores, so only that test can refuse it.
TEST(GroupingSearch, SkipTestsAndLinkThreshold) {
    struct Case {
        const char* what;
        Anchor producer;
        int32_t producer_score;
        Anchor newcomer;
        int32_t newcomer_score;
        int32_t delta;
        bool linked;
    };
    const Case cases[] = {
        {"close", {0, 0, 100}, 400, {110, 110, 100}, 400, 0, true},
        // 131072 / h with h = 2 x delta + 1 = 9 is 14563: |g| + 1 may reach it, not pass it. The
        // newcomer overlaps the producer on the first sequence so that the anchor test passes.
        {"gap beyond bound", {0, 0, 100}, 100000, {95, 14663, 100}, 100000, 4, false},
        {"gap at bound", {0, 0, 100}, 100000, {95, 14662, 100}, 100000, 4, true},
        // Anchor gaps 300 and 100: (200 + 1) x 100 = 20100 passes; 900 and 400: (500 + 1) x 400 fails.
        {"anchor test passes", {0, 0, 100}, 100000, {400, 200, 100}, 100000, 0, true},
        {"anchor test fails", {0, 0, 100}, 100000, {1000, 500, 100}, 100000, 0, false},
        // Link value must exceed both scores: -16 + 20 + 400 - 0 - 50 = 354 < 400.
        {"too weak", {0, 0, 100}, 20, {110, 110, 100}, 400, 0, false},
    };
    for (const Case& c : cases) {
        SearchWorld w;
        gv_delta = c.delta;
        // Without this the diagonal bound would hide the far newcomers, and the tests under study
        // would never be reached.
        gv_gap_extend = 0;  // every diagonal is searched
        list_MA* p = w.enter(w.add({c.producer}, c.producer_score));
        list_MA* n = w.enter(w.add({c.newcomer}, c.newcomer_score));
        search_producers(n, w.f.get());
        EXPECT_EQ(n->producer->count, c.linked ? 1 : 0) << c.what;
        EXPECT_EQ(p->customer->count, c.linked ? 1 : 0) << c.what;
    }
}

// Builds states that a normal sweep does not produce and checks that they are reported, not
// followed.
TEST(GroupingSearch, WindowDeleterReportsInconsistentEntries) {
    {
        // A queue entry without a tree entry is skipped.
        SearchWorld w;
        // The record goes into the queue only. Its end at 100 is behind position 1000, so the
        // deleter takes it out, fails to find it in the tree, and must still empty the queue. Both
        // the tree's warning and the deleter's own are expected, in that order.
        MA* m = w.add({{0, 0, 100}}, 400);
        queue_push_and_sort_MA(&w.f->window_queue_head, &w.f->window_queue_tail, m);
        testing::internal::CaptureStderr();
        window_deleter(1000, w.f.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "* Warning : \"tree_q_delete() searched element not found : data empty\" \n"
                  "* Warning : \"window_deleter : missing list_MA_left in T \" \n");
        EXPECT_EQ(w.f->window_queue_head, nullptr);
    }
    {
        // A queue entry that carries tables is reported once for each table when it is linked.
        SearchWorld w;
        list_MA* p = w.enter(w.add({{0, 0, 100}}, 400));
        search_producers(p, w.f.get());
        MA* c = w.add({{110, 110, 100}}, 400);
        list_MA* n = w.enter(c);
        search_producers(n, w.f.get());
        // The newcomer ends last and so sits at the tail of the queue. Planting tables on this
        // queue entry, and not on the tree's, is what triggers the reports.
        list_MA* q = w.f->window_queue_tail;
        ASSERT_EQ(q->ma, c);
        q->customer = new_table_MA("t", "test");
        q->producer = new_table_MA("t", "test");
        testing::internal::CaptureStderr();
        // At position 150 the first record, ending at 100, leaves and takes in its customer, which
        // ends at 210. Both planted tables give the same text, so the line is expected twice.
        window_deleter(150, w.f.get());
        const std::string line = "* Warning : \"window_deleter : list_MA_pac->customer is not empty\" \n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
        EXPECT_EQ(w.f->align_linked, 1);
        // The absorbed record is still there but has handed over its anchors; an empty chain is
        // its mark until a full pass unlinks it.
        EXPECT_EQ(c->tuples, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Splicing two anchor chains.

TEST(GroupingSplice, ChainsJoinAtTheClosestPair) {
    struct Case {
        const char* what;
        std::vector<Anchor> p, c;
        bool spliced;
        std::vector<Anchor> joined;
    };
    const Case cases[] = {
        {"apart on one diagonal", {{0, 0, 100}}, {{110, 110, 100}}, true, {{0, 0, 100}, {110, 110, 100}}},
        {"overlap", {{0, 0, 100}}, {{90, 90, 110}}, true, {{0, 0, 100}, {100, 100, 100}}},
        {"two diagonals", {{0, 0, 100}}, {{105, 120, 50}}, true, {{0, 0, 100}, {105, 120, 50}}},
        {"later pair closer",
         {{0, 0, 50}, {60, 60, 40}, {300, 300, 10}},
         {{80, 80, 15}, {110, 110, 90}},
         true,
         {{0, 0, 50}, {60, 60, 40}, {110, 110, 90}}},
        {"later overlapping pair replaces an earlier one",
         {{0, 0, 50}, {60, 60, 40}},
         {{40, 40, 30}, {95, 95, 50}},
         true,
         {{0, 0, 50}, {60, 60, 40}, {100, 100, 45}}},
        {"equal products keep the earlier pair",
         {{0, 0, 10}, {100, 100, 10}},
         {{20, 20, 10}, {120, 120, 10}},
         true,
         {{0, 0, 10}, {20, 20, 10}, {120, 120, 10}}},
        {"start moves along the producer",
         {{0, 0, 10}, {20, 20, 10}, {200, 200, 10}},
         {{40, 40, 10}},
         true,
         {{0, 0, 10}, {20, 20, 10}, {40, 40, 10}}},
        {"customer starts first",
         {{0, 0, 100}},
         {{50, 50, 40}, {95, 95, 55}, {160, 160, 40}},
         true,
         {{0, 0, 100}, {100, 100, 50}, {160, 160, 40}}},
        {"customer ends inside the producer's first anchor", {{0, 0, 100}}, {{10, 10, 10}}, false, {}},
        {"too far apart: 990 x 990", {{0, 0, 10}}, {{1000, 1000, 10}}, false, {}},
        {"just close enough: 723 x 723 = 522729", {{0, 0, 10}}, {{733, 733, 10}}, true, {{0, 0, 10}, {733, 733, 10}}},
        // 50000 x 50000 wraps to a negative 32-bit product.
        {"wrapped product", {{0, 0, 10}}, {{50010, 50010, 10}}, true, {{0, 0, 10}, {50010, 50010, 10}}},
    };
    for (const Case& c : cases) {
        GroupWorld w;
        MA* p = w.add(c.p, 100);
        MA* q = w.add(c.c, 100);
        // On success the customer's anchors move to the producer and the customer is left empty,
        // so no tuple has two owners. On failure both chains must be exactly as they were, which
        // the else branch checks.
        const bool spliced = splice_chains(p, q);
        EXPECT_EQ(spliced, c.spliced) << c.what;
        if (spliced) {
            EXPECT_EQ(text(anchors_of(p->tuples)), text(c.joined)) << c.what;
            EXPECT_EQ(q->tuples, nullptr) << c.what;
        } else {
            EXPECT_EQ(text(anchors_of(p->tuples)), text(c.p)) << c.what;
            EXPECT_EQ(text(anchors_of(q->tuples)), text(c.c)) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Dense generated lists: many short homologies on nearby diagonals, separated by short stretches,
// overlapping and competing. Every window setting must leave a well-formed list (run under the
// sanitizers to prove that no freed entry or tuple is ever reached and nothing leaks).

struct Generated {
    std::vector<std::vector<Anchor>> chains;
    std::vector<int32_t> scores, chunk2;
};

Generated generate(uint32_t seed, int32_t length2) {
    std::mt19937 rng(seed);
    // Both bounds are included: uniform(-2, 2) takes the remainder by 5 and adds it to -2. The
    // standard fixes the output of mt19937 but not that of its distributions, so this gives the
    // same lists on every library.
    auto uniform = [&](int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    Generated g;
    for (int32_t chunk = 0; chunk < 3; ++chunk) {
        struct Item {
            int32_t order;
            std::vector<Anchor> chain;
            int32_t score;
        };
        std::vector<Item> items;
        for (int track = 0; track < 30; ++track) {
            int32_t x1 = uniform(300, 20000);
            int32_t x2 = uniform(100, length2 / 2);
            // The limit leaves room for the longest segment, 3 x (60 + 3) = 189 letters.
            // Everything made in this loop therefore ends before length2, and only the record
            // added after the tracks ends exactly there.
            for (int seg = 0; seg < 25 && x2 < length2 - 400; ++seg) {
                std::vector<Anchor> chain;
                const int pieces = uniform(1, 3);
                int32_t a1 = x1, a2 = x2, total = 0;
                for (int k = 0; k < pieces; ++k) {
                    const int32_t size = uniform(8, 60);
                    chain.push_back({a1, a2, size});
                    total += size;
                    // The steps on the two sequences are drawn separately, so a chain can drift by
                    // up to 3 diagonals between anchors. They are never negative, so the input has
                    // no overlapping anchors within a chain.
                    a1 += size + uniform(0, 3);
                    a2 += size + uniform(0, 3);
                }
                // Three to five points per letter: a total of 100 scores between 300 and 500.
                const int32_t score = 3 * total + uniform(0, 2 * total);
                // The order key is the start on the second sequence shifted by up to 40 either
                // way, so records reach the sweep slightly out of order.
                items.push_back({x2 + uniform(-40, 40), chain, score});
                if (uniform(0, 5) == 0) {
                    // A competitor one or two diagonals away.
                    std::vector<Anchor> twin = chain;
                    // The shift may be 0, which gives a second record with the same anchors and
                    // tests exact duplicates as well.
                    const int32_t shift = uniform(-2, 2);
                    for (Anchor& a : twin) a.begin1 += shift;
                    items.push_back({x2 + uniform(-40, 40), twin, score + uniform(-20, 20)});
                }
                if (uniform(0, 3) == 0) {
                    // A strong fragment just after the end on the first sequence but well before it
                    // on the second: it leaves the window before the record it could extend.
                    const int32_t size = uniform(10, 40);
                    items.push_back({a2 - 80, {{a1 + uniform(0, 5), a2 - uniform(20, 120), size}}, uniform(700, 1500)});
                }
                // The next homology starts after a short stretch, possibly overlapping.
                x1 = a1 + uniform(-15, 40);
                x2 = a2 + uniform(-15, 40);
            }
        }
        // One record ending at the very end of the second sequence.
        items.push_back({length2, {{5000, length2 - 50, 50}}, 200});
        // Stable, so records with equal keys keep the order in which they were made and the list
        // does not depend on the library's sort.
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.order < b.order; });
        for (const Item& it : items) {
            g.chains.push_back(it.chain);
            g.scores.push_back(it.score);
            g.chunk2.push_back(chunk);
        }
    }
    return g;
}

// Returns an empty string for a well-formed list, otherwise the first fault with the record
// concerned. The count is set only on success, so the caller has to check the text first.
std::string check_list(const GroupWorld& w, const Generated& g, std::size_t* count) {
    std::set<std::tuple<int32_t, int32_t, int32_t>> begins;
    for (std::size_t i = 0; i < g.chains.size(); ++i)
        begins.insert({g.chunk2[i], g.chains[i].front().begin1, g.chains[i].front().begin2});
    std::size_t n = 0;
    const MA* last = nullptr;
    int32_t chunk = 0;
    for (const MA* m = w.f->ma_head; m; m = m->succ) {
        ++n;
        last = m;
        if (m->chunk2 < chunk) return "runs out of order";
        chunk = m->chunk2;
        // A merged record keeps the start of its producer, so each surviving start must belong to
        // some generated record of the same run. A start found only in another run counts as
        // unknown.
        if (!begins.count({m->chunk2, m->begin1, m->begin2})) return "unknown start " + text(m);
        const auto a = anchors_of(m->tuples);
        if (a.empty()) return "no anchors " + text(m);
        if (a.front().begin1 != m->begin1 || a.front().begin2 != m->begin2) return "first anchor " + text(m);
        if (a.back().begin1 + a.back().size != m->end1 || a.back().begin2 + a.back().size != m->end2)
            return "last anchor " + text(m);
        for (std::size_t k = 0; k < a.size(); ++k) {
            // Size 0 is allowed, since trimming an overlap can use up a whole anchor, as in the
            // test at the sequence end.
            if (a[k].size < 0) return "negative size " + text(m);
            // Anchors may touch but not overlap, and this must hold on both sequences separately.
            if (k && (a[k].begin1 < a[k - 1].begin1 + a[k - 1].size || a[k].begin2 < a[k - 1].begin2 + a[k - 1].size))
                return "overlapping anchors " + text(m);
        }
    }
    // Covers the empty list too, where both pointers must be null. A stale tail would make the
    // next append go wrong.
    if (last != w.f->ma_tail) return "tail";
    *count = n;
    return "";
}

// Only these warnings may come from consistent structures.
bool only_expected_warnings(const std::string& err) {
    // getline removes the line break but not the space before it, so the expected texts end in a
    // space after the quote. Empty output passes.
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line))
        if (line != "* Warning : \"table_MA_delete() element not found\" " &&
            line != "* Warning : \"main_regroup() : prev_MA undefined\" ")
            return false;
    return true;
}

TEST(GroupingDense, EveryWindowSettingLeavesAWellFormedList) {
    struct Case {
        int32_t min, max;
        double coef;
        int32_t gap_extend, delta, max_cost;
    };
    // Window 0 gives a single pass, because the next would be 0 x 16 + 1 = 1. The slow coefficient
    // of 1.5 gives many passes, and the largest 32-bit maximum checks that the schedule still ends
    // when the next window no longer fits. The other rows vary extension cost, delta and cost per
    // gap letter, including a zero and a positive extension.
    const Case cases[] = {
        {64, 65536, 16.0, -4, 0, 5},   {64, 65536, 16.0, -4, 6, 5}, {0, 0, 16.0, -4, 0, 5},
        {1, 200000, 1.5, -4, 2, 5},    {64, 64, 2.0, -4, 0, 5},     {16401, 16401, 2.0, -4, 0, 5},
        {100000, 2147483647, 3.0, -4, 0, 5}, {64, 65536, 16.0, 0, 0, 5}, {64, 65536, 16.0, 4, 0, 5},
        {64, 65536, 16.0, -1, 0, 0},
    };
    const int32_t length2 = 60000;
    int64_t total_linked = 0;
    for (const Case& c : cases) {
        std::string first_result;
        // The second round repeats the first with the same seed. List and warnings together must
        // match exactly, which would fail if any choice hung on addresses or uninitialised memory.
        for (int round = 0; round < 2; ++round) {
            GroupWorld w;
            set_windows(c.min, c.max, c.coef);
            gv_gap_extend = c.gap_extend;
            gv_delta = c.delta;
            gv_max_cost = c.max_cost;
            gv_length2 = length2;
            const Generated g = generate(7, length2);
            for (std::size_t i = 0; i < g.chains.size(); ++i) w.add(g.chains[i], g.scores[i], g.chunk2[i]);
            testing::internal::CaptureStderr();
            group_alignments(w.f.get());
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(only_expected_warnings(err)) << err.substr(0, 500);
            std::size_t count = 0;
            ASSERT_EQ(check_list(w, g, &count), "") << c.min << "," << c.max << " " << c.coef;
            // Each link turns two records into one, so the drop in length must equal the number of
            // links. A lost or doubly counted record breaks this.
            EXPECT_EQ(static_cast<int64_t>(g.chains.size() - count), w.f->align_linked);
            EXPECT_EQ(w.f->window_queue_head, nullptr);
            EXPECT_EQ(w.f->diag_tree.root, nullptr);
            std::string all;
            for (const std::string& s : w.list()) all += s + "\n";
            if (round == 0) {
                first_result = all + err;
                total_linked += w.f->align_linked; 
                // Only the first two rows meet this, with delta 0 and 6. It guards against a run
                // that is well-formed merely because nothing was joined.
                if (c.min == 64 && c.coef == 16.0 && c.gap_extend == -4) {
                    EXPECT_GT(w.f->align_linked, 100) << c.delta;
                }
            } else {
                EXPECT_EQ(all + err, first_result) << "not deterministic";
            }
        }
    }
    EXPECT_GT(total_linked, 1000);
}

// ---------------------------------------------------------------------------------------------
// Through the scan: homologies cut by short insertions become several records, which the
// grouping joins again.

TEST(GroupingScanned, InsertionsSplitHomologiesTheGroupingRejoins) {
    // This test has no GroupWorld, so it sets the globals and frees the list by itself.
    ResetSettings();
    gv_rho = 60;
    gv_delta = 4;
    gv_rho_delta = 65;
    gv_selected_chunk = 1;
    initialise_deltashift();
    feature* raw = nullptr;
    InitFeature(&raw);
    std::unique_ptr<feature> f(raw);
    f->progress_dots = 0;
    f->score_threshold = 150;

    std::mt19937 rng(99);
    std::vector<uint8_t> query(20000), subject;
    for (auto& c : query) c = static_cast<uint8_t>(rng() % 4);
    struct Block {
        int32_t q, len;
    };
    // An insertion comes at every 250th letter except the first, which cuts the blocks into 6, 5
    // and 8 pieces. The 19 pieces leave some margin for the 12 records asked for after the scan.
    const Block blocks[] = {{1000, 1500}, {6000, 1200}, {12000, 2000}};
    std::vector<std::pair<int32_t, int32_t>> spans;  // subject start and end of each block
    for (const Block& b : blocks) {
        for (int k = 0; k < 300; ++k) subject.push_back(static_cast<uint8_t>(rng() % 4));
        const int32_t start = static_cast<int32_t>(subject.size());
        for (int32_t i = 0; i < b.len; ++i) {
            if (i > 0 && i % 250 == 0)  // a 30-letter insertion stops every extension
                for (int k = 0; k < 30; ++k) subject.push_back(static_cast<uint8_t>(rng() % 4));
            uint8_t c = query[b.q + i];
            // Changes about one letter in twenty. Adding 1 to 3 modulo 4 can never give the same
            // letter back: 3 becomes 0, 1 or 2.
            if (rng() % 20 == 0) c = static_cast<uint8_t>((c + 1 + rng() % 3) % 4);
            subject.push_back(c);
        }
        // The span includes the insertions, so the first block covers 1500 + 5 x 30 = 1650 letters
        // of the subject.
        spans.push_back({start, static_cast<int32_t>(subject.size())});
    }
    for (int k = 0; k < 300; ++k) subject.push_back(static_cast<uint8_t>(rng() % 4));
    const int32_t len2 = static_cast<int32_t>(subject.size());
    const int32_t sizes[] = {len2};
    const int32_t starts[] = {0};
    f->seq = query.data();
    f->seq_len = 20000;
    testing::internal::CaptureStderr();
    ScanTwoSequences(query.data(), 20000, subject.data(), len2, 1, sizes, starts, f.get());
    testing::internal::GetCapturedStderr();
    std::size_t before = 0;
    for (MA* m = f->ma_head; m; m = m->succ) ++before;
    ASSERT_GE(before, 12u) << "the insertions should cut the homologies";

    // Has to be set before grouping, since records ending at gv_length2 are treated differently;
    // the value is known only once the subject is complete.
    gv_length2 = len2;
    testing::internal::CaptureStderr();
    group_alignments(f.get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(only_expected_warnings(err)) << err;
    std::size_t after = 0;
    for (MA* m = f->ma_head; m; m = m->succ) ++after;
    EXPECT_EQ(static_cast<int64_t>(before - after), f->align_linked);
    // Joining all 19 pieces would take 16 links; 9 allows for pieces the scan missed or had
    // already joined.
    EXPECT_GE(f->align_linked, 9);
    // Each homology is covered, for most of its length, by one record.
    for (const auto& span : spans) {
        // The overlap is the smaller end minus the larger start, negative when the two are apart,
        // and starting from 0 discards such records.
        int32_t best = 0;
        for (MA* m = f->ma_head; m; m = m->succ)
            best = std::max(best, std::min(m->end2, span.second) - std::max(m->begin2, span.first));
        // For the first block this asks for 1650 x 8 / 10 = 1320 letters, far more than one
        // 250-letter piece, so only a joined record can pass.
        EXPECT_GE(best, (span.second - span.first) * 8 / 10) << span.first;
    }
    for (MA* m = f->ma_head; m; m = m->succ) {
        const auto a = anchors_of(m->tuples);
        ASSERT_FALSE(a.empty());
        for (std::size_t k = 1; k < a.size(); ++k) {
            EXPECT_GE(a[k].begin1, a[k - 1].begin1 + a[k - 1].size);
            EXPECT_GE(a[k].begin2, a[k - 1].begin2 + a[k - 1].size);
        }
    }
    // The feature's owner does not free the records here, so the list is released first and both
    // pointers are cleared to leave none dangling.
    free_MA_list(f->ma_head);
    f->ma_head = f->ma_tail = nullptr;
}

}  // namespace

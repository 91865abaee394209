// Record constructors and table allocators.
#include <gtest/gtest.h>

#include "core/records.h"
#include "core/tables.h"
#include "driver/driver.h"

namespace {

TEST(DirectTable, RowsFollowEachOtherAndClearResetsAll) {
    auto t = int_directtable(3, 5);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) t[r][c] = 7;
    EXPECT_EQ(t[1], t[0] + 5);
    EXPECT_EQ(t[2], t[0] + 10);
    t.clear();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(t[r][c], 0);
    auto d = double_directtable(64, 64);
    d[63][63] = 1.5;
    EXPECT_EQ(d[63] + 63, d[0] + 64 * 64 - 1);
}

struct Chain {
    tuple_list list{nullptr, nullptr};
    tuple* t[3];
    Chain() {
        for (int i = 0; i < 3; ++i) t[i] = CreateTuple(100 + 20 * i, 50 + 1000, 10);
        t[0]->succ = t[1];
        t[1]->succ = t[2];
        list.tuples = t[0];
    }
    ~Chain() { free_tuples(list.tuples); }
};

TEST(CreateMA, RunAtHeadUnlinksAndRemovesOffset) {
    ResetSettings();
    feature* f = nullptr;
    InitFeature(&f);
    std::unique_ptr<feature> owner(f);
    EXPECT_EQ(f->progress_dots, 1);
    EXPECT_EQ(f->MAcount.size(), 32u);
    f->diag_offset = 1000;
    f->reverse = 1;
    f->chunk1 = 3;
    f->chunk2 = 4;
    Chain c;
    MA* ma = CreateMA(1, 2, 3, 4, &c.list, nullptr, c.t[0], c.t[1], 99, f);
    EXPECT_EQ(c.list.tuples, c.t[2]);  // the chain keeps what follows the run
    EXPECT_EQ(c.t[1]->succ, nullptr);
    EXPECT_EQ(ma->tuples, c.t[0]);
    EXPECT_EQ(c.t[0]->diag, 50);
    EXPECT_EQ(c.t[1]->diag, 50);
    EXPECT_EQ(c.t[2]->diag, 1050);  // not part of the run
    EXPECT_EQ(ma->reverse, 1);
    EXPECT_EQ(ma->chunk1, 3);
    EXPECT_EQ(ma->chunk2, 4);
    EXPECT_EQ(ma->score, 99);
    EXPECT_EQ(f->ma_head, ma);
    EXPECT_EQ(f->ma_tail, ma);
    EXPECT_EQ(f->align_detected, 1);

    // A run after a previous tuple: the whole rest of the chain.
    MA* ma2 = CreateMA(0, 0, 0, 0, &c.list, nullptr, c.t[2], c.t[2], 1, f);
    EXPECT_EQ(c.list.tuples, nullptr);
    EXPECT_EQ(f->ma_head->succ, ma2);
    EXPECT_EQ(f->ma_tail, ma2);
    EXPECT_EQ(f->align_detected, 2);
    free_MA_list(f->ma_head);
}

TEST(CreateMA, RunInTheMiddleRelinksPrevious) {
    ResetSettings();
    feature f;
    Chain c;
    MA* ma = CreateMA(0, 0, 0, 0, &c.list, c.t[0], c.t[1], c.t[1], 5, &f);
    EXPECT_EQ(c.t[0]->succ, c.t[2]);
    EXPECT_EQ(c.list.tuples, c.t[0]);
    free_MA(ma);
}

// Records released to the pool are taken again before any fresh slot; ids name their records;
// an alignment record made of pooled tuples holds copies of its own and gives the pooled ones back.
TEST(RecordPool, ReusesReleasedRecordsAndAlignmentRecordsOwnTheirTuples) {
    ResetSettings();
    feature f;
    record_pool& pool = f.records;
    tuple* t[3];
    for (int i = 0; i < 3; ++i) {
        t[i] = pool.make_tuple(100 + i, 7, 10);
        EXPECT_NE(t[i]->id, 0u);
        EXPECT_EQ(pool.tuple_of(t[i]->id), t[i]);
    }
    tuple_list* tl = pool.make_list("_tl_tmp");
    EXPECT_NE(tl->id, 0u);
    {
        recycle_scope scope(&pool.spare);
        release_tuple(t[2]);
        release_tuple_list(tl);
    }
    EXPECT_EQ(pool.make_tuple(1, 2, 3), t[2]);
    EXPECT_EQ(t[2]->end2, 1);
    EXPECT_EQ(pool.make_list("_tl_tmp"), tl);
    EXPECT_EQ(pool.spare.tuples, nullptr);

    // A bin filled on another thread comes back through StockRecycled.
    recycle_bin bin;
    {
        recycle_scope scope(&bin);
        release_tuple(t[2]);
    }
    EXPECT_EQ(bin.tuples, t[2]);
    StockRecycled(bin, pool);
    EXPECT_EQ(bin.tuples, nullptr);
    EXPECT_EQ(pool.make_tuple(4, 5, 6), t[2]);

    t[0]->succ = t[1];
    tuple_list chain{nullptr, t[0]};
    MA* ma = nullptr;
    {
        recycle_scope scope(&pool.spare);
        ma = CreateMA(0, 0, 0, 0, &chain, nullptr, t[0], t[1], 1, &f);
    }
    EXPECT_EQ(chain.tuples, nullptr);
    ASSERT_NE(ma->tuples, nullptr);
    ASSERT_NE(ma->tuples->succ, nullptr);
    EXPECT_EQ(ma->tuples->id, 0u);
    EXPECT_EQ(ma->tuples->succ->id, 0u);
    EXPECT_EQ(ma->tuples->end2, 100);
    EXPECT_EQ(ma->tuples->succ->end2, 101);
    EXPECT_EQ(ma->tuples->succ->succ, nullptr);
    // Both pooled tuples are spare again.
    EXPECT_NE(pool.spare.tuples, nullptr);
    EXPECT_NE(pool.spare.tuples->succ, nullptr);
    EXPECT_EQ(pool.spare.tuples->succ->succ, nullptr);
    free_MA_list(f.ma_head);
}

}  // namespace

// Criterion and block keys, the radix key sort, the strand sort and merge, and the merge of chunk
// lists into the run's result list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "post/post_internal.h"

namespace {

// Owns every record a test makes, whatever lists they end up on.
struct Pool {
    std::vector<MA*> all;
    // Frees through this vector and not through succ links, so a record that a sort or merge
    // dropped from its list is still deleted, and one reachable from two lists is deleted once.
    ~Pool() {
        for (MA* m : all) delete m;
    }
    // id goes in begin1 so that a record can be recognised after it moved.
    MA* make(int32_t id, int32_t score, int32_t chunk1 = 0, int32_t chunk2 = 0, uint8_t reverse = 0) {
        // The entropy, mutual_info, ts, tv, gaps and base insert fields are not assigned here. A
        // test whose criterion reads them must set them itself.
        MA* m = checked_new<MA>("ma", "test");
        m->succ = nullptr;
        m->tuples = nullptr;
        m->begin1 = id;
        m->end1 = id + 10;
        m->begin2 = 0;
        m->end2 = 10;
        m->score = score;
        m->chunk1 = chunk1;
        m->chunk2 = chunk2;
        m->reverse = reverse;
        all.push_back(m);
        return m;
    }
};

// Links the records in the given order; returns head and tail.
std::pair<MA*, MA*> link(const std::vector<MA*>& v) {
    // Every succ is rewritten, including the last one to null, so records taken from an earlier
    // list can be linked again without a stale link leading back into the old order.
    for (std::size_t i = 0; i < v.size(); ++i) v[i]->succ = i + 1 < v.size() ? v[i + 1] : nullptr;
    // front() and back() are undefined on an empty vector, so an empty list is returned as a null
    // pair.
    if (v.empty()) return {nullptr, nullptr};
    return {v.front(), v.back()};
}

std::vector<MA*> walk(MA* head) {
    std::vector<MA*> v;
    // The cap ends the walk when a faulty relink has made a cycle. The test then fails on a wrong
    // length or order instead of hanging.
    for (MA* p = head; p && v.size() < 100000; p = p->succ) v.push_back(p);
    return v;
}

// Meaningful only while begin1 still holds the id given to make(). Tests that overwrite begin1
// compare the record pointers instead.
std::vector<int32_t> ids(MA* head) {
    std::vector<int32_t> v;
    for (MA* p : walk(head)) v.push_back(p->begin1);
    return v;
}

// Sets the full code and both of its digits together so that they cannot disagree. Code 73, for
// example, gives chunks 7 and criterion 3.
void set_code(int32_t code) {
    gv_sort = code;
    gv_sort_criterion = code % 10;
    gv_sort_chunks = code / 10;
}

class PostSort : public ::testing::Test {
protected:
    // The settings are globals that outlive a test, so they are reset before as well as after each
    // one. A test that sets no code runs on the defaults.
    void SetUp() override {
        ResetSettings();
        gv_nb_chunks2 = 0;
        gp_query_chunksize = nullptr;
    }
    void TearDown() override {
        ResetSettings();
        gv_nb_chunks2 = 0;
        // CriterionKeys points this at an array on its own stack, which is gone once the test
        // returns. Clearing it keeps a dangling pointer from reaching the next test.
        gp_query_chunksize = nullptr;
    }
    void sorted(std::vector<MA*> v, int32_t block_mode = 0) {
        auto [h, t] = link(v);
        // 1073741824 is 2^30, the highest value bit of a non-negative int32. key_sort updates both
        // h and t, so they are copied to the members only afterwards.
        key_sort(&h, &t, 1073741824, block_mode);
        head = h;
        tail = t;
    }
    // Result of the latest sorted() call. The records still belong to pool, so these pointers need
    // no cleanup.
    MA* head = nullptr;
    MA* tail = nullptr;
    Pool pool;
};

// ---------------------------------------------------------------------------------------------
// Criterion keys, by hand.

TEST_F(PostSort, CriterionKeys) {
    // The two sizes differ so that criterion 4 shows which entry was used: the record has chunk1
    // 1, so it must take 500 and not 1000.
    const int32_t sizes[2] = {1000, 500};
    gp_query_chunksize = sizes;
    MA* m = pool.make(0, 40, 1, 0);
    m->begin1 = 100;
    m->end1 = 160;  // len1 60
    m->begin2 = 200;
    m->end2 = 250;  // len2 50
    m->entropy = 2.5f;
    m->mutual_info = -0.25f;
    m->ts = 3;
    m->tv = 2;
    m->gaps = 15;
    m->base_insert1 = 5;
    m->base_insert2 = 10;
    struct Case {
        int32_t criterion;
        int32_t key;
    };
    // The identity criteria divide as integers before subtracting: 20000 / 55 is 363, which leaves
    // 637. Criteria 7 and 8 give 834 and 700, so a mix-up of the two lengths or the two insert
    // counts changes the result. Criterion 5 subtracts begin2 from the largest int32, so a smaller
    // position gets a larger key and comes first in a decreasing sort.
    const Case cases[] = {
        {0, 40},
        {1, 2500},
        {2, -250},
        {3, 100},                            // 40 x 2.5
        {4, 500 - 160},                      // forward: chunk size - end1
        {5, 2147483647 - 200},
        {6, 1000 - (3 + 2 + 15) * 1000 / (50 + 5)},  // 1000 - 363
        {7, 1000 - (3 + 2 + 5) * 1000 / 60},         // 1000 - 166
        {8, 1000 - (3 + 2 + 10) * 1000 / 50},        // 1000 - 300
    };
    for (const Case& c : cases) {
        gv_sort_criterion = c.criterion;
        EXPECT_EQ(sort_key(m), c.key) << "criterion " << c.criterion;
    }
    // The forward formula would give 500 - 160 = 340 for the same record, so 100 shows that the
    // strand is taken into account.
    m->reverse = 1;
    gv_sort_criterion = 4;
    EXPECT_EQ(sort_key(m), 100);  // reverse: begin1
    // Single-precision products truncate toward zero.
    m->entropy = 1.9999f;
    gv_sort_criterion = 1;
    // The product is about 1999.9; rounding to nearest would give 2000.
    EXPECT_EQ(sort_key(m), 1999);
    m->mutual_info = -0.0015f;
    gv_sort_criterion = 2;
    // The product is about -1.5. Truncation gives -1, where rounding down would give -2.
    EXPECT_EQ(sort_key(m), -1);
}

TEST_F(PostSort, IdentityKeysWithZeroDivisorAndNegativeLength) {
    MA* m = pool.make(0, 40);
    // ts + tv is 3 and not 0, so a key of 1000 below comes from the rule for zero divisors and not
    // from a zero numerator.
    m->ts = 2;
    m->tv = 1;
    m->gaps = 0;
    m->base_insert1 = 0;
    m->base_insert2 = 0;
    // Empty on both sequences: every divisor is 0, the quotient counts as 0.
    m->begin1 = m->end1 = 7;
    m->begin2 = m->end2 = 9;
    for (int c : {6, 7, 8}) {
        gv_sort_criterion = c;
        EXPECT_EQ(sort_key(m), 1000) << "criterion " << c;
    }
    // Criterion 7 divides by the absolute length.
    m->begin1 = 30;
    m->end1 = 0;
    gv_sort_criterion = 7;
    // The length is 0 - 30 = -30. Its absolute value gives 1000 - 100 = 900, while the signed
    // length would give 1100.
    EXPECT_EQ(sort_key(m), 1000 - 3 * 1000 / 30);
}

TEST_F(PostSort, KeysWithoutAnInt32ValueAreTheLowest) {
    // The large score makes criterion 3 overflow with a modest entropy: 2000000000 x 5 is far
    // above the int32 limit of 2147483647.
    MA* m = pool.make(0, 2000000000);
    struct Case {
        int32_t criterion;
        float entropy;
        float mutual_info;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Converting NaN, an infinity or an out-of-range float to an integer is undefined in C++, so
    // these cases need an explicit result. An entropy of 3.0e6 scales to 3.0e9, and the matching
    // negative mutual information to -3.0e9, both outside int32.
    const Case cases[] = {
        {1, nan, 0.0f},   {1, inf, 0.0f},     {1, 3.0e6f, 0.0f},  {2, 0.0f, nan},
        {2, 0.0f, -inf},  {2, 0.0f, -3.0e6f}, {3, 5.0f, 0.0f},    {3, nan, 0.0f},
    };
    for (const Case& c : cases) {
        m->entropy = c.entropy;
        m->mutual_info = c.mutual_info;
        gv_sort_criterion = c.criterion;
        EXPECT_EQ(sort_key(m), std::numeric_limits<int32_t>::min())
            << "criterion " << c.criterion << " entropy " << c.entropy << " mi " << c.mutual_info;
    }
    // Just inside the range: 2147483520 is the largest float below 2^31.
    m->score = 1;
    m->entropy = 2147483520.0f;
    gv_sort_criterion = 3;
    // With score 1 the product is the entropy itself. The next larger float is 2^31, which no
    // longer fits, so this pins the upper edge of the accepted range.
    EXPECT_EQ(sort_key(m), 2147483520);
    // A begin2 below 0 would put criterion 5 beyond int32.
    m->begin2 = -5;
    gv_sort_criterion = 5;
    // 2147483647 + 5 does not fit in int32, so the subtraction must not simply wrap around.
    EXPECT_EQ(sort_key(m), std::numeric_limits<int32_t>::min());
}

TEST_F(PostSort, BlockKeys) {
    gv_nb_chunks2 = 3;
    MA* m = pool.make(0, 1, 2, 5);
    // -1 means that the code has no block key. Codes 4 and 6 use chunk1, 5 and 7 use chunk2, and 8
    // combines them as gv_nb_chunks2 * chunk2 + chunk1, here 17.
    const std::pair<int32_t, int64_t> cases[] = {{0, -1}, {3, -1}, {4, 2}, {5, 5}, {6, 2}, {7, 5}, {8, 3 * 5 + 2}};
    for (auto [chunks, key] : cases) {
        gv_sort_chunks = chunks;
        EXPECT_EQ(block_key(m), key) << "chunks " << chunks;
    }
}

// ---------------------------------------------------------------------------------------------
// key_sort.

TEST_F(PostSort, KeySortIsStableAndDecreasing) {
    // The fixed seed gives the same records on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::vector<MA*> v;
    for (int i = 0; i < 300; ++i) {
        // Keys spread over every bit 0..30, many of them repeated.
        const int32_t score = i % 3 == 0 ? static_cast<int32_t>(rng() % 8) : static_cast<int32_t>(rng() & 0x7FFFFFFF);
        v.push_back(pool.make(i, score));
    }
    std::vector<MA*> expected = v;
    // The library's stable sort serves as the reference, so records of equal score must keep their
    // input order. No criterion is set here, which relies on the default settings using the score
    // as key.
    std::stable_sort(expected.begin(), expected.end(), [](const MA* a, const MA* b) { return a->score > b->score; });
    sorted(v);
    EXPECT_EQ(walk(head), expected);
    EXPECT_EQ(tail, expected.back());
    EXPECT_EQ(tail->succ, nullptr);
}

TEST_F(PostSort, KeySortEqualKeysKeepTheirOrder) {
    sorted({pool.make(0, 5), pool.make(1, 3), pool.make(2, 5), pool.make(3, 3), pool.make(4, 5)});
    EXPECT_EQ(ids(head), (std::vector<int32_t>{0, 2, 4, 1, 3}));
    EXPECT_EQ(tail->begin1, 3);
}

TEST_F(PostSort, KeySortOfEmptyAndSingleLists) {
    MA* h = nullptr;
    MA* t = pool.make(99, 1);  // overwritten by the sort
    key_sort(&h, &t, 1073741824, 0);
    EXPECT_EQ(h, nullptr);
    // The tail started as a real record, so null here proves that the empty case writes the tail
    // too and does not just return early.
    EXPECT_EQ(t, nullptr);
    MA* one = pool.make(0, 9);
    h = one;
    // The caller's tail is deliberately left null: the sort has to find the tail of a one-record
    // list itself.
    t = nullptr;
    key_sort(&h, &t, 1073741824, 1);
    EXPECT_EQ(h, one);
    EXPECT_EQ(t, one);
}

TEST_F(PostSort, NegativeMutualInformationKeysOrderByTheirLowBits) {
    gv_sort_criterion = 2;
    const float values[] = {0.0f, -0.5f, -0.001f, -2.0f, 0.0f, -0.0015f};  // keys 0 -500 -1 -2000 0 -1
    std::vector<MA*> v;
    for (int i = 0; i < 6; ++i) {
        v.push_back(pool.make(i, 10));
        v.back()->mutual_info = values[i];
    }
    // Bit 31, the sign, takes no part in the order. The low 31 bits of -1 are all set, so -1 ranks
    // highest, followed by -500 and -2000, and 0 comes last. A signed comparison would put the two
    // zeros first.
    sorted(v);
    EXPECT_EQ(ids(head), (std::vector<int32_t>{2, 5, 1, 3, 0, 4}));
}

TEST_F(PostSort, PositionOnTheSecondFileSmallestFirst) {
    gv_sort_criterion = 5;
    const int32_t begins[] = {500, 3, 2000000000, 0, 77};
    std::vector<MA*> v;
    for (int i = 0; i < 5; ++i) {
        v.push_back(pool.make(i, 10));
        v.back()->begin2 = begins[i];
    }
    sorted(v);
    // begin2 0 yields the largest key, 2147483647, and begin2 2000000000 the smallest, 147483647,
    // so decreasing keys give increasing positions.
    EXPECT_EQ(ids(head), (std::vector<int32_t>{3, 1, 4, 0, 2}));
}

TEST_F(PostSort, BlocksMoveAsAWholeByTheirFirstRecord) {
    set_code(60);  // blocks of chunk1
    // Blocks: {0,1} chunk1 3 first key 10, {2} chunk1 1 key 20, {3,4} chunk1 3 again, first key 30.
    sorted({pool.make(0, 10, 3), pool.make(1, 99, 3), pool.make(2, 20, 1), pool.make(3, 30, 3), pool.make(4, 1, 3)},
           1);
    // Blocks are ordered by 30, 20 and 10. Key 99 of record 1 does not lift its block because it
    // is not the first record, and the two runs with chunk1 3 stay separate blocks.
    EXPECT_EQ(ids(head), (std::vector<int32_t>{3, 4, 2, 0, 1}));
    EXPECT_EQ(tail->begin1, 1);
    // Block mode with a code that has no block key sorts record by record.
    set_code(30);
    // walk() copies the current order into a vector before sorted() relinks the records, so the
    // list can safely be its own input.
    sorted(walk(head), 1);
    EXPECT_EQ(ids(head), (std::vector<int32_t>{1, 3, 2, 0, 4}));
}

TEST_F(PostSort, CombinedBlockKeysCollide) {
    gv_nb_chunks2 = 2;
    // Each call makes new records in the original order, so the second sort does not start from
    // the result of the first.
    auto build = [&] {
        // (chunk1 0, chunk2 1) and (chunk1 2, chunk2 0) both give block key 2.
        return std::vector<MA*>{pool.make(0, 10, 0, 1), pool.make(1, 30, 2, 0), pool.make(2, 20, 1, 0)};
    };
    set_code(80);
    sorted(build(), 1);
    // With gv_nb_chunks2 at 2 the keys are 2 * 1 + 0 = 2 and 2 * 0 + 2 = 2. Adjacent records with
    // equal block keys count as one block, so record 1 with key 30 stays behind record 0.
    EXPECT_EQ(ids(head), (std::vector<int32_t>{2, 0, 1}));  // {0,1} is one block placed by its key 10
    set_code(60);
    sorted(build(), 1);
    EXPECT_EQ(ids(head), (std::vector<int32_t>{1, 2, 0}));  // chunk1 blocks keep them apart
}

// ---------------------------------------------------------------------------------------------
// sort_strand and merge_strands.

TEST_F(PostSort, StrandSortWholeOrPerChunk2Run) {
    feature f;
    auto build = [&] {
        auto [h, t] = link({pool.make(0, 1, 0, 0), pool.make(1, 5, 0, 0), pool.make(2, 9, 0, 1), pool.make(3, 7, 0, 1),
                            pool.make(4, 8, 0, 0)});
        f.ma_head = h;
        f.ma_tail = t;
    };
    set_code(10);
    build();
    sort_strand(&f);
    // For this code the chunk2 borders are ignored and the whole strand is ordered by keys 9, 8,
    // 7, 5, 1.
    EXPECT_EQ(ids(f.ma_head), (std::vector<int32_t>{2, 4, 3, 1, 0}));
    EXPECT_EQ(f.ma_tail->begin1, 0);
    set_code(70);
    build();
    sort_strand(&f);
    // Only the records inside a run are reordered; the runs keep their places. Record 4 has chunk2
    // 0 again, but it is not joined to the first run because another chunk2 lies between them.
    EXPECT_EQ(ids(f.ma_head), (std::vector<int32_t>{1, 0, 2, 3, 4}));  // runs {0,1} {2,3} {4}
    EXPECT_EQ(f.ma_tail->begin1, 4);
    EXPECT_EQ(f.ma_tail->succ, nullptr);
    f.ma_head = f.ma_tail = nullptr;
    sort_strand(&f);
    EXPECT_EQ(f.ma_head, nullptr);
}

TEST_F(PostSort, MergeStrands) {
    feature fwd;
    feature rev;
    auto put = [](feature& f, const std::vector<MA*>& v) {
        auto [h, t] = link(v);
        f.ma_head = h;
        f.ma_tail = t;
    };
    MA* head_out = nullptr;
    MA* tail_out = nullptr;
    // Below 20: by key, a reverse record before a forward one of equal key.
    set_code(0);
    put(fwd, {pool.make(0, 9), pool.make(1, 5), pool.make(2, 1)});
    put(rev, {pool.make(10, 9, 0, 0, 1), pool.make(11, 5, 0, 0, 1), pool.make(12, 4, 0, 0, 1)});
    merge_strands(&fwd, &rev, &head_out, &tail_out);
    EXPECT_EQ(ids(head_out), (std::vector<int32_t>{10, 0, 11, 1, 12, 2}));
    EXPECT_EQ(tail_out->begin1, 2);
    // The merge takes the records over and leaves both strands empty, so they must be filled again
    // before the next merge.
    EXPECT_EQ(fwd.ma_head, nullptr);
    EXPECT_EQ(rev.ma_tail, nullptr);
    // 20 or more: chunk2 first, then key.
    set_code(70);
    put(fwd, {pool.make(0, 1, 0, 0), pool.make(1, 9, 0, 2)});
    put(rev, {pool.make(10, 5, 0, 0, 1), pool.make(11, 3, 0, 1, 1), pool.make(12, 9, 0, 2, 1)});
    merge_strands(&fwd, &rev, &head_out, &tail_out);
    // Chunk2 outranks the key: record 0 with key 1 precedes record 11 with key 3. Within chunk2 2
    // both keys are 9, and the reverse record 12 goes first.
    EXPECT_EQ(ids(head_out), (std::vector<int32_t>{10, 0, 11, 12, 1}));
    EXPECT_EQ(tail_out->begin1, 1);
    EXPECT_EQ(tail_out->succ, nullptr);
    // One side empty: the other list as it is.
    put(fwd, {});
    put(rev, {pool.make(20, 1, 0, 0, 1), pool.make(21, 2, 0, 0, 1)});
    merge_strands(&fwd, &rev, &head_out, &tail_out);
    EXPECT_EQ(ids(head_out), (std::vector<int32_t>{20, 21}));
    EXPECT_EQ(tail_out->begin1, 21);
    put(fwd, {});
    put(rev, {});
    // head_out and tail_out still hold the previous result here, so the null checks show that they
    // are overwritten even when there is nothing to merge.
    merge_strands(&fwd, &rev, &head_out, &tail_out);
    EXPECT_EQ(head_out, nullptr);
    EXPECT_EQ(tail_out, nullptr);
}

// ---------------------------------------------------------------------------------------------
// MergeSort_MALists.

TEST_F(PostSort, ChunkListMergedByKeyOrByChunk2) {
    auto run_list = [&](const std::vector<MA*>& v) { return link(v); };
    set_code(0);
    auto [rh, rt] = run_list({pool.make(0, 9), pool.make(1, 5), pool.make(2, 2)});
    auto [ch, ct] = link({pool.make(10, 5, 1), pool.make(11, 3, 1)});
    MergeSort_MALists(&rh, &rt, ch, ct);
    EXPECT_EQ(ids(rh), (std::vector<int32_t>{0, 1, 10, 11, 2}));  // equal keys: the earlier result first
    EXPECT_EQ(rt->begin1, 2);
    auto [ch2, ct2] = link({pool.make(20, 1, 2), pool.make(21, 0, 2)});
    MergeSort_MALists(&rh, &rt, ch2, ct2);
    // Both new keys, 1 and 0, are below the last key of the result, 2. The whole chunk list is
    // attached at the end and the tail has to move to its last record.
    EXPECT_EQ(rt->begin1, 21);  // the result ran out first
    EXPECT_EQ(rt->succ, nullptr);

    set_code(20);
    auto [sh, st] = run_list({pool.make(0, 9, 0, 0), pool.make(1, 2, 0, 1), pool.make(2, 8, 0, 3)});
    auto [dh, dt] = link({pool.make(10, 5, 1, 0), pool.make(11, 9, 1, 1), pool.make(12, 9, 1, 2)});
    MergeSort_MALists(&sh, &st, dh, dt);
    // Chunk2 decides first and the key only within one chunk2: record 11 with key 9 precedes
    // record 1 with key 2 in chunk2 1, and record 12 goes in before record 2, whose chunk2 is 3.
    EXPECT_EQ(ids(sh), (std::vector<int32_t>{0, 10, 11, 1, 12, 2}));
    EXPECT_EQ(st->begin1, 2);

    // Into an empty result the chunk list becomes the result; a null chunk list changes nothing.
    MA* eh = nullptr;
    MA* et = nullptr;
    MergeSort_MALists(&eh, &et, nullptr, nullptr);
    EXPECT_EQ(eh, nullptr);
    auto [fh, ft] = link({pool.make(30, 1), pool.make(31, 1)});
    MergeSort_MALists(&eh, &et, fh, ft);
    EXPECT_EQ(eh, fh);
    EXPECT_EQ(et, ft);
}

TEST_F(PostSort, ChunkListInsertedAsABlockByChunk1) {
    set_code(10);
    // Appended when its chunk1 is larger than every chunk1 of the result.
    auto [rh, rt] = link({pool.make(0, 1, 0), pool.make(1, 9, 2)});
    auto [ch, ct] = link({pool.make(10, 5, 3), pool.make(11, 3, 3)});
    // This code does not interleave by key: the chunk list goes in as one piece, so its own order
    // is kept and it must be sorted beforehand.
    MergeSort_MALists(&rh, &rt, ch, ct);
    EXPECT_EQ(ids(rh), (std::vector<int32_t>{0, 1, 10, 11}));
    EXPECT_EQ(rt, ct);
    // Before the head when smaller than every chunk1.
    auto [ah, at] = link({pool.make(20, 7, 0)});
    // Shifts the chunk1 values 0, 2, 3, 3 to 1, 3, 4, 4, which makes 0 smaller than all of them
    // and leaves 2 free for the insertion in the middle.
    for (MA* p = rh; p; p = p->succ) p->chunk1 += 1;
    MergeSort_MALists(&rh, &rt, ah, at);
    EXPECT_EQ(ids(rh), (std::vector<int32_t>{20, 0, 1, 10, 11}));
    EXPECT_EQ(rt, ct);
    // In the middle: before the first record whose chunk1 is not smaller.
    testing::internal::CaptureStderr();
    auto [mh, mt] = link({pool.make(30, 1, 2), pool.make(31, 1, 2)});
    MergeSort_MALists(&rh, &rt, mh, mt);
    // Empty output shows that a properly terminated chunk list does not set off the corruption
    // warning.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ids(rh), (std::vector<int32_t>{20, 0, 30, 31, 1, 10, 11}));  // chunk1 0 1 2 2 3 4 4
    EXPECT_EQ(rt, ct);
}

TEST_F(PostSort, CorruptedChunkListWarns) {
    set_code(30);
    auto [rh, rt] = link({pool.make(0, 1, 0), pool.make(1, 1, 2)});
    auto [ch, ct] = link({pool.make(10, 1, 1), pool.make(11, 1, 1), pool.make(12, 1, 1)});
    // Chunk1 1 falls between the 0 and 2 of the result, so this takes the path that inserts in the
    // middle, where the tail's succ is expected to be null.
    MA* tail_in_middle = ch->succ;  // the chunk list ends at 11, but 11 still links to 12
    testing::internal::CaptureStderr();
    MergeSort_MALists(&rh, &rt, ch, tail_in_middle);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "* Warning : \"MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted\" \n");
    // The insertion still takes place after the warning. Record 11 is relinked to record 1, which
    // cuts record 12 off the list; the pool still frees it.
    EXPECT_EQ(ids(rh), (std::vector<int32_t>{0, 10, 11, 1}));
    EXPECT_EQ(rt->begin1, 1);
}

// ---------------------------------------------------------------------------------------------
// The whole ordering of a run, as the driver calls it.

struct Synthetic {
    int32_t id;
    int32_t chunk1;
    int32_t chunk2;
    uint8_t reverse;
};

// Runs the per-strand sort, the strand merge, the chunk-list block sort, the merge into the
// result and the final block sort for every query chunk, as the run driver orders them.
MA* run_pipeline(const std::vector<std::vector<std::vector<MA*>>>& lists, MA** tail_out) {
    // The outer index of lists is the query chunk and the inner one the strand, 0 forward and 1
    // reverse. Both features are reused, and their lists are replaced for each query chunk.
    feature fwd;
    feature rev;
    MA* rh = nullptr;
    MA* rt = nullptr;
    for (const auto& chunk : lists) {
        feature* fs[2] = {&fwd, &rev};
        for (int s = 0; s < 2; ++s) {
            auto [h, t] = link(chunk[s]);
            fs[s]->ma_head = h;
            fs[s]->ma_tail = t;
            if (h) sort_strand(fs[s]);
        }
        MA* ch = nullptr;
        MA* ct = nullptr;
        merge_strands(&fwd, &rev, &ch, &ct);
        // Must run before the merge, while the list holds a single query chunk. Codes 5 and 7
        // reorder its chunk2 blocks here, and the merge then works with the finished list.
        if (gv_sort_chunks > 4) key_sort(&ch, &ct, 1073741824, 1);
        MergeSort_MALists(&rh, &rt, ch, ct);
    }
    // Blocks from different query chunks can only be compared once all of them are in the result,
    // so this waits until after the loop. Codes 5 and 7 keep the order that the merges produced.
    if (gv_sort_chunks == 4 || gv_sort_chunks == 6 || gv_sort_chunks == 8) key_sort(&rh, &rt, 1073741824, 1);
    *tail_out = rt;
    return rh;
}

// Every value of group(m) forms one run of consecutive records.
template <class F>
bool contiguous(const std::vector<MA*>& v, F group) {
    std::set<int64_t> seen;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The check for a continued run comes before the insert, since a repeated value is a
        // failure only after another value has come between: 1 1 2 passes, 1 2 1 fails. An empty
        // vector passes.
        if (i > 0 && group(v[i]) == group(v[i - 1])) continue;
        if (!seen.insert(group(v[i])).second) return false;
    }
    return true;
}

TEST_F(PostSort, EveryCodeKeepsEveryRecordAndItsOrder) {
    static const int32_t sizes[2] = {5000, 3000};
    gp_query_chunksize = sizes;
    gv_nb_chunks2 = 2;
    std::mt19937 rng(11);
    for (int32_t code = 0; code <= 88; ++code) {
        // The criteria tested here are 0 to 8, so codes ending in 9 are left out.
        if (code % 10 == 9) continue;
        set_code(code);
        // Each code gets its own pool, so its 48 records are freed before the next code and
        // local.all is exactly the set that the output must contain.
        Pool local;
        // Two query chunks, two strands each, records in creation order (chunk2 not decreasing).
        std::vector<std::vector<std::vector<MA*>>> lists(2, std::vector<std::vector<MA*>>(2));
        int32_t id = 0;
        for (int32_t c1 = 0; c1 < 2; ++c1)
            for (int s = 0; s < 2; ++s)
                for (int32_t c2 = 0; c2 < 2; ++c2)
                    for (int k = 0; k < 6; ++k) {
                        MA* m = local.make(id++, static_cast<int32_t>(rng() % 40) + 1, c1, c2, static_cast<uint8_t>(s));
                        m->begin1 = static_cast<int32_t>(rng() % 2000);
                        // end1 is at most 1999 + 20 + 49 = 2068, below both chunk sizes, so the
                        // keys of criterion 4 stay positive.
                        m->end1 = m->begin1 + 20 + static_cast<int32_t>(rng() % 50);
                        m->begin2 = static_cast<int32_t>(rng() % 1000);
                        m->end2 = m->begin2 + 20 + static_cast<int32_t>(rng() % 50);
                        m->entropy = static_cast<float>(rng() % 600) / 100.0f;
                        // The + 1 keeps 0 out. The sort ignores the sign bit, so a zero key would
                        // land after the negative ones and contradict the signed comparisons
                        // below; among negative keys alone the two orders agree.
                        m->mutual_info = -static_cast<float>(rng() % 600 + 1) / 100.0f;  // keys -10 .. -6010
                        // Mismatches and gaps add up to at most 12 and the lengths are at least
                        // 20, so the identity quotient is at most 600 and those keys stay at 400
                        // or more.
                        m->ts = static_cast<int32_t>(rng() % 5);
                        m->tv = static_cast<int32_t>(rng() % 5);
                        m->base_insert1 = static_cast<int32_t>(rng() % 3);
                        m->base_insert2 = static_cast<int32_t>(rng() % 3);
                        m->gaps = m->base_insert1 + m->base_insert2;
                        lists[c1][s].push_back(m);
                    }
        MA* tail = nullptr;
        const std::vector<MA*> out = walk(run_pipeline(lists, &tail));
        SCOPED_TRACE("code " + std::to_string(code));
        ASSERT_EQ(out.size(), local.all.size());
        // Together with the equal sizes this proves that no record was lost, repeated or replaced.
        // Pointers are compared because begin1 no longer holds the id.
        EXPECT_EQ(std::set<MA*>(out.begin(), out.end()), std::set<MA*>(local.all.begin(), local.all.end()));
        ASSERT_EQ(tail, out.back());
        EXPECT_EQ(tail->succ, nullptr);

        // Order properties of the tens digit, checked on the keys.
        auto key = [](const MA* m) { return static_cast<int64_t>(sort_key(m)); };
        // Compares neighbours only, so a group split into several runs is checked run by run.
        // Cases that need a group to be in one piece also call contiguous().
        auto nonincreasing_within = [&](auto group) {
            for (std::size_t i = 1; i < out.size(); ++i)
                if (group(out[i]) == group(out[i - 1]) && key(out[i]) > key(out[i - 1])) return false;
            return true;
        };
        auto nondecreasing = [&](auto f) {
            for (std::size_t i = 1; i < out.size(); ++i)
                if (f(out[i]) < f(out[i - 1])) return false;
            return true;
        };
        auto c1 = [](const MA* m) { return static_cast<int64_t>(m->chunk1); };
        auto c2 = [](const MA* m) { return static_cast<int64_t>(m->chunk2); };
        // Unique for each chunk pair because chunk2 is 0 or 1 here: (0,1) gives 1 and (1,0) gives
        // 2.
        auto pair = [](const MA* m) { return static_cast<int64_t>(m->chunk1) * 2 + m->chunk2; };
        // Puts all records in one group, which turns the check within groups into a check of the
        // whole list.
        auto all = [](const MA*) { return int64_t{0}; };
        // Blocks of group, ordered by the key of their first record.
        auto blocks_by_first_key = [&](auto group) {
            // Starting at the largest int64 lets the first block pass whatever its key is. Later
            // blocks may equal the previous first key but not exceed it.
            int64_t last = std::numeric_limits<int64_t>::max();
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (i > 0 && group(out[i]) == group(out[i - 1])) continue;
                if (key(out[i]) > last) return false;
                last = key(out[i]);
            }
            return contiguous(out, group);
        };
        switch (gv_sort_chunks) {
            case 0:
                EXPECT_TRUE(nonincreasing_within(all));
                break;
            case 1:
                EXPECT_TRUE(nondecreasing(c1));
                EXPECT_TRUE(nonincreasing_within(c1));
                break;
            case 2:
                EXPECT_TRUE(nondecreasing(c2));
                EXPECT_TRUE(nonincreasing_within(c2));
                break;
            case 3:
                EXPECT_TRUE(nondecreasing(pair));
                EXPECT_TRUE(nonincreasing_within(pair));
                break;
            case 4:
            case 6:
                // The chunk1 blocks are ranked by their first record, and inside each one the
                // records of a chunk pair stay together in decreasing key order.
                EXPECT_TRUE(blocks_by_first_key(c1));
                EXPECT_TRUE(contiguous(out, pair));
                EXPECT_TRUE(nonincreasing_within(pair));
                break;
            case 5:
                EXPECT_TRUE(nonincreasing_within(pair));
                break;
            case 7:
                EXPECT_TRUE(nondecreasing(c1));
                EXPECT_TRUE(contiguous(out, pair));
                // The ranking of chunk2 groups starts anew in each query chunk, so last is reset
                // for each q. The first group of chunk 1 may have a higher key than the last group
                // of chunk 0.
                for (int32_t q = 0; q < 2; ++q) {
                    int64_t last = std::numeric_limits<int64_t>::max();
                    for (std::size_t i = 0; i < out.size(); ++i) {
                        if (out[i]->chunk1 != q || (i > 0 && pair(out[i]) == pair(out[i - 1]))) continue;
                        EXPECT_LE(key(out[i]), last);
                        last = key(out[i]);
                    }
                }
                EXPECT_TRUE(nonincreasing_within(pair));
                break;
            case 8:
                // Unlike code 7, the chunk pairs are ranked across the whole result, so blocks of
                // the two query chunks may alternate.
                EXPECT_TRUE(blocks_by_first_key(pair));
                EXPECT_TRUE(nonincreasing_within(pair));
                break;
        }
    }
}

TEST_F(PostSort, TwoQueryChunksUnderCodes0To20) {
    // Query chunk 0 has best score 50, chunk 1 best score 80; each one record per strand and
    // second-sequence chunk.
    auto lists = [&](Pool& p) {
        std::vector<std::vector<std::vector<MA*>>> l(2, std::vector<std::vector<MA*>>(2));
        l[0][0] = {p.make(0, 50, 0, 0), p.make(1, 20, 0, 1)};
        // The reverse strands are ordered by chunk2 and not by score: 30 precedes 40 here. Codes 0
        // and 10 therefore depend on the strand sort to swap them before the merge.
        l[0][1] = {p.make(2, 30, 0, 0, 1), p.make(3, 40, 0, 1, 1)};
        l[1][0] = {p.make(10, 80, 1, 0), p.make(11, 10, 1, 1)};
        l[1][1] = {p.make(12, 60, 1, 0, 1), p.make(13, 35, 1, 1, 1)};
        return l;
    };
    struct Case {
        int32_t code;
        std::vector<int32_t> order;
    };
    // For code 70, query chunk 0 has the groups {50, 30} and {40, 20}. The first leads because 50
    // beats 40, so record 2 with score 30 comes before record 3 with score 40, the reverse of code
    // 10.
    const Case cases[] = {
        {0, {10, 12, 0, 3, 13, 2, 1, 11}},   // interleaved by score
        {10, {0, 3, 2, 1, 10, 12, 13, 11}},  // query chunk 0 first
        {20, {10, 12, 0, 2, 3, 13, 1, 11}},  // chunk2 0 of both query chunks, then chunk2 1
        {70, {0, 2, 3, 1, 10, 12, 13, 11}},  // the default: chunk1, then chunk2 groups by best score
    };
    for (const Case& c : cases) {
        set_code(c.code);
        // A run relinks the records, so each code starts from newly built lists in a pool of its
        // own.
        Pool p;
        MA* tail = nullptr;
        MA* head_out = run_pipeline(lists(p), &tail);
        EXPECT_EQ(ids(head_out), c.order) << "code " << c.code;
        EXPECT_EQ(tail->begin1, c.order.back());
    }
}

}  // namespace

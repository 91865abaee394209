// The window structures of the grouping sweep: link tables, entry lists sorted by end2 and the
// threaded AVL tree of diagonals.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <new>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "post/post_internal.h"

// Allocation failures on request: every record of the window structures is taken with the
// nothrow allocation, which fails once after the given number of successful calls.
namespace {
// Counts down once per successful nothrow allocation. A positive value is the number still
// allowed, and 0 means the next call fails.
int g_allocations_before_failure = -1;  // -1: never fail
}  // namespace

// Replaces the program-wide nothrow form only. Plain new expressions and make_unique use the
// throwing form, so containers and test bookkeeping never use up the countdown.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (g_allocations_before_failure == 0) {
        // Disarming before the return makes the failure a one-shot. With a start value of 2 the
        // calls step 2, 1, 0, the third returns null, and the fourth succeeds again.
        g_allocations_before_failure = -1;
        return nullptr;
    }
    if (g_allocations_before_failure > 0) --g_allocations_before_failure;
    try {
        // Forwarding to the throwing form keeps the storage compatible with ordinary delete. Its
        // exception has to become a null return, because letting it escape a noexcept function
        // would terminate the run.
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// A bare window entry with both tables, owning nothing else.
struct Entry {
    // Value-initialised tables start with a count of 0 and null slots, which the checks on emptied
    // slots and counts rely on.
    table_MA customer{};
    table_MA producer{};
    list_MA e{};
    // The list entry points at the tables inside the same object, so an Entry must stay where it
    // was built. A copy's e would still refer to the tables of the original.
    Entry() {
        e.customer = &customer;
        e.producer = &producer;
    }
};

// Copies just the first count slots, so whatever lies behind them in the fixed-size table is left
// out of a comparison. Checks on a vacated slot read the array directly.
std::vector<int32_t> values(const table_MA& t) { return std::vector<int32_t>(t.value, t.value + t.count); }
std::vector<list_MA*> entries(const table_MA& t) { return std::vector<list_MA*>(t.entry, t.entry + t.count); }

// Records keyed by (end1, end2); the fixture owns them.
struct Records {
    // Lists and tree nodes keep raw pointers to these records. Holding each one in its own
    // allocation keeps its address stable while the vector grows.
    std::vector<std::unique_ptr<MA>> all;
    MA* make(int32_t end1, int32_t end2) {
        all.push_back(std::make_unique<MA>());
        MA* m = all.back().get();
        m->end1 = end1;
        m->end2 = end2;
        return m;
    }
};

// Follows succ links only. A test that also cares about the pred links has to walk back from the
// tail itself.
std::vector<int32_t> end2s(const list_MA* head) {
    std::vector<int32_t> v;
    for (; head; head = head->succ) v.push_back(head->ma->end2);
    return v;
}

// Frees an entry list made by queue_push_and_sort_MA (entries without tables).
void free_list(list_MA* head) {
    while (head) {
        // The successor is read first, since the entry is gone after the delete.
        list_MA* next = head->succ;
        delete head;
        head = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Link tables.

TEST(GroupWindowTable, FullTableRejectsLowAcceptsHigherAndDropsReciprocal) {
    // Owner O could absorb A, B, C, D (values 40, 30, 30, 20); each names O as a producer.
    Entry O, A, B, C, D, N20, N25;
    // Four links fill the table. The lowest value is then 20, so a newcomer with 20 is refused,
    // while one with 25 pushes out D and takes the last slot.
    Entry* in[] = {&A, &B, &C, &D};
    const int32_t v[] = {40, 30, 30, 20};
    for (int i = 0; i < 4; ++i) {
        // The fourth argument is the entry that owns the table being changed. The link is stored
        // on both sides, so that an eviction on one side has a counterpart to remove on the other.
        ASSERT_EQ(table_MA_insert(&O.customer, &in[i]->e, v[i], &O.e), 1);
        ASSERT_EQ(table_MA_insert(&in[i]->producer, &O.e, v[i], &in[i]->e), 1);
    }
    EXPECT_EQ(values(O.customer), (std::vector<int32_t>{40, 30, 30, 20}));

    EXPECT_EQ(table_MA_insert(&O.customer, &N20.e, 20, &O.e), 0);
    EXPECT_EQ(entries(O.customer), (std::vector<list_MA*>{&A.e, &B.e, &C.e, &D.e}));

    // An empty capture shows that the eviction completed without the warning about a missing
    // counterpart.
    testing::internal::CaptureStderr();
    EXPECT_EQ(table_MA_insert(&O.customer, &N25.e, 25, &O.e), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(values(O.customer), (std::vector<int32_t>{40, 30, 30, 25}));
    EXPECT_EQ(entries(O.customer), (std::vector<list_MA*>{&A.e, &B.e, &C.e, &N25.e}));
    EXPECT_EQ(D.producer.count, 0);  // the evicted entry no longer names O
    // Removing a link also clears the slot it vacated, not just the count.
    EXPECT_EQ(D.producer.entry[0], nullptr);
    EXPECT_EQ(A.producer.count, 1);
}

TEST(GroupWindowTable, EvictionFromAProducerTableDropsTheCustomerSide) {
    Entry O, N;
    Entry P[4];
    for (int i = 0; i < 4; ++i) {
        // The values come out as 40, 30, 20 and 10, so P[3] holds the lowest link and is the one
        // that a value of 15 displaces. P[2], with 20, must keep its link to O.
        table_MA_insert(&O.producer, &P[i].e, 10 * (4 - i), &O.e);
        table_MA_insert(&P[i].customer, &O.e, 10 * (4 - i), &P[i].e);
    }
    EXPECT_EQ(table_MA_insert(&O.producer, &N.e, 15, &O.e), 1);
    EXPECT_EQ(values(O.producer), (std::vector<int32_t>{40, 30, 20, 15}));
    EXPECT_EQ(P[3].customer.count, 0);
    EXPECT_EQ(P[2].customer.count, 1);
}

TEST(GroupWindowTable, EvictionWarnsForAForeignTableAndSkipsAFreedEntry) {
    Entry O, Other, N, M;
    Entry P[4];
    // Values 10 to 13 arrive in rising order, which leaves P[0] last with 10 as the entry to
    // evict. No P records Other as a producer here.
    for (int i = 0; i < 4; ++i) table_MA_insert(&Other.customer, &P[i].e, 10 + i, &Other.e);
    testing::internal::CaptureStderr();
    EXPECT_EQ(table_MA_insert(&Other.customer, &N.e, 50, &O.e), 1);  // not O's table
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "* Warning : \"table_MA_insert() : missing l in concurrent list\" \n");

    // A freed entry has no tables left: its eviction touches nothing else.
    Entry F;
    F.e.freed = true;
    // Both table pointers are null, so an eviction that tried to drop the reciprocal link would go
    // through a null pointer. The freed flag has to be honoured first.
    F.e.customer = F.e.producer = nullptr;
    // Three links of 100 plus F at 5 fill the table. M at 6 then beats only F, which forces the
    // eviction of the freed entry.
    for (int i = 0; i < 3; ++i) table_MA_insert(&O.customer, &P[i].e, 100, &O.e);
    table_MA_insert(&O.customer, &F.e, 5, &O.e);
    testing::internal::CaptureStderr();
    EXPECT_EQ(table_MA_insert(&O.customer, &M.e, 6, &O.e), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(entries(O.customer), (std::vector<list_MA*>{&P[0].e, &P[1].e, &P[2].e, &M.e}));
}

TEST(GroupWindowTable, EqualValuesKeepInsertionOrder) {
    Entry O, X, Y, Z, W;
    // An insertion passes lower values but stops behind equal ones. Z at 20 moves ahead of X and
    // Y, while W at 10 lines up after both of them.
    table_MA_insert(&O.customer, &X.e, 10, &O.e);
    table_MA_insert(&O.customer, &Y.e, 10, &O.e);
    table_MA_insert(&O.customer, &Z.e, 20, &O.e);
    table_MA_insert(&O.customer, &W.e, 10, &O.e);
    EXPECT_EQ(entries(O.customer), (std::vector<list_MA*>{&Z.e, &X.e, &Y.e, &W.e}));
    EXPECT_EQ(values(O.customer), (std::vector<int32_t>{20, 10, 10, 10}));
    // A full table rejects a value equal to its lowest.
    EXPECT_EQ(table_MA_insert(&O.customer, &X.e, 10, &O.e), 0);
}

TEST(GroupWindowTable, DeleteShiftsUpRemovesFirstOccurrenceAndWarnsWhenAbsent) {
    Entry O, X, Y, Z;
    table_MA_insert(&O.customer, &X.e, 30, &O.e);
    table_MA_insert(&O.customer, &Y.e, 20, &O.e);
    table_MA_insert(&O.customer, &X.e, 10, &O.e);  // the same entry twice
    // Insertion does not merge duplicates, so X sits in the table at 30 and again at 10. Deletion
    // takes the first match, the one at 30, and moves Y and the second X up one slot.
    table_MA_delete(&O.customer, &X.e);
    EXPECT_EQ(entries(O.customer), (std::vector<list_MA*>{&Y.e, &X.e}));
    EXPECT_EQ(values(O.customer), (std::vector<int32_t>{20, 10}));
    EXPECT_EQ(O.customer.entry[2], nullptr);

    testing::internal::CaptureStderr();
    table_MA_delete(&O.customer, &Z.e);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "* Warning : \"table_MA_delete() element not found\" \n");
    // A failed deletion warns and leaves the table as it was.
    EXPECT_EQ(O.customer.count, 2);
}

// ---------------------------------------------------------------------------------------------
// Entry lists.

TEST(GroupWindowQueue, EqualEnd2GoesLastSmallerGoesBefore) {
    struct Case {
        int32_t end2;
        std::vector<int32_t> expected;
        int position;
    };
    // Each case starts from the list 10, 20, 20. The position is the index, counted from the head,
    // at which the new entry must appear.
    const Case cases[] = {
        {20, {10, 20, 20, 20}, 3},
        {15, {10, 15, 20, 20}, 1},
        {5, {5, 10, 20, 20}, 0},
        {25, {10, 20, 20, 25}, 3},
    };
    for (const Case& c : cases) {
        Records r;
        list_MA* head = nullptr;
        list_MA* tail = nullptr;
        MA* old[3] = {r.make(0, 10), r.make(0, 20), r.make(0, 20)};
        // The first push finds an empty list and has to set both head and tail. The later ones may
        // move either end.
        for (MA* m : old) queue_push_and_sort_MA(&head, &tail, m);
        MA* fresh = r.make(0, c.end2);
        list_MA* e = queue_push_and_sort_MA(&head, &tail, fresh);
        EXPECT_EQ(end2s(head), c.expected) << c.end2;
        list_MA* at = head;
        for (int i = 0; i < c.position; ++i) at = at->succ;
        // Comparing the pointer matters for end2 20: the list reads 20, 20, 20 whichever of the
        // three is new, so the values alone cannot show that it went last.
        EXPECT_EQ(at, e) << c.end2;
        // Queue entries carry no link tables. Tree entries do, and whoever releases one of those
        // must delete its two tables as well.
        EXPECT_EQ(e->customer, nullptr);
        EXPECT_EQ(e->producer, nullptr);
        EXPECT_EQ(tail->ma->end2, c.expected.back());
        // Backward links agree.
        std::vector<int32_t> back;
        // Inserting at the front while walking from the tail rebuilds the forward order, so both
        // directions can be compared with the same expected list.
        for (list_MA* p = tail; p; p = p->pred) back.insert(back.begin(), p->ma->end2);
        EXPECT_EQ(back, c.expected);
        free_list(head);
    }
}

TEST(GroupWindowQueue, ExtractAndPop) {
    Records r;
    list_MA* head = nullptr;
    list_MA* tail = nullptr;
    MA* a = r.make(0, 1);
    MA* b = r.make(0, 2);
    MA* c = r.make(0, 3);
    for (MA* m : {a, b, c}) queue_push_and_sort_MA(&head, &tail, m);
    // The entry is found by its record pointer and unlinked, then handed to the caller, who has to
    // delete it. Here c was last, so the tail steps back to b.
    list_MA* e = queue_extract_MA(&head, &tail, c);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ma, c);
    EXPECT_EQ(tail->ma, b);
    delete e;
    testing::internal::CaptureStderr();
    // A record that is no longer queued gives null and a warning. The entries for a and b stay in
    // place, as the following pops show.
    EXPECT_EQ(queue_extract_MA(&head, &tail, c), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "* Warning : \"queue_extract_MA() : missing MA in the queue\" \n");
    list_MA* first = queue_pop_MA(&head, &tail);
    EXPECT_EQ(first->ma, a);
    EXPECT_EQ(head->ma, b);
    EXPECT_EQ(head->pred, nullptr);
    delete first;
    // Taking the only remaining entry must clear both ends. A stale tail would point at deleted
    // memory on the next push.
    delete queue_pop_MA(&head, &tail);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(tail, nullptr);
    EXPECT_EQ(queue_pop_MA(&head, &tail), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Diagonal tree.

struct TreeWorld {
    std::unique_ptr<feature> f = std::make_unique<feature>();
    Records r;
    diag_tree_t* T() { return &f->diag_tree; }
    // Enters a record of the given key (end1 - end2) and end2 into T and Q.
    list_MA* enter(int32_t key, int32_t end2 = 100) {
        // Choosing end1 as end2 + key makes end1 - end2 equal to the key. With key 7 and end2 100,
        // end1 is 107.
        MA* m = r.make(end2 + key, end2);
        // The queue and the tree each hold a separate entry for the same record. clear_tree pairs
        // them up and warns when a partner is missing, so tests that remove a record take it out
        // of both.
        queue_push_and_sort_MA(&f->window_queue_head, &f->window_queue_tail, m);
        return tree_insert_MA(T(), m);
    }
    // The destructor body runs before the members are destroyed, so the feature and the records
    // still exist while clear_tree walks them.
    ~TreeWorld() { clear_tree(f.get()); }
};

std::vector<int32_t> thread_keys(const diag_tree_t* T) {
    std::vector<int32_t> v;
    // The walk starts at the leftmost node of the tree and then follows pred as far as it goes. A
    // node threaded in front of the leftmost one would therefore show up in the result.
    const avl_node* n = T->root;
    if (!n) return v;
    while (n->child[0]) n = n->child[0];
    while (n->pred) n = n->pred;
    for (; n; n = n->succ) v.push_back(n->key);
    return v;
}

TEST(GroupWindowTree, NeighbourOfAKey) {
    TreeWorld w;
    EXPECT_EQ(tree_neighbour(w.T(), 5), nullptr);
    for (int32_t k : {10, 20, 30}) w.enter(k);
    struct Case {
        int32_t key;
        int32_t expected;
    };
    // The answer is the node with the greatest key not above the one asked for, such as 20 for 29.
    // Below the smallest key there is none, so the lowest node is returned instead: 9 gives 10.
    const Case cases[] = {{-1000, 10}, {9, 10}, {10, 10}, {15, 10}, {20, 20}, {29, 20}, {31, 30}, {1000, 30}};
    for (const Case& c : cases) {
        const avl_node* n = tree_neighbour(w.T(), c.key);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->key, c.expected) << c.key;
    }
}

// The three records share key 7 and must stay in one node without children. Their end2 values 50,
// 40, 50 give the order b, a, c, with the later 50 behind the earlier one.
TEST(GroupWindowTree, SameKeySharesANodeInEnd2Order) {
    TreeWorld w;
    list_MA* a = w.enter(7, 50);
    list_MA* b = w.enter(7, 40);
    list_MA* c = w.enter(7, 50);
    ASSERT_NE(w.T()->root, nullptr);
    const avl_node* n = w.T()->root;
    EXPECT_EQ(n->child[0], nullptr);
    EXPECT_EQ(n->child[1], nullptr);
    EXPECT_EQ(n->head, b);
    EXPECT_EQ(n->head->succ, a);
    EXPECT_EQ(n->tail, c);
    // Sharing a node does not mean sharing tables: each entry arrives with its own pair, both
    // empty.
    for (list_MA* e : {a, b, c}) {
        ASSERT_NE(e->customer, nullptr);
        ASSERT_NE(e->producer, nullptr);
        EXPECT_EQ(e->customer->count, 0);
        EXPECT_EQ(e->producer->count, 0);
    }
}

TEST(GroupWindowTree, NewNodeBelowEveryKeyBecomesFirstInThread) {
    TreeWorld w;
    w.enter(0);
    w.enter(50);
    w.enter(-30);
    w.enter(20);
    // The new node goes to the left of -30, which was first in the thread and so had no
    // predecessor. The thread must start at -100 afterwards.
    w.enter(-100);
    EXPECT_EQ(thread_keys(w.T()), (std::vector<int32_t>{-100, -30, 0, 20, 50}));
}

TEST(GroupWindowTree, RemovingTheLastEntryUnthreadsTheNode) {
    TreeWorld w;
    w.enter(-5);
    // With -5, 0 and 5 inserted in that order, balancing puts 0 at the root. Emptying its node
    // later therefore removes a node that has two children.
    list_MA* mid = w.enter(0);
    list_MA* mid2 = w.enter(0, 120);
    w.enter(5);
    // The record pointers are saved now, because the entries they are read from get deleted before
    // the last use.
    MA* m = mid->ma;
    MA* m2 = mid2->ma;
    delete queue_extract_MA(&w.f->window_queue_head, &w.f->window_queue_tail, m);
    // The tree entry comes back unlinked with its two tables still attached, and the caller
    // deletes the tables and the entry.
    list_MA* got = tree_q_delete(w.T(), m);
    ASSERT_EQ(got, mid);
    delete got->customer;
    delete got->producer;
    delete got;
    EXPECT_EQ(thread_keys(w.T()), (std::vector<int32_t>{-5, 0, 5}));  // one entry left at 0

    delete queue_extract_MA(&w.f->window_queue_head, &w.f->window_queue_tail, m2);
    got = tree_q_delete(w.T(), m2);
    ASSERT_EQ(got, mid2);
    delete got->customer;
    delete got->producer;
    delete got;
    EXPECT_EQ(thread_keys(w.T()), (std::vector<int32_t>{-5, 5}));
    const avl_node* low = tree_neighbour(w.T(), -5);
    const avl_node* high = tree_neighbour(w.T(), 5);
    EXPECT_EQ(low->succ, high);
    EXPECT_EQ(high->pred, low);
    // With 0 gone, the nearest key not above it is -5.
    EXPECT_EQ(tree_neighbour(w.T(), 0), low);
    EXPECT_EQ(w.T()->found, nullptr);

    testing::internal::CaptureStderr();
    // Asking again for a record already removed returns null with a warning and does not end the
    // run.
    EXPECT_EQ(tree_q_delete(w.T(), m2), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "* Warning : \"tree_q_delete() searched element not found : data empty\" \n");
}

TEST(GroupWindowTree, ClearTreeEmptiesBothAndReportsMissingEntries) {
    {
        TreeWorld w;
        // k % 7 spreads 20 records over 7 nodes, so keys 0 to 5 hold three entries and key 6 holds
        // two. This covers nodes with several entries as well as several nodes.
        for (int32_t k = 0; k < 20; ++k) w.enter(k % 7, 100 + k);
        testing::internal::CaptureStderr();
        // The destructor calls clear_tree again on the emptied feature, so it must accept a tree
        // and queue that are already empty.
        clear_tree(w.f.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(w.T()->root, nullptr);
        EXPECT_EQ(w.f->window_queue_head, nullptr);
        EXPECT_EQ(w.f->window_queue_tail, nullptr);
    }
    {
        // A tree entry whose record has no queue entry.
        TreeWorld w;
        MA* m = w.r.make(10, 10);
        // The record goes into the tree alone. clear_tree asks the queue for it, which prints the
        // queue's own warning before that of clear_tree, and the tree is emptied all the same.
        tree_insert_MA(w.T(), m);
        testing::internal::CaptureStderr();
        clear_tree(w.f.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "* Warning : \"queue_extract_MA() : missing MA in the queue\" \n"
                  "* Warning : \"clear_tree() : missing prod_and_cust in Q \" \n");
        EXPECT_EQ(w.T()->root, nullptr);
    }
    {
        // A record whose ends moved while it was in the tree: the loop still ends.
        TreeWorld w;
        list_MA* e = w.enter(3);
        w.enter(9);
        // The entry sits in the node of key 3, but its record now yields 1003. A search by the
        // current ends misses it, so clear_tree needs a way to finish that does not depend on
        // finding it.
        e->ma->end1 += 1000;
        testing::internal::CaptureStderr();
        clear_tree(w.f.get());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("* Warning : \"clear_tree() : missing prod_and_cust in T \" \n"), std::string::npos);
        EXPECT_EQ(w.T()->root, nullptr);
        EXPECT_EQ(w.f->window_queue_head, nullptr);
    }
}

// Height of a subtree, checking balance factors, key order and bounds on the way.
int check_subtree(const avl_node* n, int64_t lo, int64_t hi, std::vector<const avl_node*>& inorder, bool& ok) {
    if (!n) return 0;
    // The bounds are exclusive and 64 bits wide, so that the starting limits lie outside the range
    // of an int32_t key. Narrowing them at each level checks a node against all its ancestors, not
    // just its parent.
    if (n->key <= lo || n->key >= hi) ok = false;
    const int hl = check_subtree(n->child[0], lo, n->key, inorder, ok);
    // Recording the node between the two recursive calls yields the nodes in ascending key order,
    // which is what the thread is compared with.
    inorder.push_back(n);
    const int hr = check_subtree(n->child[1], n->key, hi, inorder, ok);
    // The balance factor is the right height minus the left height. Both heights are recomputed,
    // so a stale stored factor shows even if the tree itself is balanced.
    if (n->balance != hr - hl || n->balance < -1 || n->balance > 1) ok = false;
    if (!n->head || !n->tail) ok = false;
    return 1 + std::max(hl, hr);
}

TEST(GroupWindowTree, RandomInsertionsAndDeletionsKeepBalanceOrderAndThread) {
    TreeWorld w;
    // A fixed seed with plain modulo draws repeats the same operations on each run, so a failing
    // step number can be reproduced.
    std::mt19937 rng(20240611);
    std::map<int32_t, std::vector<MA*>> model;  // key -> records in the tree
    std::vector<MA*> present;
    int checked = 0;
    for (int step = 0; step < 6000; ++step) {
        // Three of four steps insert in the first half, which leaves about 1500 records. In the
        // second half three of four delete, shrinking the tree again. An empty set forces an
        // insertion.
        const bool insert = present.empty() || (step < 3000 ? rng() % 4 != 0 : rng() % 4 == 0);
        if (insert) {
            // Keys run from -2000 to 2000. The cast comes before the subtraction, since the
            // generator's values are unsigned and would wrap.
            const int32_t key = static_cast<int32_t>(rng() % 4001) - 2000;
            MA* m = w.r.make(1000000 + key, 1000000);
            queue_push_and_sort_MA(&w.f->window_queue_head, &w.f->window_queue_tail, m);
            list_MA* e = tree_insert_MA(w.T(), m);
            ASSERT_EQ(e->ma, m);
            model[key].push_back(m);
            present.push_back(m);
        } else {
            const std::size_t i = rng() % present.size();
            MA* m = present[i];
            // The last element fills the gap, which is fine because the order of present has no
            // meaning.
            present[i] = present.back();
            present.pop_back();
            delete queue_extract_MA(&w.f->window_queue_head, &w.f->window_queue_tail, m);
            list_MA* e = tree_q_delete(w.T(), m);
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(e->ma, m);
            delete e->customer;
            delete e->producer;
            delete e;
            auto& v = model[m->end1 - m->end2];
            v.erase(std::find(v.begin(), v.end(), m));
            // A key without records must leave the model, because its size is compared with the
            // number of nodes.
            if (v.empty()) model.erase(m->end1 - m->end2);
        }
        bool ok = true;
        std::vector<const avl_node*> inorder;
        const int height = check_subtree(w.T()->root, INT64_MIN, INT64_MAX, inorder, ok);
        ASSERT_TRUE(ok) << "step " << step;
        ASSERT_EQ(inorder.size(), model.size()) << "step " << step;
        // Height within the AVL bound 1.44 log2(n + 2).
        ASSERT_LE(height, 1.45 * std::log2(static_cast<double>(model.size()) + 2.0) + 1) << "step " << step;
        // The map iterates in ascending key order, so it can be stepped along with the in-order
        // list of nodes.
        auto it = model.begin();
        for (std::size_t k = 0; k < inorder.size(); ++k, ++it) {
            ASSERT_EQ(inorder[k]->key, it->first);
            ASSERT_EQ(inorder[k]->pred, k ? inorder[k - 1] : nullptr) << "step " << step;
            ASSERT_EQ(inorder[k]->succ, k + 1 < inorder.size() ? inorder[k + 1] : nullptr) << "step " << step;
            std::size_t n = 0;
            for (const list_MA* e = inorder[k]->head; e; e = e->succ) ++n;
            ASSERT_EQ(n, it->second.size());
        }
        ++checked;
    }
    EXPECT_EQ(checked, 6000);
}

TEST(GroupWindowTree, SearchPathDeeperThan255LevelsEndsTheRun) {
    // A degenerate chain (never produced by the balanced insertion) stands in for a corrupt tree.
    TreeWorld w;
    std::vector<std::unique_ptr<avl_node>> chain;
    for (int32_t k = 0; k < 300; ++k) {
        chain.push_back(std::make_unique<avl_node>());
        chain.back()->key = k;
        // Each node hangs to the right of the one before, so key 299 is reached only after passing
        // 299 other nodes.
        if (k) chain[k - 1]->child[1] = chain.back().get();
    }
    w.T()->root = chain[0].get();
    Records r;
    MA* deep = r.make(299, 0);
    testing::internal::CaptureStderr();
    try {
        tree_q_delete(w.T(), deep);
        FAIL() << "no exit";
    } catch (const KofaExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\" \n");
    // Key 1000 lies beyond the end of the chain, so the insertion has to descend through it as
    // well. It reports the excess depth with its own wording.
    MA* beyond = r.make(1000, 0);
    testing::internal::CaptureStderr();
    try {
        tree_insert_MA(w.T(), beyond);
        FAIL() << "no exit";
    } catch (const KofaExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\" \n");
    // The nodes belong to chain, which is destroyed before w. Left attached, they would be visited
    // and deleted again by clear_tree.
    w.T()->root = nullptr;
}

TEST(GroupWindowAllocation, FailuresReportTheirAllocationAndExitWithStatus1) {
    struct Case {
        bool existing_key;  // the key is already in the tree
        bool queue_only;    // a queue entry instead of a tree entry
        int allowed;        // allocations that succeed before the failing one
        const char* text;
    };
    // The allowed counts follow the allocation order. A new key takes the node, its first entry,
    // then the customer and producer tables. An existing key skips the node and takes the list
    // entry and the two tables.
    const Case cases[] = {
        {false, true, 0, "* Allocation Error :\"new_list_MA\", function \"\"queue_push_and_sort_MA\"()\"\n"},
        {false, false, 0, "* Allocation Error :\"n\", function \"\"new_avl_node\"()\"\n"},
        {false, false, 1, "* Allocation Error :\"first\", function \"\"new_data()\"()\"\n"},
        {false, false, 2, "* Allocation Error :\"first->customer\", function \"\"new_data()\"()\"\n"},
        {false, false, 3, "* Allocation Error :\"first->producer\", function \"\"new_data()\"()\"\n"},
        {true, false, 0, "* Allocation Error :\"new_list_MA\", function \"\"queue_push_and_sort_MA\"()\"\n"},
        {true, false, 1, "* Allocation Error :\"l->customer\", function \"\"main_regroup\"()\"\n"},
        {true, false, 2, "* Allocation Error :\"l->producer\", function \"\"main_regroup\"()\"\n"},
    };
    for (const Case& c : cases) {
        TreeWorld w;
        // Another key is present beforehand, so a failing insertion of a new key happens in a tree
        // that is not empty.
        w.enter(-3);
        if (c.existing_key) w.enter(7);
        MA* m = w.r.make(107, 100);  // key 7
        // This push needs an allocation of its own, so it is done before the countdown is armed.
        if (!c.queue_only) queue_push_and_sort_MA(&w.f->window_queue_head, &w.f->window_queue_tail, m);
        testing::internal::CaptureStderr();
        int status = -1;
        g_allocations_before_failure = c.allowed;
        try {
            if (c.queue_only)
                queue_push_and_sort_MA(&w.f->window_queue_head, &w.f->window_queue_tail, m);
            else
                tree_insert_MA(w.T(), m);
        } catch (const KofaExit& e) {
            status = e.status;
        }
        // Disarmed whatever happened. If the call made fewer allocations than allowed, the
        // leftover count would strike in a later case.
        g_allocations_before_failure = -1;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
        EXPECT_EQ(status, 1) << c.text;
        // The structures stay releasable: clear_tree (in the destructor) frees what was built.
    }
}

}  // namespace

// Grouping of neighbouring alignments: a sweep along the second sequence in passes of growing
// window size. A newcomer registers the window's alignments it could be appended to (its
// producers); an alignment leaving the window absorbs its best customer when the preference is
// mutual and the two anchor chains can be spliced.
//
// Entries that leave for good (after withdrawing, or replaced by the merged entry after a link)
// are only marked freed: other entries' tables may still name them, in the same slot and with
// the same value, so that they keep counting for the four-best order, the rejection by a full
// table and eviction. Their own tables are released at once and every step that would read or
// update them is skipped; the entries themselves are released by clear_tree at the end of the
// pass, so a reference to a freed entry never reaches released memory.
#include <cmath>
#include <cstdlib>

#include "post/post_internal.h"

namespace {

// Link values, splice products and merged scores are 32-bit signed values that wrap.
inline int32_t wadd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wsub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wmul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wabs(int32_t a) { return a < 0 ? wsub(0, a) : a; }
inline int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

inline int32_t tuple_end1(const tuple* t) { return wsub(t->end2, t->diag); }
inline int32_t tuple_begin1(const tuple* t) { return wsub(tuple_end1(t), t->size); }
inline int32_t tuple_begin2(const tuple* t) { return wsub(t->end2, t->size); }

int32_t diagonal_key(const MA* ma) { return wsub(ma->end1, ma->end2); }

const tuple* last_tuple(const tuple* t) {
    if (!t) return nullptr;
    while (t->succ) t = t->succ;
    return t;
}

// The value of appending C (starting g1, g2 letters after P's ends) to P through one gap.
int32_t link_value(int32_t score_p, int32_t score_c, int32_t g1, int32_t g2) {
    int32_t b = wadd(wadd(gv_gap_open, score_p), score_c);
    b = wadd(b, wmul(gv_gap_extend, wabs(wsub(g1, g2))));
    return wsub(b, wabs(wmul(min32(g1, g2), gv_max_cost)));
}

void free_tuple_run(tuple* from, const tuple* stop) {
    while (from != stop) {
        tuple* next = from->succ;
        delete from;
        from = next;
    }
}

// The entries of a table as they are now: the loops below update other tables, which may be
// this very one.
struct table_copy {
    int32_t count = 0;
    list_MA* entry[4] = {};
    explicit table_copy(const table_MA* t) {
        count = t->count;
        for (int32_t i = 0; i < count; ++i) entry[i] = t->entry[i];
    }
};

// cur gives up its customers: each drops cur from its producers (a freed customer has no
// producer table left, its side of the pair went with it).
void withdraw(list_MA* cur) {
    const table_copy customers(cur->customer);
    for (int32_t i = 0; i < customers.count; ++i)
        if (!customers.entry[i]->freed) table_MA_delete(customers.entry[i]->producer, cur);
}

// P (entry cur, out of the window already) absorbs C (entry e); the chains are spliced.
void link_pair(MA* P, list_MA* cur, MA* C, list_MA* e, feature* f) {
    diag_tree_t* T = &f->diag_tree;
    f->align_linked += 1;
    list_MA* e2 = tree_q_delete(T, C);
    if (!e2) e2 = e;  // a record has one tree entry: e2 is e
    if (list_MA* q = queue_extract_MA(&f->window_queue_head, &f->window_queue_tail, C)) {
        if (q->customer) print_warning("window_deleter : list_MA_pac->customer is not empty");
        if (q->producer) print_warning("window_deleter : list_MA_pac->customer is not empty");
        delete q->customer;
        delete q->producer;
        delete q;
    }
    C->tuples = nullptr;
    const int32_t g1 = wsub(C->begin1, P->end1);
    const int32_t g2 = wsub(C->begin2, P->end2);
    P->score = link_value(P->score, C->score, g1, g2);
    P->end1 = C->end1;
    P->end2 = C->end2;

    // The other partners forget cur and e2; freed ones have no tables left to update.
    const table_copy customers(cur->customer);
    for (int32_t i = 1; i < customers.count; ++i)
        if (!customers.entry[i]->freed) table_MA_delete(customers.entry[i]->producer, cur);
    const table_copy producers(e2->producer);
    for (int32_t i = 1; i < producers.count; ++i)
        if (!producers.entry[i]->freed) table_MA_delete(producers.entry[i]->customer, e2);

    // The merged record enters again under its new ends and takes over the very tables of e2
    // (customers) and cur (producers); cur and e2 keep naming them until they are freed below.
    queue_push_and_sort_MA(&f->window_queue_head, &f->window_queue_tail, P);
    list_MA* merged = tree_insert_MA(T, P);
    delete merged->customer;
    delete merged->producer;
    merged->customer = e2->customer;
    merged->producer = cur->producer;
    const table_copy inherited(merged->customer);
    for (int32_t i = 0; i < inherited.count; ++i) {
        list_MA* x = inherited.entry[i];
        if (x->freed) continue;  // no producer table left to redirect
        table_MA_delete(x->producer, e2);
        table_MA_insert(x->producer, merged, P->score, x);
    }
    search_producers(merged, f);
    // Freed only now: an eviction of cur or e2 during the search still reached (and updated) the
    // tables the merged entry took over.
    cur->producer = nullptr;
    e2->customer = nullptr;
    mark_entry_freed(cur, f);
    mark_entry_freed(e2, f);
}

// One pass over the run that starts at *link (prev is the record before it, null at the head;
// on_list false when the run is not on f's list). Answers the first record after the run and
// leaves the run's last kept record in *last_kept.
MA* regroup_pass(MA** link, MA* prev, bool on_list, feature* f, MA** last_kept) {
    diag_tree_t* T = &f->diag_tree;
    if (T->root || f->window_queue_head) clear_tree(f);  // left over by an interrupted pass
    T->root = nullptr;
    T->depth = 0;
    T->found = nullptr;
    f->window_queue_head = f->window_queue_tail = nullptr;
    f->window_end = 0;

    MA* first = *link;
    const int32_t chunk = first->chunk2;
    MA* m = first;
    for (; m && m->chunk2 == chunk; m = m->succ) {
        queue_push_and_sort_MA(&f->window_queue_head, &f->window_queue_tail, m);
        list_MA* n = tree_insert_MA(T, m);
        search_producers(n, f);
        const int64_t limit = static_cast<int64_t>(m->begin2) - f->window;
        if (limit > f->window_end) {
            f->window_end = static_cast<int32_t>(limit);
            window_deleter(f->window_end, f);
        }
        f->align_postpros += 1;
    }
    MA* after = m;
    f->window_end = gv_length2;
    window_deleter(gv_length2, f);
    clear_tree(f);

    // Absorbed records leave the list.
    MA* last = prev;
    bool kept = false;
    for (MA* r = *link; r != after;) {
        MA* next = r->succ;
        if (!r->tuples) {
            if (!kept) print_warning("main_regroup() : prev_MA undefined");
            *link = next;
            free_MA(r);
        } else {
            kept = true;
            last = r;
            link = &r->succ;
        }
        r = next;
    }
    if (on_list && !after) f->ma_tail = last;
    *last_kept = last;
    return after;
}

MA** link_of(feature* f, MA* prev) { return prev ? &prev->succ : &f->ma_head; }

}  // namespace

void search_producers(list_MA* entry, feature* f) {
    MA* M = entry->ma;
    avl_node* r = tree_neighbour(&f->diag_tree, diagonal_key(M));
    if (!r) return;
    // Keys a - d .. a + d; no bound without a gap extension cost.
    const bool bounded = gv_gap_extend != 0;
    const int64_t a = static_cast<int64_t>(M->begin1) - M->begin2;
    const int64_t d = bounded ? static_cast<int64_t>(gv_gap_open) / gv_gap_extend +
                                    static_cast<int64_t>(M->score) / (-static_cast<int64_t>(gv_gap_extend)) + 1
                              : 0;
    const int64_t lowest = a - d;
    const int64_t highest = a + d;
    const int32_t h = wadd(wmul(2, gv_delta), 1);
    const int64_t gap_bound = h > 0 ? 131072 / h : 131072;
    const tuple* F = M->tuples;

    avl_node* p = r;
    avl_node* q = r->succ;
    for (;;) {
        for (list_MA* x = r->tail; x; x = x->pred) {
            f->grouping_tests += 1;
            MA* C = x->ma;
            if (C == M) continue;
            const int32_t g2 = wsub(M->begin2, C->end2);
            const int32_t g1 = wsub(M->begin1, C->end1);
            if (std::llabs(static_cast<int64_t>(g2)) + 1 > gap_bound) continue;
            if (std::llabs(static_cast<int64_t>(g1)) + 1 > gap_bound) continue;
            const tuple* L = last_tuple(C->tuples);
            if (!F || !L) continue;
            const int32_t tg1 = wsub(tuple_begin1(F), tuple_end1(L));
            const int32_t tg2 = wsub(tuple_begin2(F), L->end2);
            if (wmul(wadd(wabs(wsub(tg2, tg1)), h), min32(tg1, tg2)) > 131072) continue;
            const int32_t b = link_value(C->score, M->score, g1, g2);
            if (b > (C->score > M->score ? C->score : M->score) && table_MA_insert(x->customer, entry, b, x)) {
                // A pair is in both tables or in neither.
                if (!table_MA_insert(entry->producer, x, b, entry)) table_MA_delete(x->customer, entry);
            }
        }
        if (r == p)
            p = p->pred;
        else
            q = q->succ;
        if (bounded) {
            if (p && p->key < lowest) p = nullptr;
            if (q && q->key > highest) q = nullptr;
        }
        if (p && q)
            r = (static_cast<int64_t>(q->key) - a) < (a - static_cast<int64_t>(p->key)) ? q : p;
        else if (p)
            r = p;
        else if (q)
            r = q;
        else
            break;
    }
}

bool splice_chains(MA* P, MA* C) {
    tuple* p1 = P->tuples;
    tuple* c1 = C->tuples;
    if (!p1 || !c1) return false;
    tuple* F = nullptr;
    tuple* E = nullptr;
    if (tuple_end1(p1) <= tuple_end1(c1) && p1->end2 <= c1->end2) {
        tuple* F0 = p1;
        while (F0->succ && tuple_end1(F0->succ) <= tuple_end1(c1) && F0->succ->end2 <= c1->end2) F0 = F0->succ;
        int32_t D = 524288;
        if (tuple_end1(c1) >= tuple_end1(F0) && c1->end2 >= F0->end2) {
            const int32_t y1 = wsub(tuple_begin1(c1), tuple_end1(F0));
            const int32_t y2 = wsub(tuple_begin2(c1), F0->end2);
            if (y1 <= 0 || y2 <= 0) {
                F = F0;
                E = c1;
                D = 0;
            } else {
                D = wmul(y1, y2);
                if (D > 524287) {
                    D = 524288;
                } else {
                    F = F0;
                    E = c1;
                }
            }
        }
        tuple* K = c1;
        for (tuple* Pt = F0; Pt; Pt = Pt->succ) {
            while (K && (tuple_end1(K) < tuple_end1(Pt) || K->end2 < Pt->end2)) K = K->succ;
            if (!K) break;
            const int32_t y1 = wsub(tuple_begin1(K), tuple_end1(Pt));
            const int32_t y2 = wsub(tuple_begin2(K), Pt->end2);
            if (y1 <= 0 || y2 <= 0) {
                F = Pt;
                E = K;
                D = 0;
            } else if (wmul(y1, y2) < D) {
                F = Pt;
                E = K;
                D = wmul(y1, y2);
            }
        }
        if (!F) return false;
    } else {
        E = c1;
        while (E && !(tuple_end1(E) >= tuple_end1(p1) && E->end2 >= p1->end2)) E = E->succ;
        if (!E) return false;
        F = p1;
    }
    // Shorten E from its start until it starts where F ends, on both sequences. E never ends
    // before F, so the size stays 0 or more (the same result as taking one letter at a time).
    const int64_t room1 = static_cast<int64_t>(tuple_end1(E)) - tuple_end1(F);
    const int64_t room2 = static_cast<int64_t>(E->end2) - F->end2;
    int64_t size = E->size;
    if (tuple_end1(F) > tuple_begin1(E) || F->end2 > tuple_begin2(E)) {
        if (room1 < size) size = room1;
        if (room2 < size) size = room2;
        if (size < 0) size = 0;
    }
    E->size = static_cast<int32_t>(size);
    // The tuples of P after F and those of C before E leave the chains and are released.
    tuple* rest = F->succ;
    F->succ = E;
    free_tuple_run(rest, nullptr);
    free_tuple_run(c1, E);
    C->tuples = nullptr;
    return true;
}

void window_deleter(int32_t limit, feature* f) {
    diag_tree_t* T = &f->diag_tree;
    while (f->window_queue_head && f->window_queue_head->ma->end2 < limit) {
        MA* P = f->window_queue_head->ma;
        list_MA* cur = tree_q_delete(T, P);
        delete queue_pop_MA(&f->window_queue_head, &f->window_queue_tail);
        if (!cur) {
            print_warning("window_deleter : missing list_MA_left in T ");
            continue;
        }
        bool linked = false;
        while (cur->customer->count > 0) {
            list_MA* e = cur->customer->entry[0];
            if (e->freed) {
                // Gone for good: its tables are released, only cur's reference is dropped.
                table_MA_delete(cur->customer, e);
                continue;
            }
            if (e->producer->entry[0] != cur) {
                withdraw(cur);
                break;
            }
            MA* C = e->ma;
            if (!splice_chains(P, C)) {
                table_MA_delete(cur->customer, e);
                table_MA_delete(e->producer, cur);
                continue;
            }
            link_pair(P, cur, C, e, f);
            linked = true;
            break;
        }
        if (!linked) mark_entry_freed(cur, f);
    }
}

MA* main_regroup(MA* first, feature* f) {
    if (!first) return nullptr;
    MA* prev = nullptr;
    bool on_list = f->ma_head == first;
    if (!on_list) {
        for (MA* r = f->ma_head; r; r = r->succ)
            if (r->succ == first) {
                prev = r;
                on_list = true;
                break;
            }
    }
    MA* last = nullptr;
    if (on_list) return regroup_pass(link_of(f, prev), prev, true, f, &last);
    MA* head = first;
    return regroup_pass(&head, nullptr, false, f, &last);
}

void group_alignments(feature* f) {
    if (gv_window_coef > 1.0 && gv_window_min <= gv_window_max) {
        MA* prev = nullptr;
        MA* first = f->ma_head;
        while (first) {
            MA* after = nullptr;
            MA* last = prev;
            // W, trunc(W x coefficient) + 1, ... while W does not exceed the maximum.
            for (double w = gv_window_min; w <= gv_window_max; w = std::trunc(w * gv_window_coef) + 1.0) {
                f->window = static_cast<int32_t>(w);
                after = regroup_pass(link_of(f, prev), prev, true, f, &last);
            }
            prev = last;
            first = after;
        }
    }
    if (f->ma_tail) f->ma_tail->succ = nullptr;
}

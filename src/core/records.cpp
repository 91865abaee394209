// Constructors of the shared records.
#include "core/fatal.h"
#include "core/records.h"

void initialise_aligment(int32_t count, feature* f) {
    f->buffer01.reset(new (std::nothrow) int32_t[static_cast<std::size_t>(count) + 1]);
    if (!f->buffer01) allocation_error("feature->buffer01", "initialise_aligment");
}

void CreateCountMA(feature* f) {
    try {
        f->MAcount.assign(32, 0);
    } catch (const std::bad_alloc&) {
        allocation_error("f->MAcount", "CreateCountMA");
    }
}

void InitFeature(feature** out) {
    feature* f = checked_new<feature>("feature", "InitFeature");
    f->ma_head = f->ma_tail = nullptr;
    f->scan_pos = f->chunk2 = f->diag_offset = f->score_threshold = 0;
    f->progress_dots = 1;
    initialise_aligment(kBuffer01Entries, f);
    CreateCountMA(f);
    f->tri_pair = int_directtable(64, 64);
    *out = f;
}

namespace {

// The records a thread takes before the heap: what recycle bins returned to it.
struct record_stock {
    tuple* tuples = nullptr;
    tuple_list* lists = nullptr;
};
thread_local record_stock t_stock;
thread_local recycle_bin* t_bin = nullptr;

template <class T>
void splice(T*& stock, T* head, T* tail) {
    if (!head) return;
    tail->succ = stock;
    stock = head;
}

template <class T>
void push(T*& head, T*& tail, T* x) {
    x->succ = head;
    head = x;
    if (!tail) tail = x;
}

}  // namespace

recycle_scope::recycle_scope(recycle_bin* bin) : previous_(t_bin) { t_bin = bin; }

recycle_scope::~recycle_scope() { t_bin = previous_; }

void StockRecycled(recycle_bin& bin) {
    splice(t_stock.tuples, bin.tuples, bin.tuples_tail);
    splice(t_stock.lists, bin.lists, bin.lists_tail);
    bin = recycle_bin{};
}

void FreeRecycled(recycle_bin& bin) {
    for (tuple* t = bin.tuples; t;) {
        tuple* next = t->succ;
        delete t;
        t = next;
    }
    for (tuple_list* tl = bin.lists; tl;) {
        tuple_list* next = tl->succ;
        delete tl;
        tl = next;
    }
    bin = recycle_bin{};
}

void ReleaseStock() {
    recycle_bin all;
    all.tuples = t_stock.tuples;
    all.lists = t_stock.lists;
    t_stock = record_stock{};
    FreeRecycled(all);
}

void release_tuple(tuple* t) {
    if (t_bin)
        push(t_bin->tuples, t_bin->tuples_tail, t);
    else
        delete t;
}

void release_tuple_list(tuple_list* tl) {
    if (t_bin)
        push(t_bin->lists, t_bin->lists_tail, tl);
    else
        delete tl;
}

tuple_list* CreateTupleList(const char* var) {
    tuple_list* tl = t_stock.lists;
    if (tl)
        t_stock.lists = tl->succ;
    else
        tl = checked_new<tuple_list>(var, "CreateTupleList");
    tl->succ = nullptr;
    tl->tuples = nullptr;
    return tl;
}

tuple* CreateTuple(int32_t end2, int32_t diag, int32_t size) {
    tuple* t = t_stock.tuples;
    if (t)
        t_stock.tuples = t->succ;
    else
        t = checked_new<tuple>("_tuple_tmp", "CreateTuple");
    t->succ = nullptr;
    t->end2 = end2;
    t->diag = diag;
    t->size = size;
    return t;
}

MA* CreateMA(int32_t begin1, int32_t begin2, int32_t end1, int32_t end2, tuple_list* chain, tuple* previous,
             tuple* first, tuple* last, int32_t score, feature* f) {
    MA* ma = checked_new<MA>("ma", "CreateMA");
    ma->succ = nullptr;
    ma->begin1 = begin1;
    ma->begin2 = begin2;
    ma->end1 = end1;
    ma->end2 = end2;
    ma->score = score;
    // Unlink the run first..last from its chain.
    if (previous)
        previous->succ = last->succ;
    else
        chain->tuples = last->succ;
    last->succ = nullptr;
    ma->tuples = first;
    ma->reverse = static_cast<uint8_t>(f->reverse);
    ma->chunk2 = f->chunk2;
    ma->chunk1 = f->chunk1;
    // Modulo 2^32: with inputs of more than 2^31 letters in all the offset diagonal may have
    // wrapped, while the diagonal without the offset always fits.
    for (tuple* t = first; t; t = t->succ)
        t->diag = static_cast<int32_t>(static_cast<uint32_t>(t->diag) - static_cast<uint32_t>(f->diag_offset));
    if (f->ma_tail)
        f->ma_tail->succ = ma;
    else
        f->ma_head = ma;
    f->ma_tail = ma;
    f->align_detected += 1;
    return ma;
}

void free_tuples(tuple* t) {
    while (t) {
        tuple* next = t->succ;
        release_tuple(t);
        t = next;
    }
}

void free_MA(MA* ma) {
    if (!ma) return;
    free_tuples(ma->tuples);
    delete ma;
}

void free_MA_list(MA* head) {
    while (head) {
        MA* next = head->succ;
        free_MA(head);
        head = next;
    }
}

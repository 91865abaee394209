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

tuple_list* CreateTupleList(const char* var) {
    tuple_list* tl = checked_new<tuple_list>(var, "CreateTupleList");
    tl->succ = nullptr;
    tl->tuples = nullptr;
    return tl;
}

tuple* CreateTuple(int32_t end2, int32_t diag, int32_t size) {
    tuple* t = checked_new<tuple>("_tuple_tmp", "CreateTuple");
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
        delete t;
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

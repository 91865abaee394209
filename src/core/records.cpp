// Constructors of the shared records.
#include "core/fatal.h"
#include "core/records.h"

// Builds strand contexts and manages the life of tuples, chain records and alignment records. The
// id decides how a record is released: with 0 it was allocated alone and is deleted, while a
// pooled one lies inside a block and can only be pushed on the bin that recycle_scope installed in
// the thread-local t_bin. record_pool takes such bins back and adds a block when its fresh slots
// run out. CreateMA turns a run of a chain into an alignment record that shares no tuple with the
// pool.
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

// The caller's pointer is set last, once the buffer, MAcount and tri_pair have been built.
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

thread_local recycle_bin* t_bin = nullptr;

// Only a push on an empty list sets the tail, as later records go in front. splice relies on it to
// join whole lists without walking them.
template <class T>
void push(T*& head, T*& tail, T* x) {
    x->succ = head;
    head = x;
    if (!tail) tail = x;
}

template <class T>
void splice(T*& head, T*& tail, T* first, T* last) {
    if (!first) return;
    last->succ = head;
    head = first;
    if (!tail) tail = last;
}

}  // namespace

tuple* record_pool::fresh_tuple() {
    // Numbering starts at 1, so slot 0 of the first block stays unused and the empty() test has to
    // trigger the first allocation. After id 4095 the low 12 bits are zero: a second block is
    // added and numbering goes on at 1 << 12 = 4096.
    if ((tuple_next_ & (kBlock - 1)) == 0 || tuple_blocks_.empty()) {
        // Ids are 32-bit: a pool never holds 2^32 records at once in any real run.
        if (tuple_blocks_.size() >= (std::size_t{1} << (32 - kShift)))
            allocation_error("_tuple_tmp", "CreateTuple");
        try {
            tuple_blocks_.emplace_back(new tuple[kBlock]);
        } catch (const std::bad_alloc&) {
            allocation_error("_tuple_tmp", "CreateTuple");
        }
        if (tuple_blocks_.size() > 1) tuple_next_ = static_cast<uint32_t>(tuple_blocks_.size() - 1) << kShift;
    }
    tuple* t = tuple_of(tuple_next_);
    t->id = tuple_next_++;
    return t;
}

tuple_list* record_pool::fresh_list(const char* var) {
    // Lists have blocks and a counter of their own, so a tuple and a list may carry the same id.
    if ((list_next_ & (kBlock - 1)) == 0 || list_blocks_.empty()) {
        if (list_blocks_.size() >= (std::size_t{1} << (32 - kShift))) allocation_error(var, "CreateTupleList");
        try {
            list_blocks_.emplace_back(new tuple_list[kBlock]);
        } catch (const std::bad_alloc&) {
            allocation_error(var, "CreateTupleList");
        }
        if (list_blocks_.size() > 1) list_next_ = static_cast<uint32_t>(list_blocks_.size() - 1) << kShift;
    }
    tuple_list* tl = list_blocks_.back().get() + (list_next_ & (kBlock - 1));
    tl->id = list_next_++;
    return tl;
}

// The bin's records go ahead of the spare ones and are taken first. The bin is emptied because
// otherwise two lists would hold the same records.
void record_pool::take(recycle_bin& bin) {
    splice(spare.tuples, spare.tuples_tail, bin.tuples, bin.tuples_tail);
    splice(spare.lists, spare.lists_tail, bin.lists, bin.lists_tail);
    bin = recycle_bin{};
}

recycle_scope::recycle_scope(recycle_bin* bin) : previous_(t_bin) { t_bin = bin; }

// Scopes on one thread must end in the reverse order of their creation, or the wrong bin is put
// back.
recycle_scope::~recycle_scope() { t_bin = previous_; }

void StockRecycled(recycle_bin& bin, record_pool& pool) { pool.take(bin); }

void FreeRecycled(recycle_bin& bin) {
    for (tuple* t = bin.tuples; t;) {
        tuple* next = t->succ;
        // A pooled record has no allocation of its own to delete; it is merely dropped from the
        // bin and goes with its block.
        if (t->id == 0) delete t;
        t = next;
    }
    for (tuple_list* tl = bin.lists; tl;) {
        tuple_list* next = tl->succ;
        if (tl->id == 0) delete tl;
        tl = next;
    }
    bin = recycle_bin{};
}

// Pushing overwrites succ and deleting ends the record, so a caller walking a list must read succ
// first.
void release_tuple(tuple* t) {
    if (t->id == 0)
        delete t;
    else if (t_bin)
        push(t_bin->tuples, t_bin->tuples_tail, t);
}

// Only the chain record itself is released; the tuples it points to need their own release.
void release_tuple_list(tuple_list* tl) {
    if (!tl) return;
    if (tl->id == 0)
        delete tl;
    else if (t_bin)
        push(t_bin->lists, t_bin->lists_tail, tl);
}

tuple_list* CreateTupleList(const char* var) { return checked_new<tuple_list>(var, "CreateTupleList"); }

tuple* CreateTuple(int32_t end2, int32_t diag, int32_t size) {
    tuple* t = checked_new<tuple>("_tuple_tmp", "CreateTuple");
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
    // Has to follow the unlinking, which reads last->succ; the walks below stop at this null.
    last->succ = nullptr;
    // Pooled tuples are copied out: the record lives on after the scan and its pool.
    ma->tuples = first;
    // link points at the field that names the current tuple, so a copy takes its place without
    // tracking a predecessor.
    for (tuple** link = &ma->tuples; *link; link = &(*link)->succ) {
        tuple* t = *link;
        if (t->id == 0) continue;
        // The omitted id takes its default of 0, which marks the copy as allocated on its own.
        // succ is copied before the release below can overwrite it.
        tuple* own = new (std::nothrow) tuple{t->succ, t->end2, t->diag, t->size};
        if (!own) {
            // The copies made so far and the rest of the run go with the record.
            free_tuples(ma->tuples);
            delete ma;
            allocation_error("ma", "CreateMA");
        }
        *link = own;
        release_tuple(t);
    }
    // The tuple that first named may have been released by the loop. The walk below removes the
    // offset: with diag_offset 1000, a diagonal of 1250 becomes 250.
    first = ma->tuples;
    ma->reverse = static_cast<uint8_t>(f->reverse);
    ma->chunk2 = f->chunk2;
    ma->chunk1 = f->chunk1;
    // Modulo 2^32: with inputs of more than 2^31 letters in all the offset diagonal may have
    // wrapped, while the diagonal without the offset always fits.
    for (tuple* t = first; t; t = t->succ)
        t->diag = static_cast<int32_t>(static_cast<uint32_t>(t->diag) - static_cast<uint32_t>(f->diag_offset));
    // Appending at the tail keeps the records in order of creation.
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

// The ma_head and ma_tail of a feature are not touched, so whoever frees its list must clear them
// before they are used again.
void free_MA_list(MA* head) {
    while (head) {
        MA* next = head->succ;
        free_MA(head);
        head = next;
    }
}

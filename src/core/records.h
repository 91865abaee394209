// The records that the stages hand on to one another, and the strand context that one strand
// pass of the search owns.
//
// Data flows as tuples (seed hits merged along a diagonal), chains of tuples (tuple_list), and
// alignment records (MA). Everything a strand pass writes lives in its feature, so two passes
// with two features never share mutable state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/tables.h"

struct tuple {
    tuple* succ;
    int32_t end2;
    int32_t diag;
    int32_t size;
    // Place in the record pool of the scan that made it (record_pool); 0 for a tuple allocated
    // on its own, as every tuple of an alignment record is.
    uint32_t id = 0;
};

struct tuple_list {
    tuple_list* succ;
    tuple* tuples;
    uint32_t id = 0;  // as tuple::id
};

struct MA {
    MA* succ;
    tuple* tuples;
    int32_t begin1;
    int32_t begin2;
    int32_t end1;
    int32_t end2;
    int32_t score;
    float entropy;
    float mutual_info;
    int32_t mutations1[3];
    int32_t ts;
    int32_t tv;
    int32_t gaps;
    int32_t base_insert1;
    int32_t base_insert2;
    int32_t num_insert1;
    int32_t num_insert2;
    int32_t mutations2[3];
    int32_t chunk1;
    int32_t chunk2;
    uint8_t reverse;
};

// Where a scan hands its closed chains when they are not aligned on the spot (hits.h).
class chain_receiver;
// Where a scan takes the seed hits looked up ahead by other threads (hits.h).
class hit_source;
// The threads of the search (core/workers.h).
class worker_pool;

// Grouping workspace types, defined by the grouping stage.
struct list_MA;
struct avl_node;

struct diag_tree_t {
    avl_node* root = nullptr;
    int32_t depth = 0;
    avl_node* path[256] = {};
    uint8_t dir[256] = {};
    avl_node* found = nullptr;
};

constexpr int32_t kBuffer01Entries = 4194304;

// Released records waiting to be taken again (linked by succ).
struct recycle_bin {
    tuple* tuples = nullptr;
    tuple* tuples_tail = nullptr;
    tuple_list* lists = nullptr;
    tuple_list* lists_tail = nullptr;
};

// The tuples and chain records of a strand context's scans. They are carved from blocks that
// live as long as the context and taken again once released, so that a scan neither allocates
// nor frees per hit or per chain once the blocks cover its live chains. A record's id names its
// place: block id >> kShift, slot id & (kBlock - 1); id 0 is never given out. Only the thread
// running the scan takes records; other threads release theirs into bins handed back to it.
class record_pool {
public:
    static constexpr uint32_t kShift = 12;
    static constexpr uint32_t kBlock = uint32_t{1} << kShift;

    record_pool() = default;
    record_pool(const record_pool&) = delete;
    record_pool& operator=(const record_pool&) = delete;

    tuple* tuple_of(uint32_t id) const { return tuple_blocks_[id >> kShift].get() + (id & (kBlock - 1)); }
    // Records with succ (and the list's tuples) null; var names a list's allocation in the
    // failure message.
    tuple* make_tuple(int32_t end2, int32_t diag, int32_t size) {
        tuple* t = spare.tuples;
        if (t) {
            spare.tuples = t->succ;
            // Released records lie anywhere: the next one is requested now, long before it is taken.
            if (spare.tuples)
                __builtin_prefetch(spare.tuples, 1, 3);
            else
                spare.tuples_tail = nullptr;
        } else {
            t = fresh_tuple();
        }
        t->succ = nullptr;
        t->end2 = end2;
        t->diag = diag;
        t->size = size;
        return t;
    }
    tuple_list* make_list(const char* var) {
        tuple_list* tl = spare.lists;
        if (tl) {
            spare.lists = tl->succ;
            if (spare.lists)
                __builtin_prefetch(spare.lists, 1, 3);
            else
                spare.lists_tail = nullptr;
        } else {
            tl = fresh_list(var);
        }
        tl->succ = nullptr;
        tl->tuples = nullptr;
        return tl;
    }
    // Takes the bin's records for reuse; empties the bin.
    void take(recycle_bin& bin);

    recycle_bin spare;  // released records, taken before fresh slots

private:
    tuple* fresh_tuple();
    tuple_list* fresh_list(const char* var);

    std::vector<std::unique_ptr<tuple[]>> tuple_blocks_;
    uint32_t tuple_next_ = 1;
    std::vector<std::unique_ptr<tuple_list[]>> list_blocks_;
    uint32_t list_next_ = 1;
};

// The strand context: one strand pass's inputs, scratch space, result list and counters.
struct feature {
    const uint8_t* seq = nullptr;
    int32_t seq_len = 0;
    int32_t reverse = 0;
    int32_t diag_offset = 0;
    std::unique_ptr<int32_t[]> buffer01;  // left uninitialised: untouched pages cost no memory
    // Dynamic-programming rows of a band too wide for buffer01. Chaining limits keep real bands
    // far below that size, so this stays empty in every ordinary run.
    std::vector<int32_t> wide_rows;
    int32_t progress_dots = 0;
    // Progress marks that an abandoned attempt at this pass has written already: the attempt
    // made again counts them without writing them a second time.
    int32_t quiet_marks = 0;
    // Null: the scan aligns its closed chains itself at each hand-over. Otherwise they go to
    // this receiver (the alignment stage run by other threads), and the progress marks with them.
    chain_receiver* chains_out = nullptr;
    // Null: the scan looks its seed keys up itself. Otherwise it takes them from this source.
    hit_source* hits_in = nullptr;
    // Null: the scan builds its seed indexes alone. Otherwise the idle threads of this pool help.
    worker_pool* index_pool = nullptr;
    std::vector<int32_t> MAcount;  // 32 entries
    // Set while several records are searched together: the -O bookkeeping only counts, and a
    // diagnostic of the chaining is noted instead of written, for the driver to decide whether
    // the search of each record alone would have printed the same.
    bool count_only = false;
    bool diagnostic_held = false;
    int32_t score_threshold = 0;
    tuple_list* tl_head = nullptr;
    tuple_list* tl_tail = nullptr;
    MA* ma_head = nullptr;
    MA* ma_tail = nullptr;
    int32_t scan_pos = 0;
    int32_t chunk2 = 0;
    int32_t chunk1 = 0;
    // Processor-clock ticks. 64-bit so that a long run cannot wrap them.
    int64_t last_clock = 0;
    int64_t cpu_preproc = 0;
    int64_t cpu_chain = 0;
    int64_t cpu_align = 0;
    int64_t cpu_postproc = 0;
    // Run counters. 64-bit: a search of tens of megabases passes 2^31 single hits.
    int64_t keys_removed = 0;
    int64_t single_hit = 0;
    int64_t single_hit_tests = 0;
    int64_t single_hit_ext = 0;
    int64_t align_tested = 0;
    int64_t chains_built = 0;
    int64_t align_detected = 0;
    int64_t grouping_tests = 0;
    int64_t align_postpros = 0;
    int64_t align_linked = 0;
    // Grouping workspace: the window queue, the diagonal tree and the entries freed during the
    // current pass (released by clear_tree at its end).
    int32_t window = 0;
    int32_t window_end = 0;
    list_MA* window_queue_head = nullptr;
    list_MA* window_queue_tail = nullptr;
    diag_tree_t diag_tree;
    list_MA* freed_entries = nullptr;
    int32_t tri_count1[64] = {};
    int32_t tri_count2[64] = {};
    int32_t tri_count_match[64] = {};
    direct_table<int32_t> tri_pair;  // 64 x 64
    // The tuples and chain records of this context's scans; declared last, so that it outlives
    // nothing that could still name one of its records.
    record_pool records;
};

// Creates a strand context with zeroed counters, its extension buffer, MAcount and tri_pair.
void InitFeature(feature** out);
void initialise_aligment(int32_t count, feature* f);
void CreateCountMA(feature* f);

// Records allocated on their own (id 0), for what is built outside a scan. var names the
// allocation in the failure message: "tl" for the scan's empty list head, "_tl_tmp" for a chain
// created during the scan (the scan takes both from its context's pool, with the same names).
tuple_list* CreateTupleList(const char* var = "tl");
tuple* CreateTuple(int32_t end2, int32_t diag, int32_t size);
// The run first..last leaves the chain for the new record; pooled tuples of the run are replaced
// by tuples of the record's own, so that the record outlives the pool.
MA* CreateMA(int32_t begin1, int32_t begin2, int32_t end1, int32_t end2, tuple_list* chain,
             tuple* previous, tuple* first, tuple* last, int32_t score, feature* f);

// Releasing records. A record allocated on its own is freed. A pooled record goes to the bin
// installed on the calling thread: the pool's own spare list on the scan's thread, a bin handed
// back to the scan's thread on the alignment stage's threads; with no bin it is left to its
// pool, which frees its blocks with the strand context.
class recycle_scope {
public:
    explicit recycle_scope(recycle_bin* bin);
    ~recycle_scope();
    recycle_scope(const recycle_scope&) = delete;
    recycle_scope& operator=(const recycle_scope&) = delete;

private:
    recycle_bin* previous_;
};
// Moves the bin's records to pool for reuse (the calling thread must be the one that takes from
// pool); empties the bin.
void StockRecycled(recycle_bin& bin, record_pool& pool);
// Gives up the bin's records: pooled ones stay with their pool, the others are freed; empties
// the bin.
void FreeRecycled(recycle_bin& bin);
// Releases one record as described above.
void release_tuple(tuple* t);
void release_tuple_list(tuple_list* tl);

// Frees a chain of tuples starting at t.
void free_tuples(tuple* t);
// Frees an MA with its tuples.
void free_MA(MA* ma);
// Frees a whole list of MA records.
void free_MA_list(MA* head);

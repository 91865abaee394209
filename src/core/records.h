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
};

struct tuple_list {
    tuple_list* succ;
    tuple* tuples;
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
};

// Creates a strand context with zeroed counters, its extension buffer, MAcount and tri_pair.
void InitFeature(feature** out);
void initialise_aligment(int32_t count, feature* f);
void CreateCountMA(feature* f);

// var names the allocation in the failure message: "tl" for the scan's empty list head,
// "_tl_tmp" for a chain created during the scan.
tuple_list* CreateTupleList(const char* var = "tl");
tuple* CreateTuple(int32_t end2, int32_t diag, int32_t size);
MA* CreateMA(int32_t begin1, int32_t begin2, int32_t end1, int32_t end2, tuple_list* chain,
             tuple* previous, tuple* first, tuple* last, int32_t score, feature* f);

// Recycling of tuples and chain records across threads. The scan allocates them, the alignment
// stage's threads release them: handing them back to the scan's thread, which takes them again
// before the heap, spares the allocator the slow path of memory freed by another thread.
struct recycle_bin {
    tuple* tuples = nullptr;
    tuple* tuples_tail = nullptr;
    tuple_list* lists = nullptr;
    tuple_list* lists_tail = nullptr;
};
// While it lives, the records the calling thread releases go to bin instead of the heap.
class recycle_scope {
public:
    explicit recycle_scope(recycle_bin* bin);
    ~recycle_scope();
    recycle_scope(const recycle_scope&) = delete;
    recycle_scope& operator=(const recycle_scope&) = delete;

private:
    recycle_bin* previous_;
};
// Moves the bin's records to the calling thread's stock, which CreateTuple and CreateTupleList
// take before the heap; empties the bin.
void StockRecycled(recycle_bin& bin);
// Frees the bin's records; empties the bin.
void FreeRecycled(recycle_bin& bin);
// Frees the calling thread's stock.
void ReleaseStock();
// Releases one record: to the thread's bin if one is installed, else to the heap.
void release_tuple(tuple* t);
void release_tuple_list(tuple_list* tl);

// Frees a chain of tuples starting at t.
void free_tuples(tuple* t);
// Frees an MA with its tuples.
void free_MA(MA* ma);
// Frees a whole list of MA records.
void free_MA_list(MA* head);

// The post-processing stage's own pieces: the quality measures one by one, the sort keys, and the
// grouping's window structures (entry lists, link tables, the threaded diagonal tree) with the
// steps of a grouping pass. Only src/post and its tests include this; the driver uses post.h.
#pragma once

#include <cstdint>

#include "core/fatal.h"
#include "post/post.h"

// ---------------------------------------------------------------------------------------------
// Quality measures.

// Measures one record (seq2 from the start of the record's chunk2); true when it must go.
bool measure_alignment(feature* f, MA* ma, const uint8_t* seq1, const uint8_t* seq2);
// Shannon entropy in bits of 64 trinucleotide counts (0 for no count).
double trinucleotide_entropy(const int32_t counts[64]);
// Pair information of 64 x 64 observed pair counts (index 64 x first + second) against the
// expected table (same layout; null counts as all 0.0). 0 or negative.
double pair_information(const int32_t* counts, const double* expected);

// ---------------------------------------------------------------------------------------------
// Sort keys.

// The criterion key of a record under gv_sort_criterion (larger keys are printed first).
int32_t sort_key(const MA* ma);
// The block key of a record under gv_sort_chunks; codes 0-3 have none (-1), and key_sort in block
// mode then moves every record on its own.
int64_t block_key(const MA* ma);

// ---------------------------------------------------------------------------------------------
// Grouping's window structures.

struct table_MA;

// One window entry: an entry of the window queue (no tables) or of a diagonal node (both tables).
struct list_MA {
    MA* ma;
    list_MA* succ;
    list_MA* pred;
    table_MA* customer;  // entries this one could absorb
    table_MA* producer;  // entries that could absorb this one
    // Set when the entry leaves for good; the entry itself stays readable until the end of the
    // pass because other tables may still name it.
    bool freed;
    list_MA* next_freed;
};

// The four best links of one entry, best value first; equal values in insertion order.
struct table_MA {
    int32_t count;
    int32_t value[4];
    list_MA* entry[4];
};

// A node of the diagonal tree: one diagonal (end1 - end2) with its entries in end2 order,
// threaded with the other nodes in key order.
struct avl_node {
    avl_node* child[2];  // 0 left (smaller keys), 1 right
    int32_t balance;     // height of the right subtree minus that of the left: -1, 0 or +1
    int32_t key;
    avl_node* pred;
    avl_node* succ;
    list_MA* head;
    list_MA* tail;
};

// Entry lists (Q and the lists of the nodes), sorted by end2, equal ones in arrival order.
// Answers the new entry (no tables).
list_MA* queue_push_and_sort_MA(list_MA** head, list_MA** tail, MA* ma);
// Unlinks and answers the entry of ma; null (with a warning) when it is absent.
list_MA* queue_extract_MA(list_MA** head, list_MA** tail, MA* ma);
// Unlinks and answers the first entry (null for an empty list).
list_MA* queue_pop_MA(list_MA** head, list_MA** tail);

// Answers 1 when (value, entry) went into the table, 0 when the full table rejected it. owner is
// the entry the table belongs to: an evicted entry loses its reciprocal link to owner.
int32_t table_MA_insert(table_MA* table, list_MA* entry, int32_t value, list_MA* owner);
// Removes the first occurrence of entry (warning when there is none).
void table_MA_delete(table_MA* table, list_MA* entry);
table_MA* new_table_MA(const char* var, const char* func);

// The node of key; else the one with the largest smaller key; else the smallest larger; null
// for an empty tree.
avl_node* tree_neighbour(const diag_tree_t* T, int32_t key);
// Enters ma under the key end1 - end2; answers its entry, with two empty tables.
list_MA* tree_insert_MA(diag_tree_t* T, MA* ma);
// Fills a new node: key, the first entry (with two empty tables) and its place in the thread
// next to neighbour (the result of tree_neighbour before the node was inserted).
list_MA* new_data(avl_node* node, avl_node* neighbour, MA* ma);
avl_node* new_avl_node();
// Unlinks and answers the entry of ma; a node left without entries leaves the tree and the
// thread. Null (with a warning) when the key is absent.
list_MA* tree_q_delete(diag_tree_t* T, MA* ma);
// Marks an entry freed: its tables are released now, the entry (kept on f's freed list) at the end
// of the pass.
void mark_entry_freed(list_MA* entry, feature* f);
// Empties Q and T without any linking and releases every entry freed during the pass.
void clear_tree(feature* f);

// One pass with the window size in f->window over the run of records with first's chunk2;
// answers the first record after the run.
MA* main_regroup(MA* first, feature* f);
void search_producers(list_MA* entry, feature* f);
void window_deleter(int32_t limit, feature* f);
// Joins the chain of C after the chain of P; false (chains untouched) when no splice point
// exists. The tuples that leave the chains are freed; C's chain is then empty.
bool splice_chains(MA* P, MA* C);

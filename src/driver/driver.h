// Run driver and command line: the run's settings, the shared records that every stage passes
// on, fatal-exit helpers, the command line and the run driver itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "input/input.h"

// ---------------------------------------------------------------------------------------------
// Ending the process.
//
// Every failure is fatal and reported where it is met. Instead of calling exit() deep inside a
// stage, kofa_exit throws KofaExit, which the program entry turns into the exit status after
// flushing every stream. Tests and fuzz targets can therefore run a failing path in-process.

struct KofaExit {
    int status;
};

[[noreturn]] void kofa_exit(int status);

// "* Allocation Error :\"<var>\", function \"<func>()\"\n", then exit status 1.
[[noreturn]] void allocation_error(const char* var, const char* func);

// "* Warning : \"<text>\" \n" on stderr; the run goes on.
void print_warning(const char* text);

// Resizes a vector, reporting a failed allocation with the exact allocation message.
template <class T>
void checked_resize(std::vector<T>& v, std::size_t n, const char* var, const char* func) {
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        allocation_error(var, func);
    } catch (const std::length_error&) {
        allocation_error(var, func);
    }
}

template <class T>
void checked_assign(std::vector<T>& v, std::size_t n, const T& value, const char* var, const char* func) {
    try {
        v.assign(n, value);
    } catch (const std::bad_alloc&) {
        allocation_error(var, func);
    } catch (const std::length_error&) {
        allocation_error(var, func);
    }
}

// Allocates one record, reporting a failure with the exact allocation message.
template <class T>
T* checked_new(const char* var, const char* func) {
    T* p = new (std::nothrow) T();
    if (!p) allocation_error(var, func);
    return p;
}

// ---------------------------------------------------------------------------------------------
// Two-dimensional tables: one allocation holding the row addresses followed by the rows, so a
// table is released by one free and cleared by clearing rows x columns entries from row 0.

template <class T>
class direct_table {
public:
    direct_table() = default;
    direct_table(int32_t rows, int32_t cols);
    ~direct_table() { std::free(block_); }
    direct_table(const direct_table&) = delete;
    direct_table& operator=(const direct_table&) = delete;
    direct_table(direct_table&& o) noexcept : block_(o.block_), rows_(o.rows_), cols_(o.cols_) {
        o.block_ = nullptr;
        o.rows_ = o.cols_ = 0;
    }
    direct_table& operator=(direct_table&& o) noexcept {
        if (this != &o) {
            std::free(block_);
            block_ = o.block_;
            rows_ = o.rows_;
            cols_ = o.cols_;
            o.block_ = nullptr;
            o.rows_ = o.cols_ = 0;
        }
        return *this;
    }

    T* operator[](int32_t r) const { return row_ptrs()[r]; }
    T** rows_ptr() const { return row_ptrs(); }
    T* first_row() const { return rows_ ? row_ptrs()[0] : nullptr; }
    int32_t rows() const { return rows_; }
    int32_t cols() const { return cols_; }
    bool empty() const { return block_ == nullptr; }
    void clear() const;  // sets rows x columns entries to 0

private:
    T** row_ptrs() const { return static_cast<T**>(block_); }
    void* block_ = nullptr;
    int32_t rows_ = 0;
    int32_t cols_ = 0;
};

direct_table<int32_t> int_directtable(int32_t rows, int32_t cols);
direct_table<double> double_directtable(int32_t rows, int32_t cols);

// ---------------------------------------------------------------------------------------------
// Settings. Process-wide, set from the command line and fixed before the search.

constexpr int kMaxMotifs = 32;
constexpr std::size_t kFileNameSlot = 16384;  // bytes per file-name slot, terminator included

extern int32_t gv_display;
extern int32_t gv_reverse;
extern int32_t gv_lowercase;
extern int32_t gv_sort;
extern int32_t gv_sort_criterion;
extern int32_t gv_sort_chunks;
extern FILE* gv_output;  // null: results go to stdout
extern int32_t gv_tandem;
extern int32_t gv_max_output;
extern int32_t gv_selected_chunk;
extern int32_t gv_matrix;
extern int32_t gv_costs[4];  // match, transversion, transition, other
extern int32_t gv_gap_open;
extern int32_t gv_gap_extend;
extern int32_t gv_xdrop;
extern double gv_evalue;
extern double gv_lambda;
extern double gv_K;
extern int32_t gv_window_min;
extern int32_t gv_window_max;
extern double gv_window_coef;
extern std::string gp_motif[kMaxMotifs];
extern int32_t gv_nb_motifs;
extern int32_t gv_motif_weight[kMaxMotifs];
extern int32_t gv_motif_span[kMaxMotifs];
extern int32_t gv_min_span;
extern int32_t gv_hit_criterion;
extern double gv_entropy;
extern double gv_trim;
extern int32_t gv_mutation_rate;
extern int32_t gv_alpha_rate;
extern int32_t gv_indel_rate;

// Sequence files named on the command line, in order.
extern std::string gp_file[2];
extern int32_t gv_nb_files;

// Derived values.
extern int32_t gv_full_matrix;
extern int32_t gv_max_cost;
extern int32_t gv_rho;
extern int32_t gv_delta;
extern int32_t gv_rho_delta;
extern std::vector<int32_t> gv_delta_shift;  // empty until initialise_deltashift
extern direct_table<int32_t> gp_score_table;  // 32 x 32
// Largest absolute entry of the score table as the search uses it (set once the table is final;
// 0 until then, when readers must look at the table themselves).
extern int64_t gv_score_bound;

// The -M presets: match, transversion, transition, other, gap open, gap extend.
extern const int32_t kMatrixPresets[5][6];

// Restores every setting to its static default, installs the default seeds and builds the
// score table from the default costs (what the program does before reading its command line).
// Closes a -o file left open by an earlier parse.
void ResetSettings();

// Where results go: the -o file or stdout.
inline FILE* result_stream() { return gv_output ? gv_output : stdout; }

// ---------------------------------------------------------------------------------------------
// Command line.

void ParseCommandLine(int argc, char** argv);
[[noreturn]] void PrintUsage();                       // help text, exit status 0
[[noreturn]] void ErrorExit(const char* a, const char* b, const char* c);  // message, help, status 1
void InitMotifs();

// Each reader takes the element after the option at argv[*pos] (moving *pos onto it), converts
// it, checks it against the inclusive range and stores it. A missing element, a failed
// conversion or a value out of range ends the run through ErrorExit, naming the option as typed.
void ReadIntArgument(int argc, char** argv, int* pos, int32_t lower, int32_t upper, int32_t* dest);
void ReadRealArgument(int argc, char** argv, int* pos, double lower, double upper, double* dest);
// Two integers written "<int>,<int>"; each has its own range.
void ReadIntPairArgument(int argc, char** argv, int* pos, int32_t lower1, int32_t upper1, int32_t lower2,
                         int32_t upper2, int32_t* dest1, int32_t* dest2);

// Base-10 integer after optional white space and sign; the text after the digits is ignored.
// False when there is no number or the value does not fit 32 bits.
bool ScanInt32(const char* text, int32_t* value);

// Decimal or exponent notation after optional white space and sign; the text after the number
// is ignored and a text without a number reads as 0.0 ("inf", "nan" and hexadecimal forms are
// not numbers here). False when the value overflows or underflows (is too large for a double,
// or nonzero but below the smallest normal double). *end, if given, receives where the number
// stops (text itself when there is none). The decimal point is always '.', whatever the locale.
bool ScanReal(const char* text, double* value, const char** end = nullptr);

// The wider notation of a C "%lf" conversion: decimal and exponent notation as above, plus
// "inf", "infinity", "nan", "nan(...)" in any case and hexadecimal floats ("0x1.8p3"). False
// when no number starts the text (after white space). A value too large or too small for a
// double is stored as NaN, which fails every range check. *end receives where the number stops.
bool ScanCReal(const char* text, double* value, const char** end);

// ---------------------------------------------------------------------------------------------
// Records.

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

struct feature {
    const uint8_t* seq = nullptr;
    int32_t seq_len = 0;
    int32_t reverse = 0;
    int32_t diag_offset = 0;
    std::unique_ptr<int32_t[]> buffer01;  // left uninitialised: untouched pages cost no memory
    int32_t progress_dots = 0;
    std::vector<int32_t> MAcount;  // 32 entries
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
    int32_t window = 0;
    int32_t window_end = 0;
    list_MA* window_queue_head = nullptr;
    list_MA* window_queue_tail = nullptr;
    diag_tree_t diag_tree;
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

// Frees a chain of tuples starting at t.
void free_tuples(tuple* t);
// Frees an MA with its tuples.
void free_MA(MA* ma);
// Frees a whole list of MA records.
void free_MA_list(MA* head);

// Processor-clock reading, in ticks of CLOCKS_PER_SEC.
int64_t cpu_clock();

// ---------------------------------------------------------------------------------------------
// Run driver.

// Everything one run holds from set-up to the reports.
struct run_state {
    data query_store;    // the first file's store when two files are given
    data subject_store;  // the second file, or the only file
    const data* query = nullptr;
    const data* subject = nullptr;
    std::vector<uint8_t> data_rev;  // reverse complement of the query store (empty with -r 0)
    std::vector<int32_t> dots;      // progress marks per query chunk
    int32_t nuc_count[2][4] = {};
    int32_t tri_count[2][64] = {};
    direct_table<double> freq;       // 2 x 4 background frequencies
    direct_table<double> pair_prob;  // 4 x 4
    // Two context pairs (forward, reverse); only pair 0 is ever searched.
    std::unique_ptr<feature> pairs[2][2];
    MA* result_head = nullptr;
    MA* result_tail = nullptr;
    int64_t start_time = 0;
    int64_t elapsed = 0;
    int32_t progress_counter[6] = {};
    run_state() = default;
    ~run_state() { free_MA_list(result_head); }
    run_state(const run_state&) = delete;
    run_state& operator=(const run_state&) = delete;
};

// The closing reports on stderr.
void DisplayParameters(const run_state& run);
void DisplayStatistics(const run_state& run);

// The program: parses the command line, runs the search and prints the results and reports.
// Returns the exit status of a complete run (0); failures throw KofaExit.
int kofa_main(int argc, char** argv);

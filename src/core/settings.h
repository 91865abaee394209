// The run's settings and the values derived from them.
//
// Process-wide and read-only once the search starts: the command line writes the settings, the
// driver derives the rest before the first strand pass, and every stage only reads them. Keeping
// them constant during the search is what lets two strand passes run side by side.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/tables.h"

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
// --records FIRST-LAST: only these query records are searched (1-based, inclusive; 0 and 0: all).
extern int32_t gv_records_first;
extern int32_t gv_records_last;
// --shard-out FILE: the records go to this shard file for `kofa merge` instead of being printed
// (empty: no shard file).
extern std::string gp_shard_out;
// Threads of the search (-j); the results never depend on it. Default: the processors the
// process may run on, at most kMaxThreads.
extern int32_t gv_threads;
constexpr int32_t kMaxThreads = 1024;

// The command line as typed, for the SAM @PG line (set by the driver before the search).
extern std::string gp_command_line;

// Sequence files named on the command line, in order.
extern std::string gp_file[2];
extern int32_t gv_nb_files;

// The -M presets: match, transversion, transition, other, gap open, gap extend.
extern const int32_t kMatrixPresets[5][6];

// Where results go: the -o file or stdout.
inline FILE* result_stream() { return gv_output ? gv_output : stdout; }

// ---------------------------------------------------------------------------------------------
// Derived values, set by the driver before the search.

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
// Expected trinucleotide-pair probabilities, 64 x 64 (computeWordMutationProbabilities; null
// before its first call, then kept for the whole process).
extern double** gp_word_probabilities;

// What the inputs tell the later stages, set together by the driver once both files are read
// (SetInputValues) and 0 or null until then.
// Chunks of the second sequence: the block key of sort codes 80-88.
extern int32_t gv_nb_chunks2;
// Total length of the second sequence: the last sweep limit of a grouping pass.
extern int32_t gv_length2;
// Query chunk sizes by chunk1, the key of sort criterion 4 for forward records; null counts every
// size as 0, which keeps the order within one query chunk.
extern const int32_t* gp_query_chunksize;
// Progress marks per query chunk and strand (-S 0).
extern const int32_t* gp_dots;

// Restores every setting of this file to its static default (the score table is left empty;
// the driver's ResetSettings builds it).
void ResetSettingValues();

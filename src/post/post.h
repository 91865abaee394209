// Post-processing: grouping of neighbouring alignments, filtering with quality measures, sorting
// and merging of result lists.
#pragma once

#include <cstdint>

#include "driver/driver.h"

// ---------------------------------------------------------------------------------------------
// Filtering and quality measures.

// Expected trinucleotide-pair probabilities (64 x 64, row: first-file trinucleotide, column:
// second-sequence trinucleotide) from the two trinucleotide count rows. The table is allocated on
// the first call and refilled by later ones; it stays for the whole process. When either row
// holds no trinucleotide at all every entry is 0.0.
double** computeWordMutationProbabilities(int32_t tri_count[2][64]);
// The table of the last computeWordMutationProbabilities call (null before the first one).
extern double** gp_word_probabilities;

// Drops the records whose score does not exceed the strand's threshold or whose entropy is below
// -e; every kept record is re-aligned and carries its statistics, entropy and mutual_info.
// seq2 is the second sequence as a whole; chunkstart2 its chunk start table.
void filter_alignments(feature* f, const uint8_t* seq1, const uint8_t* seq2, const int32_t* chunkstart2);
// Measures one record (seq2 from the start of the record's chunk2); true when it must go.
bool measure_alignment(feature* f, MA* ma, const uint8_t* seq1, const uint8_t* seq2);
// Shannon entropy in bits of 64 trinucleotide counts (0 for no count).
double trinucleotide_entropy(const int32_t counts[64]);
// Pair information of 64 x 64 observed pair counts (index 64 x first + second) against the
// expected table (same layout; null counts as all 0.0). 0 or negative.
double pair_information(const int32_t* counts, const double* expected);

// ---------------------------------------------------------------------------------------------
// Sorting and merging.

// Number of chunks of the second sequence (the block key of sort codes 80-88). Set by the run
// driver after reading the inputs.
extern int32_t gv_nb_chunks2;
// Sizes of the query chunks, indexed by chunk1 (the key of criterion 4 for forward records).
// Set by the run driver after reading the inputs; null counts every size as 0, which keeps the
// order within one query chunk.
extern const int32_t* gp_query_chunksize;

// The criterion key of a record under gv_sort_criterion (larger keys are printed first).
int32_t sort_key(const MA* ma);
// The block key of a record under gv_sort_chunks; codes 0-3 have none (-1), and key_sort in block
// mode then moves every record on its own.
int64_t block_key(const MA* ma);

void group_alignments(feature* f);
void sort_strand(feature* f);
// Merges the sorted lists of the two strands into one chunk list (head and tail out); both
// features' lists are empty afterwards.
void merge_strands(feature* fwd, feature* rev, MA** head, MA** tail);
// Stable most-significant-bit-first radix sort of a list by its criterion key, from start_bit
// down to bit 0; block_mode 1 moves blocks of equal block key as a whole.
void key_sort(MA** head, MA** tail, int32_t start_bit, int32_t block_mode);
// Merges the chunk list into the run's result list.
void MergeSort_MALists(MA** run_head, MA** run_tail, MA* chunk_head, MA* chunk_tail);

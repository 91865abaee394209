// Post-processing of a strand pass's records: grouping of neighbouring alignments, filtering with
// quality measures, sorting, and the merging of result lists.
#pragma once

#include <cstdint>

#include "core/records.h"
#include "core/settings.h"

// Grouping: neighbouring records of f's list that can be spliced are merged (f's window workspace).
void group_alignments(feature* f);

// Expected trinucleotide-pair probabilities (64 x 64, row: first-file trinucleotide, column:
// second-sequence trinucleotide) from the two trinucleotide count rows. The table is allocated on
// the first call and refilled by later ones; it stays for the whole process. When either row
// holds no trinucleotide at all every entry is 0.0.
double** computeWordMutationProbabilities(int32_t tri_count[2][64]);

// Drops the records whose score does not exceed the strand's threshold or whose entropy is below
// -e; every kept record is re-aligned and carries its statistics, entropy and mutual_info.
// seq2 is the second sequence as a whole; chunkstart2 its chunk start table.
void filter_alignments(feature* f, const uint8_t* seq1, const uint8_t* seq2, const int32_t* chunkstart2);

// Sorts f's list by -s.
void sort_strand(feature* f);
// Merges the sorted lists of the two strands into one chunk list (head and tail out); both
// features' lists are empty afterwards.
void merge_strands(feature* fwd, feature* rev, MA** head, MA** tail);
// Stable most-significant-bit-first radix sort of a list by its criterion key, from start_bit
// down to bit 0; block_mode 1 moves blocks of equal block key as a whole.
void key_sort(MA** head, MA** tail, int32_t start_bit, int32_t block_mode);
// Merges the chunk list into the run's result list.
void MergeSort_MALists(MA** run_head, MA** run_tail, MA* chunk_head, MA* chunk_tail);

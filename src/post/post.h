// Post-processing: grouping of neighbouring alignments, filtering with quality measures, sorting
// and merging of result lists.
#pragma once

#include <cstdint>

#include "driver/driver.h"

// Expected trinucleotide-pair probabilities from the two trinucleotide count rows.
void computeWordMutationProbabilities(int32_t tri_count[2][64]);

void group_alignments(feature* f);
void filter_alignments(feature* f, const uint8_t* seq1, const uint8_t* seq2, const int32_t* chunkstart2);
void sort_strand(feature* f);
// Merges the sorted lists of the two strands into one chunk list (head and tail out).
void merge_strands(feature* fwd, feature* rev, MA** head, MA** tail);
// Sorts a list by blocks from start bit; block mode as the sort code asks.
void key_sort(MA** head, MA** tail, int32_t start_bit, int32_t block_mode);
// Merges the chunk list into the run's result list.
void MergeSort_MALists(MA** run_head, MA** run_tail, MA* chunk_head, MA* chunk_tail);

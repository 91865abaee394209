// Gapped alignment: ungapped score, hop and X-drop extensions, the bridge between two anchors,
// the bordered re-alignment with statistics and its two renderings.
#pragma once

#include <cstdint>

#include "core/fatal.h"
#include "core/records.h"
#include "core/settings.h"

inline constexpr int32_t MINUS_INFINITY = -1056964608;

int32_t alignment_ungapped_score(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2,
                                 int32_t length);
// The hop extensions scan diagonals shifted by up to gv_delta, which reach up to gv_delta letters
// past the starting point on its inner side (into the run itself). size1 and size2 are the number
// of codes in the arrays seq1 and seq2 point to: a diagonal that would read outside [0, size) ends
// there, so a run lying at the very edge of an array never reads beyond it. Without them only reads
// before the start of an array are caught.
inline constexpr int32_t kSizeUnknown = 2147483647;
int left_alignment_hop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                       int32_t len2, int32_t xdrop, int32_t* best, int32_t* start1, int32_t* start2,
                       int32_t size1 = kSizeUnknown, int32_t size2 = kSizeUnknown);
int right_alignment_hop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                        int32_t len2, int32_t xdrop, int32_t* best, int32_t* end1, int32_t* end2,
                        int32_t size1 = kSizeUnknown, int32_t size2 = kSizeUnknown);
int32_t left_alignment_xdrop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                             int32_t pos2, int32_t len2, int32_t xdrop, int32_t* best, int32_t* start1,
                             int32_t* start2, feature* f);
int32_t right_alignment_xdrop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                              int32_t pos2, int32_t len2, int32_t xdrop, int32_t* best, int32_t* end1,
                              int32_t* end2, feature* f);
int32_t alignment_bridge_score(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                               int32_t pos2, int32_t len2, int32_t xdrop, feature* f);

// ---------------------------------------------------------------------------------------------
// Re-alignment of a finished record, with its statistics, and its two renderings.
//
// Each reads the same columns: those of a bordered semi-global re-alignment of the record, piece
// by piece (the stretch before its first tuple, each tuple, the gap after each tuple but the last,
// the stretch after its last tuple).

// Adds the record's columns to its statistics fields and to the feature's trinucleotide tables
// (only increments: the caller clears them). The record must hold at least one tuple.
void alignment_SG_stats_MA(const uint8_t* seq1, const uint8_t* seq2, MA* record, feature* f);

// The alignment text of -d 1. seq1 is the query chunk on the record's strand, seq2 the second
// sequence from the start of the record's chunk. query_chunksize (the query chunk sizes by
// chunk1) gives a reverse record's query positions on the forward strand; null prints them as
// p + 1.
void display_alignment_SG_MA(const uint8_t* seq1, const uint8_t* seq2, const MA* record,
                             const int32_t* query_chunksize);
// One PSL block list of a record; selector: 1 qStarts, 2 tStarts, 3 blockSizes, 4 blockCount.
void alignment_SG_PSL_MA(const uint8_t* seq1, const uint8_t* seq2, int32_t offset, const MA* record,
                         int32_t selector);

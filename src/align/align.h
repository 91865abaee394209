// Gapped alignment: ungapped score, hop and X-drop extensions, the bridge between two anchors,
// the bordered re-alignment with statistics and its two renderings.
#pragma once

#include <cstdint>

#include "driver/driver.h"

inline constexpr int32_t MINUS_INFINITY = -1056964608;

int32_t alignment_ungapped_score(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2,
                                 int32_t length);
int left_alignment_hop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                       int32_t len2, int32_t xdrop, int32_t* best, int32_t* start1, int32_t* start2);
int right_alignment_hop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                        int32_t len2, int32_t xdrop, int32_t* best, int32_t* end1, int32_t* end2);
int32_t left_alignment_xdrop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                             int32_t pos2, int32_t len2, int32_t xdrop, int32_t* best, int32_t* start1,
                             int32_t* start2, feature* f);
int32_t right_alignment_xdrop(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                              int32_t pos2, int32_t len2, int32_t xdrop, int32_t* best, int32_t* end1,
                              int32_t* end2, feature* f);
int32_t alignment_bridge_score(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                               int32_t pos2, int32_t len2, int32_t xdrop, feature* f);

// Renderings of a record's columns (alignment text of -d 1, PSL block lists of -d 5).
// seq1 is the query chunk on the record's strand, seq2 the second sequence from the start of the
// record's chunk. selector: 1 qStarts, 2 tStarts, 3 blockSizes, 4 blockCount.
void display_alignment_SG_MA(const uint8_t* seq1, const uint8_t* seq2, const MA* record);
void alignment_SG_PSL_MA(const uint8_t* seq1, const uint8_t* seq2, int32_t offset, const MA* record,
                         int32_t selector);

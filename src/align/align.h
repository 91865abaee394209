// Gapped alignment: ungapped score, hop and X-drop extensions, the bridge between two anchors,
// the bordered re-alignment with statistics and its two renderings.
#pragma once

#include <cstdint>

#include "driver/driver.h"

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
// Bordered semi-global re-alignment of a record, piece by piece, with its statistics.
//
// The pieces of a record: the stretch before its first tuple, each tuple, the gap after each tuple
// but the last, the stretch after its last tuple. The gapped pieces align exactly their letters:
// seq1[pos1 .. pos1 + len1 - 1] against seq2[pos2 .. pos2 + len2 - 1], or, for the left border,
// the len1 and len2 letters just before pos1 and pos2.

// Trinucleotide registers carried through all the pieces of one record, left to right.
inline constexpr uint32_t kTriRegisterEmpty = 0xFC000000u;
struct tri_registers {
    uint32_t seq1 = kTriRegisterEmpty;
    uint32_t seq2 = kTriRegisterEmpty;
    uint32_t match = kTriRegisterEmpty;  // runs of matching columns
};

// Adds the record's columns to its statistics fields and to the feature's trinucleotide tables
// (only increments: the caller clears them). The record must hold at least one tuple.
void alignment_SG_stats_MA(const uint8_t* seq1, const uint8_t* seq2, MA* record, feature* f);
void left_alignment_SG_stats_Border(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                    int32_t pos2, int32_t len2, tri_registers* registers, MA* record,
                                    feature* f);
void alignment_ungapped_stats(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2,
                              int32_t length, tri_registers* registers, MA* record, feature* f);
void alignment_SG_stats_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                       int32_t pos2, int32_t len2, tri_registers* registers, MA* record,
                                       feature* f);
void right_alignment_SG_stats_Border(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                     int32_t pos2, int32_t len2, tri_registers* registers, MA* record,
                                     feature* f);

// ---------------------------------------------------------------------------------------------
// Renderings of a record's columns (alignment text of -d 1, PSL block lists of -d 5).
// seq1 is the query chunk on the record's strand, seq2 the second sequence from the start of the
// record's chunk. selector: 1 qStarts, 2 tStarts, 3 blockSizes, 4 blockCount.
void display_alignment_SG_MA(const uint8_t* seq1, const uint8_t* seq2, const MA* record);
void alignment_SG_PSL_MA(const uint8_t* seq1, const uint8_t* seq2, int32_t offset, const MA* record,
                         int32_t selector);

// Sizes of the query chunks (the first file's store, indexed by chunk1), from which the text gives
// the forward-strand positions of a reverse record's seq1 letters. The output stage points it at
// the store's chunk sizes before printing; while it is null, seq1 positions print as p + 1.
extern const int32_t* gp_display_chunksize;

// The alignment text's pieces; chunk1 and reverse give the displayed seq1 positions.
void display_left_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1,
                                              const uint8_t* seq2, int32_t pos2, int32_t len2, int32_t chunk1,
                                              int32_t reverse);
void display_alignment_ungapped(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2,
                                int32_t length, int32_t chunk1, int32_t reverse);
void display_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                         int32_t pos2, int32_t len2, int32_t chunk1, int32_t reverse);
void display_right_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1,
                                               const uint8_t* seq2, int32_t pos2, int32_t len2,
                                               int32_t chunk1, int32_t reverse);
// Appends one column to the current block (letter or '-', displayed position, marker); a full
// block of 80 columns is printed at once.
void display_column(char letter1, long pos1, char marker, char letter2, long pos2);
// Prints the current block if it holds a column, then starts an empty one.
void display_flush();
// Characters of n written in decimal (the sign included).
int count_digits(long n);

// Block state of one PSL list, carried through all the pieces of a record.
struct psl_block_state {
    bool last_was_pair = false;
    int32_t start1 = 0;  // current block's start on seq1 and seq2
    int32_t start2 = 0;
    int32_t size = 0;    // pairs in the current block
    int32_t count = 0;   // blocks so far
};
void left_alignment_SG_PSL_Border(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                  int32_t pos2, int32_t len2, psl_block_state* blocks, int32_t selector);
void alignment_SG_PSL_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                     int32_t pos2, int32_t len2, psl_block_state* blocks, int32_t selector);
void right_alignment_SG_PSL_Border(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                   int32_t pos2, int32_t len2, psl_block_state* blocks, int32_t selector);

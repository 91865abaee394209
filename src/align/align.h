// Gapped alignment: ungapped score, hop and X-drop extensions, the bridge between two anchors,
// the bordered re-alignment with statistics and its two renderings.
#pragma once

#include <cstdint>
#include <vector>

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
// The bridge's score: the target cell's value, MINUS_INFINITY once the target diagonal has left
// the live band, -xdrop when the band collapses. A caller that only compares the score with
// `enough` passes it: a result at or below it may then come out as any value at or below it
// (the layers stop as soon as it is known to be MINUS_INFINITY or -xdrop, when both are at or
// below `enough`); a result above it is exact.
int32_t alignment_bridge_score(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                               int32_t pos2, int32_t len2, int32_t xdrop, feature* f,
                               int64_t enough = INT64_MIN);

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

// ---------------------------------------------------------------------------------------------
// The columns of one printed record, rebuilt once and read by every format that shows them (the
// alignment text, the PSL blocks and the interchange formats): runs of columns of one kind, left
// to right, with the positions of their first letters.

// Folded code: upper and lower case alike, U as T. Two letters match when their folded codes
// are equal; a mismatch is a transition when they differ by exclusive-or 2.
inline uint8_t fold_code(uint8_t code) {
    const uint8_t c = code & 15u;
    return c == 7 ? 3 : c;
}

enum class column_kind : uint8_t {
    pair,      // aligned pairs (PSL block, CIGAR M)
    seq1_gap,  // seq1 letters opposite a gap (CIGAR I)
    seq2_gap,  // seq2 letters opposite a gap (CIGAR D)
};

struct column_run {
    column_kind kind;
    int32_t length;
    int32_t pos1;  // seq1 position of the first column's letter (of the next letter for seq2 gaps)
    int32_t pos2;  // seq2 position, likewise
};

// Texts of one family's piece routine: the name its warnings 1, 2 and 3 carry ("name() 1") and the
// function its traceback record's allocation failure names.
struct piece_texts {
    const char* routine;     // with its "()", e.g. "alignment_SG_stats_Border_noflush()"
    const char* bk_function; // without "()"; unused by the left border, which keeps no record
};

// Routine names that the pieces' warnings carry, one family per consumer.
struct piece_family_texts {
    piece_texts left, between, right;
};
extern const piece_family_texts kDisplayPieceTexts;  // the alignment text
extern const piece_family_texts kPslPieceTexts;      // the PSL blocks
extern const piece_family_texts kStatsPieceTexts;    // the statistics and the interchange formats

// The record's columns as runs (empty without tuples). offset is added to every seq1 position.
std::vector<column_run> record_column_runs(const uint8_t* seq1, const uint8_t* seq2, int32_t offset,
                                           const MA* record, const piece_family_texts& texts);
// The alignment text of runs built from seq1 and seq2 (the record gives chunk1 and reverse;
// query_chunksize as for display_alignment_SG_MA).
void display_column_runs(const uint8_t* seq1, const uint8_t* seq2, const MA* record,
                         const std::vector<column_run>& runs, const int32_t* query_chunksize);
// One PSL list of runs: selector 4 blockCount, 3 blockSizes, 1 qStarts, 2 tStarts.
void print_psl_list(const std::vector<column_run>& runs, int32_t selector);

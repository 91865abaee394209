// Gapped alignment: ungapped score, hop and X-drop extensions, the bridge between two anchors,
// the bordered re-alignment with statistics and its two renderings.
#pragma once

#include <cstdint>
#include <vector>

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

// ---------------------------------------------------------------------------------------------
// The re-alignment engine shared by the statistics, the alignment text and the PSL blocks: the
// banded two-state dynamic programme of one piece with its traceback, and the walk over the pieces
// of a record. Both hand out columns in left-to-right order; the three consumers only read them.



// Move codes of a column (the column kind and the state of the cell it leads back to).
inline constexpr int32_t kMovePairFromMatch = 1;  // aligned pair, back to the match state
inline constexpr int32_t kMovePairFromGap = 2;    // aligned pair, back to the gap state
inline constexpr int32_t kMoveOpen1 = 3;          // seq1 letter opposite a gap, opening
inline constexpr int32_t kMoveOpen2 = 4;          // seq2 letter opposite a gap, opening
inline constexpr int32_t kMoveExtend1 = 5;        // seq1 letter opposite a gap, extension
inline constexpr int32_t kMoveExtend2 = 6;        // seq2 letter opposite a gap, extension

inline bool move_is_pair(int32_t code) { return code == kMovePairFromMatch || code == kMovePairFromGap; }
inline bool move_is_seq1_gap(int32_t code) { return code == kMoveOpen1 || code == kMoveExtend1; }
inline bool move_is_seq2_gap(int32_t code) { return code == kMoveOpen2 || code == kMoveExtend2; }

// Folded code: upper and lower case alike, U as T. Two letters match when their folded codes
// are equal; a mismatch is a transition when they differ by exclusive-or 2.
inline uint8_t fold_code(uint8_t code) {
    const uint8_t c = code & 15u;
    return c == 7 ? 3 : c;
}

// Receives the columns of a piece. p1 and p2 are the array positions of the column's letters; on a
// gap column the position of the side without a letter is the one its next letter would have.
struct column_sink {
    void (*column)(void* ctx, int32_t code, int32_t p1, int32_t p2);
    void* ctx;
};

enum class piece_kind : uint8_t {
    left_border,   // seq1[pos1 - len1 .. pos1 - 1] against seq2[pos2 - len2 .. pos2 - 1], traced leftward
    between,       // the gap between two tuples, seq1[pos1 .. pos1 + len1 - 1] against seq2[pos2 ..]
    right_border,  // the stretch after the last tuple, laid out as the between piece
};

// Texts of one family's piece routine: the name its warnings 1, 2 and 3 carry ("name() 1") and the
// function its traceback record's allocation failure names.
struct piece_texts {
    const char* routine;     // with its "()", e.g. "alignment_SG_stats_Border_noflush()"
    const char* bk_function; // without "()"; unused by the left border, which keeps no record
};

// Aligns exactly the letters of the piece and hands its columns to sink, left to right.
void realign_piece(piece_kind kind, const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                   int32_t pos2, int32_t len2, const piece_texts& texts, const column_sink& sink);

// The columns of a tuple: length pairs from (pos1, pos2), all with code 1.
void ungapped_columns(int32_t pos1, int32_t pos2, int32_t length, const column_sink& sink);

// One family's piece routines, called by the walk with the family's own context.
struct piece_family {
    void (*left)(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                 int32_t len2, void* ctx);
    void (*tuple)(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2, int32_t length,
                  void* ctx);
    void (*between)(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                    int32_t len2, void* ctx);
    void (*right)(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2, int32_t pos2,
                  int32_t len2, void* ctx);
};

// The pieces of a record in order: the left border when both of its lengths are positive, each
// tuple, the gap after each tuple but the last (even when empty), the right border when both of its
// lengths are positive. offset is added to every seq1 position of the record (tuples, begin1, end1).
void walk_record_pieces(const uint8_t* seq1, const uint8_t* seq2, int32_t offset, const MA* record,
                        const piece_family& family, void* ctx);

// ---------------------------------------------------------------------------------------------
// The columns of one printed record, rebuilt once and read by every format that shows them (the
// alignment text, the PSL blocks and the interchange formats): runs of columns of one kind, left
// to right, with the positions of their first letters.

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
// The alignment text of runs built from seq1 and seq2 (the record gives chunk1 and reverse).
void display_column_runs(const uint8_t* seq1, const uint8_t* seq2, const MA* record,
                         const std::vector<column_run>& runs);
// One PSL list of runs: selector 4 blockCount, 3 blockSizes, 1 qStarts, 2 tStarts.
void print_psl_list(const std::vector<column_run>& runs, int32_t selector);

// ---------------------------------------------------------------------------------------------
// Test hook: lets a unit test corrupt a piece's tables or its traceback record, which consistent
// tables never need, to exercise the warnings and what follows them.

struct realign_piece_view {
    int stage;  // 1: tables filled, traceback not yet run; 2: bk written, not yet read
    piece_kind kind;
    int32_t len1, len2;
    int32_t band_lo;  // diagonal offset (i - j) of table column 0; row k holds layer k
    direct_table<int32_t>* match;
    direct_table<int32_t>* gap;
    int32_t* bk;        // stage 2 only: len1 + len2 + 1 entries, start marker at the last one
    int32_t bk_first;   // index of the leftmost column's code
};
extern void (*realign_test_hook)(realign_piece_view& view);

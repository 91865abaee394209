// The gapped-alignment stage's own pieces: the re-alignment engine and its three column
// consumers (statistics, alignment text, PSL blocks), piece by piece, and the test hook. Only
// src/align and its tests include this; the other stages use align.h.
#pragma once

#include <cstdint>

#include "align/align.h"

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
// The alignment text's block of at most 80 columns under construction, with what gives the
// displayed query positions. Each rendering owns its block, so nothing is shared between two.

inline constexpr int kTextLines = 5;       // seq1 ruler, seq1 letters, markers, seq2 letters, seq2 ruler
inline constexpr int kTextBlockColumns = 80;
struct text_block {
    char lines[kTextLines][kTextBlockColumns + 1] = {};
    int column = 0;
    const int32_t* query_chunksize = nullptr;  // see display_alignment_SG_MA
};

// The alignment text's pieces; chunk1 and reverse give the displayed seq1 positions.
void display_left_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1,
                                              const uint8_t* seq2, int32_t pos2, int32_t len2, int32_t chunk1,
                                              int32_t reverse, text_block& block);
void display_alignment_ungapped(const uint8_t* seq1, int32_t pos1, const uint8_t* seq2, int32_t pos2,
                                int32_t length, int32_t chunk1, int32_t reverse, text_block& block);
void display_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1, const uint8_t* seq2,
                                         int32_t pos2, int32_t len2, int32_t chunk1, int32_t reverse,
                                         text_block& block);
void display_right_alignment_SG_Border_noflush(const uint8_t* seq1, int32_t pos1, int32_t len1,
                                               const uint8_t* seq2, int32_t pos2, int32_t len2,
                                               int32_t chunk1, int32_t reverse, text_block& block);
// Appends one column to the block (letter or '-', displayed position, marker); a full block of
// 80 columns is printed at once.
void display_column(text_block& block, char letter1, long pos1, char marker, char letter2, long pos2);
// Prints the block if it holds a column, then empties it.
void display_flush(text_block& block);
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

// Hit detection and chaining: the three scans, chaining into tuple lists and the turning of
// finished chains into alignment records.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/driver.h"

void ScanTwoSequences(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2,
                      int32_t nb_chunks, const int32_t* chunksize, const int32_t* chunkstart, feature* f);
void ScanSelfReverse(const uint8_t* rev, const uint8_t* fwd, int32_t len, feature* f);
void ScanSelfForward(const uint8_t* seq, int32_t len, feature* f);

// The progress-marks table used by ShowProgress with -S 0 (set by the driver).
extern const int32_t* gp_dots;

// Per-diagonal state of a running scan (hits/scan_context.h).
struct scan_context;

// Hands the finished chains of f's list to AlignTupleList and frees them; a non-final pass
// leaves the newest chain and stops at the fifth chain that can still grow. When ctx is given,
// the per-diagonal pointers naming a handed-over tuple are cleared so that the scan never
// follows them.
void ProcessTupleLists(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, int final_pass,
                       feature* f, scan_context* ctx = nullptr);

// Removes *current from the chain list (previous->succ skips it), frees its tuples and record,
// moves *current to the chain that followed and *tail to previous if it named the removed chain.
void FreeTupleList(tuple_list** current, tuple_list* previous, tuple_list** tail);

// Progress marks on stderr, in proportion to position / length.
void ShowProgress(int64_t position, int64_t length, feature* f);

// Turns one finished chain into alignment records on f's result list; the tuples that do not
// end up in a record are freed, the chain record itself is left to the caller.
void AlignTupleList(tuple_list* chain, const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2,
                    feature* f);

// Extends the run first..last (previous: the tuple before first, or null) on both sides, applies
// the -O limit, the threshold and the entropy filter, and either creates its MA or frees it.
void ExtendAndEmit(tuple_list* chain, tuple* previous, tuple* first, tuple* last, int32_t base_score,
                   const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, feature* f);

// Shortens two consecutive tuples of a chain (b after a) so that they no longer overlap.
void RESOLVE_OVERLAPS(tuple* a, tuple* b);

// Unlinks the run first..last from the chain and frees its tuples.
void FreeTupleRun(tuple_list* chain, tuple* previous, tuple* first, tuple* last);

// The -O bookkeeping of one candidate score; may raise f->score_threshold.
void CheckOutputLimit(feature* f, int32_t score);

// Entropy in bits of the k-letter words of seq[start .. start + length - 1].
double Entropy(const uint8_t* seq, int32_t start, int32_t length, int32_t k);

// One diagnostic line describing a tuple (stored fields, scan offset included).
void PrintTuple(const tuple* t, FILE* out = stderr);

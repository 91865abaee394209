// Hit detection and chaining: the three scans, chaining into tuple lists and the turning of
// finished chains into alignment records.
#pragma once

#include <cstdint>

#include "core/records.h"

// The three scans of one strand pass: f->seq (f->seq_len letters) is the indexed query chunk on
// f's strand; the chains found become alignment records on f's list.
void ScanTwoSequences(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2,
                      int32_t nb_chunks, const int32_t* chunksize, const int32_t* chunkstart, feature* f);

// The alignment records of one record's pass on one strand.
struct record_results {
    MA* head = nullptr;
    MA* tail = nullptr;
};

// Several records of one store (record r: seq1[start[r] ..], size[r] letters; consecutive in the
// store, each at least as long as the shortest seed) indexed together and searched in one scan of
// the second sequence, on f's strand. out[r] receives record r's alignment records, each list
// exactly the one a ScanTwoSequences of record r alone gives (chunk1: f->chunk1 on entry, the first
// record's, plus r), and f's counters add
// up over the records. f->score_threshold must be the records' common threshold; the -O
// bookkeeping only counts (see feature::count_only) and no progress mark is written: the driver
// writes each record's own, in record order.
void ScanRecords(const uint8_t* seq1, int32_t nrec, const int32_t* start, const int32_t* size, const uint8_t* seq2,
                 int32_t len2, int32_t nb_chunks, const int32_t* chunksize, const int32_t* chunkstart, feature* f,
                 record_results* out);
void ScanSelfReverse(const uint8_t* rev, const uint8_t* fwd, int32_t len, feature* f);
void ScanSelfForward(const uint8_t* seq, int32_t len, feature* f);

// Hit detection and chaining: the three scans, chaining into tuple lists and the turning of
// finished chains into alignment records.
#pragma once

#include <cstdint>

#include "core/records.h"

// The three scans of one strand pass: f->seq (f->seq_len letters) is the indexed query chunk on
// f's strand; the chains found become alignment records on f's list.
void ScanTwoSequences(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2,
                      int32_t nb_chunks, const int32_t* chunksize, const int32_t* chunkstart, feature* f);
void ScanSelfReverse(const uint8_t* rev, const uint8_t* fwd, int32_t len, feature* f);
void ScanSelfForward(const uint8_t* seq, int32_t len, feature* f);

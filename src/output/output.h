// Output: the six result formats.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records.h"
#include "core/settings.h"
#include "input/input.h"

// Prints the run's result list in the format of -d to the -o file or stdout. query_rev is the
// reverse-complement image of the query store (needed only when the list holds reverse records).
void print_results(const MA* head, const data& query, const std::vector<uint8_t>& query_rev,
                   const data& subject);

// Per-record measures of the tabular formats.
long record_columns(const MA* ma);     // (len1 + len2 + gaps) / 2
double record_identity(const MA* ma);  // percent; 0 for an alignment without columns
long record_matches(const MA* ma);     // (len1 + len2 - gaps) / 2 - ts - tv

// Probability n! / (c0! c1! c2!) / 3^n of the split of n = c0 + c1 + c2 mismatches over the three
// codon positions; 1 when there is no mismatch.
double triplet_probability(int32_t c0, int32_t c1, int32_t c2);

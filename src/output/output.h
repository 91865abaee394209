// Output: the result formats (positions, alignment text, BLAST-like and light tabular, BED, PSL,
// and the interchange formats BLAST tabular, BED12, PAF, MAF and SAM).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "align/align.h"
#include "core/records.h"
#include "core/settings.h"
#include "input/input.h"

// Prints the run's result list in the format of -d to the -o file or stdout. query_rev is the
// reverse-complement image of the query store (needed only when the list holds reverse records).
void print_results(const MA* head, const data& query, const std::vector<uint8_t>& query_rev,
                   const data& subject);

inline constexpr const char* kProgramVersion = "1.14";

// Per-record measures of the tabular formats.
long record_columns(const MA* ma);     // (len1 + len2 + gaps) / 2
double record_identity(const MA* ma);  // percent; 0 for an alignment without columns
long record_matches(const MA* ma);     // (len1 + len2 - gaps) / 2 - ts - tv

// Probability n! / (c0! c1! c2!) / 3^n of the split of n = c0 + c1 + c2 mismatches over the three
// codon positions; 1 when there is no mismatch.
double triplet_probability(int32_t c0, int32_t c1, int32_t c2);

// ---------------------------------------------------------------------------------------------
// What the formats share about one record.

struct record_view {
    const MA* ma;
    long L;           // size of the query chunk
    long len1, len2;
    long q1_start;    // 1-based start on the forward strand of the query chunk
    long q1_end;      // 1-based end
    long q0_start;    // 0-based half-open start
    long q0_end;
    double evalue;
    double bitscore;
    const char* qname;
    const char* sname;
    std::string qid;  // first words of the headers (interchange formats)
    std::string sid;
    long ssize;
    const uint8_t* qletters;  // query chunk on the record's strand; null if not held
    const uint8_t* sletters;  // subject from the start of the record's chunk
    const int32_t* qsizes;    // every query chunk's size, for the alignment text's positions
    // The record's columns, rebuilt once when a format reads them (empty without tuples or
    // without query letters).
    std::vector<column_run> runs;
};

record_view view_of(const MA* ma, const data& query, const std::vector<uint8_t>& query_rev,
                    const data& subject);
// Rebuilds v.runs with the warning texts of the format's family.
void build_runs(record_view& v, const piece_family_texts& texts);

// The id of a record: the first word of its header, or, for a header without one, Query_<n> or
// Subject_<n> (n 1-based), as BLAST names such records.
std::string record_id(const data& store, int32_t chunk, bool query_side);

// Counts of the columns of a record.
struct column_counts {
    long columns = 0;       // every column
    long pairs = 0;         // aligned pairs
    long identical = 0;     // pairs of equal folded codes (upper and lower case, U and T alike)
    long edit_matches = 0;  // pairs of one letter, case aside, other than N and U (SAM and PAF)
    long gap_opens = 0;     // runs of letters opposite gaps
    long seq1_gaps = 0;     // query letters opposite gaps
    long seq2_gaps = 0;     // subject letters opposite gaps
    // The PSL split of the pairs: query N or n; lower-case matches; other matches; other mismatches.
    long psl_n = 0;
    long psl_rep = 0;
    long psl_matches = 0;
    long psl_mismatches = 0;
};
column_counts count_columns(const record_view& v);

// Numbers as blastn writes them in its tabular output.
std::string blast_evalue_text(double evalue);
std::string blast_bitscore_text(double bits);

// The interchange formats, one record each (formats 6 to 10). sam_flag is 0, 16, 256 or 272.
void print_blast_tabular(FILE* out, const record_view& v);
void print_bed12(FILE* out, const record_view& v);
void print_paf(FILE* out, const record_view& v);
void print_maf(FILE* out, const record_view& v);
void print_sam(FILE* out, const record_view& v, int sam_flag);
// Headers: MAF's version line; SAM's @HD, one @SQ per subject record and @PG.
void print_maf_header(FILE* out);
void print_sam_header(FILE* out, const data& subject);

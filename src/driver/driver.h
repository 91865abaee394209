// The top floor: the command line, the run loop and the closing reports. Every stage sits below
// it; nothing under src/ outside this folder includes this header.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/fatal.h"
#include "core/records.h"
#include "core/settings.h"
#include "core/tables.h"
#include "core/workers.h"
#include "input/input.h"

// Restores every setting to its static default, installs the default seeds and builds the
// score table from the default costs (what the program does before reading its command line).
// Closes a -o file left open by an earlier parse.
void ResetSettings();

// ---------------------------------------------------------------------------------------------
// Command line.

void ParseCommandLine(int argc, char** argv);
[[noreturn]] void PrintUsage();                       // help text, exit status 0
[[noreturn]] void ErrorExit(const char* a, const char* b, const char* c);  // message, help, status 1
void InitMotifs();

// Each reader takes the element after the option at argv[*pos] (moving *pos onto it), converts
// it, checks it against the inclusive range and stores it. A missing element, a failed
// conversion or a value out of range ends the run through ErrorExit, naming the option as typed.
void ReadIntArgument(int argc, char** argv, int* pos, int32_t lower, int32_t upper, int32_t* dest);
void ReadRealArgument(int argc, char** argv, int* pos, double lower, double upper, double* dest);
// Two integers written "<int>,<int>"; each has its own range.
void ReadIntPairArgument(int argc, char** argv, int* pos, int32_t lower1, int32_t upper1, int32_t lower2,
                         int32_t upper2, int32_t* dest1, int32_t* dest2);

// Base-10 integer after optional white space and sign; the text after the digits is ignored.
// False when there is no number or the value does not fit 32 bits.
bool ScanInt32(const char* text, int32_t* value);

// Decimal or exponent notation after optional white space and sign; the text after the number
// is ignored and a text without a number reads as 0.0 ("inf", "nan" and hexadecimal forms are
// not numbers here). False when the value overflows or underflows (is too large for a double,
// or nonzero but below the smallest normal double). *end, if given, receives where the number
// stops (text itself when there is none). The decimal point is always '.', whatever the locale.
bool ScanReal(const char* text, double* value, const char** end = nullptr);

// The wider notation of a C "%lf" conversion: decimal and exponent notation as above, plus
// "inf", "infinity", "nan", "nan(...)" in any case and hexadecimal floats ("0x1.8p3"). False
// when no number starts the text (after white space). A value too large or too small for a
// double is stored as NaN, which fails every range check. *end receives where the number stops.
bool ScanCReal(const char* text, double* value, const char** end);

// ---------------------------------------------------------------------------------------------
// Run driver.

class shard_writer;
struct shard_merge;

// Everything one run holds from set-up to the reports.
struct run_state {
    data query_store;    // the first file's store when two files are given
    data subject_store;  // the second file, or the only file
    const data* query = nullptr;
    const data* subject = nullptr;
    std::vector<uint8_t> data_rev;  // reverse complement of the query store (empty with -r 0)
    std::vector<int32_t> dots;      // progress marks per query chunk
    int32_t nuc_count[2][4] = {};
    int32_t tri_count[2][64] = {};
    direct_table<double> freq;       // 2 x 4 background frequencies
    direct_table<double> pair_prob;  // 4 x 4
    // Two context pairs (forward, reverse); only pair 0 is ever searched.
    std::unique_ptr<feature> pairs[2][2];
    MA* result_head = nullptr;
    MA* result_tail = nullptr;
    int64_t start_time = 0;
    int64_t elapsed = 0;
    int32_t progress_counter[6] = {};
    shard_writer* shard = nullptr;  // --shard-out: where the records go instead of the result list
    // The search's threads beside this one (null with -j 1).
    std::unique_ptr<worker_pool> pool;
    run_state() = default;
    ~run_state() { free_MA_list(result_head); }
    run_state(const run_state&) = delete;
    run_state& operator=(const run_state&) = delete;
};

// The closing reports on stderr.
void DisplayParameters(const run_state& run);
void DisplayStatistics(const run_state& run);

// The program: parses the command line, runs the search and prints the results and reports
// (`kofa merge ...` merges shard files instead, see shard.h). Returns the exit status of a
// complete run (0); failures throw KofaExit.
int kofa_main(int argc, char** argv);
// The run itself; with merge, the shards stand in for the search.
int kofa_run(int argc, char** argv, shard_merge* merge);
// One record's two strand lists (sorted) into the run's result list, as the search merges them.
void MergeRecordLists(run_state& run, feature* fwd, feature* rev);

// Shards: one run split over the records of its first file (--records, --shard-out) and put back
// together by `kofa merge`, with the bytes of the run of the whole file.
//
// A shard is the -S 0 run of the same command line with only some query records searched: the
// thresholds and E-values come from the whole files. Instead of printing, it writes for each of
// its records what the search of that record left before the sort, plus what the merge needs to
// check that the pieces add up to one run: the -O class counts, the stderr text of the record's
// search, the run counters, and the identity of the inputs and settings.
//
// Shard file layout 1 (integers little-endian, floating values as their IEEE bits, str = u32
// length + bytes):
//   "KOFA-SHARD\n"  u32 layout (1)  str program version
//   u32 n, n x str  the search's arguments without --records and --shard-out (argv[1..])
//   u32 files, per file (query file first): str name, i64 letters, i32 records, u64 checksum
//                   (FNV-1a of the codes, the record sizes and the record names)
//   i32 first record, i32 last record (1-based)   i32 -O   i32 score threshold   f64 lambda, K
//   u8 mode: 0 the records were searched together (no threshold moved, one -O block),
//            1 one after the other (one -O block per record)
//   2 x 14 i64      counters and processor times of the forward and the reverse strand
//   per record: str stderr text, then per strand (forward, reverse): u8 threshold raised,
//               32 x i32 -O class counts after the record, u32 n, n alignment records:
//               i32 begin1 begin2 end1 end2 score, f32 entropy mutual_info, i32 mutations1[3] ts
//               tv gaps base_insert1 base_insert2 num_insert1 num_insert2 mutations2[3] chunk1
//               chunk2, u8 reverse, u32 t, t x (i32 end2 diag size) tuples
//   "END\n"  u64 FNV-1a of every byte before "END\n"
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/records.h"

struct run_state;
struct data;

inline constexpr uint32_t kShardLayout = 1;

// Everything a shard file holds about one record (in the merge, the alignment records are
// rebuilt from it).
struct shard_record {
    int32_t chunk = 0;  // 0-based record of the first file
    std::string text;   // stderr written while the record was searched
    bool raised[2] = {false, false};
    std::array<int32_t, 32> counts[2] = {};  // -O class counts of the strand after the record
    MA* head[2] = {nullptr, nullptr};        // the strand's records before the sort
    MA* tail[2] = {nullptr, nullptr};
};

struct shard_file_id {
    std::string name;
    int64_t letters = 0;
    int32_t records = 0;
    uint64_t checksum = 0;
};

// The search side: kept by the driver while a shard run searches, written at its end.
class shard_writer {
public:
    shard_writer(int argc, char** argv);
    ~shard_writer();
    shard_writer(const shard_writer&) = delete;
    shard_writer& operator=(const shard_writer&) = delete;

    // From here on stderr is captured record by record (and still shown, a record at a time).
    void begin_search(int32_t first_chunk, int32_t count);
    // Takes f's list (grouped and filtered, not yet sorted); raised: -O moved f's threshold.
    void keep_strand(feature* f, bool raised);
    // The record whose strands were kept is complete.
    void end_record();
    // Restores stderr and writes the shard file; joint: the records were searched together.
    void write(const run_state& run, bool joint);

private:
    void stop_capture();
    std::string take_text();
    std::vector<std::string> args_;
    std::vector<shard_record> records_;
    std::size_t next_ = 0;  // the next record to join the result
    int saved_stderr_ = -1;
    std::FILE* capture_ = nullptr;
    long captured_ = 0;
};

// One shard file as the merge reads it.
struct shard_content {
    std::string path;
    std::vector<std::string> args;
    std::vector<shard_file_id> files;
    int32_t first = 0;
    int32_t last = 0;
    int32_t max_output = 0;
    int32_t threshold = 0;
    uint64_t lambda_bits = 0;
    uint64_t k_bits = 0;
    uint8_t mode = 0;
    int64_t counters[2][14] = {};
    std::vector<shard_record> records;
};

// The merge side: the shard files, read, checked against each other and put in record order.
struct shard_merge {
    std::vector<shard_content> shards;
    // The shards' command line ("kofa" and the search arguments), for the SAM @PG line.
    int search_argc = 0;
    char** search_argv = nullptr;
    shard_merge() = default;
    ~shard_merge();
    shard_merge(const shard_merge&) = delete;
    shard_merge& operator=(const shard_merge&) = delete;
};

// `kofa merge [-d N] [-s N] [-O N] [-o FILE] SHARD...`: reads the shards, then runs the driver on
// the shards' command line (with these options after it) with the search replaced by the shards.
int kofa_merge(int argc, char** argv);
// After the inputs are read again: they must be the ones the shards were made from.
void CheckMergeInputs(const run_state& run, const shard_merge& merge);
// In place of the search: the -O bookkeeping replayed in record order (refused when the shards
// cannot give the run's), each record's stderr text, its lists sorted and merged into the run's
// result list as the search does, and the counters summed.
void LoadShards(run_state& run, shard_merge& merge);

// FNV-1a over a store's codes, record sizes and record names.
uint64_t StoreChecksum(const data& store);

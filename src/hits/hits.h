// Hit detection and chaining: the three scans, chaining into tuple lists and the turning of
// finished chains into alignment records.
#pragma once

#include <cstdint>
#include <vector>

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

// ---------------------------------------------------------------------------------------------
// The hand-over between the scan and the alignment stage. At each hand-over the scan closes the
// chains that can no longer grow (and forgets every per-diagonal pointer to their tuples, so it
// never touches them again); aligned in the order given, they yield exactly the records of a
// scan that aligns them on the spot, as long as the -O bookkeeping raises no threshold and no
// chaining diagnostic is met on the way (the alignment stage checks both).

// The closed chains of one hand-over, linked by succ, in the order they are aligned, with what
// aligning them takes.
struct chain_batch {
    tuple_list* head = nullptr;
    tuple_list* tail = nullptr;
    int64_t count = 0;
    const uint8_t* seq1 = nullptr;
    int32_t len1 = 0;
    const uint8_t* seq2 = nullptr;  // the chunk of the scanned sequence under way
    int32_t len2 = 0;
    int32_t chunk2 = 0;
    // Progress marks due at this hand-over: written before these chains are aligned.
    int32_t marks = 0;
    // From a scan of several records indexed together (else empty): the chains in runs, each
    // run's chains those of one record, seq1 the records' base. A run is aligned as the chains
    // of that record's own scan (seq1 + start, len letters, chunk1 first_chunk1 + record).
    struct part {
        int32_t record;
        int32_t start;
        int32_t len;
        int64_t count;
    };
    std::vector<part> parts;
    int32_t first_chunk1 = 0;
};

// Receives each hand-over of a scan whose feature names it in chains_out. May throw: the scan
// then ends, its chains freed.
class chain_receiver {
public:
    virtual void receive(chain_batch& batch, feature* f) = 0;

protected:
    ~chain_receiver() = default;
};

// Aligns the batch's chains in order into alignment records on f's list (f->chunk2 is set to the
// batch's) and frees the chains; the batch is empty afterwards, also when this throws.
void AlignChains(chain_batch& batch, feature* f);
// Frees the batch's chains without aligning them.
void FreeChains(chain_batch& batch);

// The progress marks due at position / length (see ShowProgress), counted on f without being
// written.
int32_t ProgressMarksDue(int64_t position, int64_t length, feature* f);

// ---------------------------------------------------------------------------------------------
// Seed lookups ahead of the scan. The key rolling and index probing of a chunk depend on nothing
// the scan changes, so other threads can do them block by block while the scan works through
// the blocks before; the scan then reads each position's places from the block, in the order
// of its own lookups, and everything it does from there is unchanged.

// The places of the seed hits of positions [begin, end) of the chunk under scan: the hits of
// position i and seed s are places[at[(i - begin) * motifs + s] .. at[(i - begin) * motifs + s + 1]).
struct hit_block {
    int32_t begin = 0;
    int32_t end = 0;
    std::vector<int32_t> at;
    std::vector<int32_t> places;
    // Per place, when the lookups also classified the hits (else empty): kLoneHit, the hit has no
    // earlier hit near enough to be its neighbour, whatever the chains; kDeadStamp, besides, no
    // later hit can read the stamp it leaves on its diagonal, nor an earlier one left there.
    std::vector<uint8_t> flags;
    int64_t cpu = 0;  // processor time of the lookups
};
inline constexpr uint8_t kLoneHit = 1;
inline constexpr uint8_t kDeadStamp = 2;

// What the lookups of one chunk read: the scan's indexes and the chunk (defined by the scan).
// It stays valid until the scan calls hit_source::end_chunk.
struct hit_lookup;

// Fills block.at and block.places for block.begin .. block.end - 1, and block.flags when the
// lookup classifies and classify holds (the flags only spare the scan work, so a block may go
// without them: the thread on the critical path looks its blocks up faster without).
void LookUpHits(const hit_lookup& lookup, hit_block& block, bool classify = true);

// Gives a scan whose feature names it in hits_in the blocks of each chunk in order.
class hit_source {
public:
    // The scan of a chunk of len2 letters starts; blocks are asked for from position 0 on.
    virtual void begin_chunk(const hit_lookup& lookup, int32_t len2) = 0;
    // The next block of the chunk, filled; valid until the next call. May throw (the error of
    // its lookups).
    virtual const hit_block& next() = 0;
    // The chunk's scan is over or failed: no lookup may run after this returns.
    virtual void end_chunk() noexcept = 0;

protected:
    ~hit_source() = default;
};

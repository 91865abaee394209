// The hit stage's own pieces: the chain list passes, the turning of one chain into records, the
// -O bookkeeping, and the per-diagonal scan state with the step that chains the hits of one key.
// Only src/hits and its tests include this; the driver uses hits.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/fatal.h"
#include "core/huge_pages.h"
#include "core/settings.h"
#include "hits/hits.h"
#include "hits/ungapped.h"

// Per-diagonal state of a running scan (defined below).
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
// A negative size is reported (or, with f->count_only, noted) and left as it is.
void RESOLVE_OVERLAPS(tuple* a, tuple* b, feature* f = nullptr);

// Unlinks the run first..last from the chain and frees its tuples.
void FreeTupleRun(tuple_list* chain, tuple* previous, tuple* first, tuple* last);

// The -O bookkeeping of one candidate score; may raise f->score_threshold.
void CheckOutputLimit(feature* f, int32_t score);

// Entropy in bits of the k-letter words of seq[start .. start + length - 1].
double Entropy(const uint8_t* seq, int32_t start, int32_t length, int32_t k);

// One diagnostic line describing a tuple (stored fields, scan offset included).
void PrintTuple(const tuple* t, FILE* out = stderr);

// ---------------------------------------------------------------------------------------------
// The per-diagonal hit state of one scan and the step that chains the hits of one seed key.
// The scans drive these; they are declared here so that the chaining rules can be exercised on
// hand-made hits.

enum class scan_variant { two_sequences, self_reverse, self_forward };

// The chains and records of one indexed record during a scan. A search of one record has one;
// a search of several records together has one per record, and each record's chains are handed
// over on their own, exactly as in a search of that record alone.
struct scan_lane {
    tuple_list* tl_head = nullptr;  // empty list head, created with the record's first chain
    tuple_list* tl_tail = nullptr;
    MA* ma_head = nullptr;
    MA* ma_tail = nullptr;
};

// What every hit needs of its record, kept together so that a hit reads one cache line.
struct indexed_record {
    int32_t start;      // in the indexed sequence
    int32_t len;
    int32_t aside = 0;  // values of this record put aside (scan_context::side)
};

// The first record of a run of 64 places and the record after it, with their starts and ends
// (start + len): most hits find their record in this one read.
struct alignas(32) place_bucket {
    int32_t rec;
    int32_t start;
    int32_t end;
    int32_t start2;  // of record rec + 1 (those of rec when there is none)
    int32_t end2;
};

// A per-diagonal value put aside while another record holds its entry.
struct side_value {
    int32_t pos;
    tuple* ptr;
};

// The tuples named by the per-diagonal entries that name one, as ids in the scan's record pool.
// Few entries name a tuple at a time (those of the chains not yet handed over), so they live in
// a small open-addressing table keyed by entry instead of an array as long as the diagonals; the
// scan's bits tell which entries are in it, so only those are ever looked up.
//
// The table is still far larger than the core's own cache, and most changes land on a slot that
// is not there: a change is first held among the last few (newer than the table, looked up
// first) while its slot is requested, and reaches the table when it is the oldest one held.
class entry_tuples {
public:
    // Empty, at its smallest size.
    void reset();
    // Empty, keeping its size.
    void clear();
    std::size_t size() {
        settle();
        return count_;
    }
    // The id of the entry's tuple, 0 when it has none.
    uint32_t find(uint64_t entry) const {
        const uint32_t key = static_cast<uint32_t>(entry);
        for (int32_t k = 0; k < held_; ++k)
            if (keys_[k] == key) return ids_[k];
        for (std::size_t k = home(key);; k = (k + 1) & mask_) {
            const slot& s = slots_[k];
            if (s.id == 0) return 0;
            if (s.entry == key) return s.id;
        }
    }
    // Names id (not 0) at entry, in place of the tuple the entry named.
    void put(uint64_t entry, uint32_t id) { hold(static_cast<uint32_t>(entry), id); }
    // The entry names no tuple any more.
    void erase(uint64_t entry) { hold(static_cast<uint32_t>(entry), 0); }
    // Where a lookup of entry starts, for a prefetch.
    const void* slot_address(uint64_t entry) const { return slots_.data() + home(static_cast<uint32_t>(entry)); }
    // fn(entry) for every entry in the table.
    template <class Fn>
    void for_each(Fn&& fn) {
        settle();
        for (const slot& s : slots_)
            if (s.id != 0) fn(uint64_t{s.entry});
    }

private:
    struct slot {
        uint32_t entry;  // per-diagonal entries fit 32 bits (ComputeDiagonalMask)
        uint32_t id;     // 0: free
    };
    std::size_t home(uint32_t key) const {
        return static_cast<std::size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    // One change held back (id 0: the entry's tuple removed); at most one per entry.
    void hold(uint32_t key, uint32_t id) {
        for (int32_t k = 0; k < held_; ++k)
            if (keys_[k] == key) {
                ids_[k] = id;
                return;
            }
        __builtin_prefetch(slots_.data() + home(key), 1, 3);
        int32_t k = held_;
        if (k < kHeld) {
            held_ += 1;
        } else {
            // The oldest change goes to the table; its slot was requested kHeld changes ago.
            k = oldest_;
            oldest_ = (oldest_ + 1) % kHeld;
            apply(keys_[k], ids_[k]);
        }
        keys_[k] = key;
        ids_[k] = id;
    }
    void apply(uint32_t key, uint32_t id) {
        if (id != 0)
            insert(key, id);
        else
            remove(key);
    }
    // Every change held goes to the table (they name distinct entries: any order will do).
    void settle() {
        for (int32_t k = 0; k < held_; ++k) apply(keys_[k], ids_[k]);
        held_ = 0;
        oldest_ = 0;
    }
    void insert(uint32_t key, uint32_t id) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        for (std::size_t k = home(key);; k = (k + 1) & mask_) {
            slot& s = slots_[k];
            if (s.id == 0) {
                s = {key, id};
                ++count_;
                return;
            }
            if (s.entry == key) {
                s.id = id;
                return;
            }
        }
    }
    void remove(uint32_t key);
    void grow();

    static constexpr int32_t kHeld = 8;
    uint32_t keys_[kHeld] = {};
    uint32_t ids_[kHeld] = {};
    int32_t held_ = 0;
    int32_t oldest_ = 0;  // of the changes held, once there are kHeld
    std::vector<slot, huge_page_allocator<slot>> slots_;
    std::size_t mask_ = 0;
    int shift_ = 64;
    std::size_t count_ = 0;
};

struct scan_context {
    scan_variant variant = scan_variant::two_sequences;
    // Diagonal d uses entry d & mask; mask + 1 is a power of two.
    uint64_t mask = 0;
    std::vector<int32_t, huge_page_allocator<int32_t>> last_tuple_pos_with_diag;
    // The tuple each entry names, if any (ids in *pool).
    entry_tuples tuple_ids;
    record_pool* pool = nullptr;
    // Bit e set exactly when entry e names a tuple, and bit g of tuple_groups exactly when one of
    // the entries 4g .. 4g + 3 does: most hits are lone hits on diagonals that hold no tuple, and
    // the group bits, small enough for the core's own cache, spare them most reads of the others.
    std::vector<uint64_t, huge_page_allocator<uint64_t>> tuple_bits;
    std::vector<uint64_t> tuple_groups;
    // Entries written since the last per-chunk reset (two-sequence scan only); full when it
    // holds kMaxListedDiagonals.
    std::vector<uint64_t> last_chunk_diag_used;
    int32_t nb_diag_used = 0;
    bool list_diagonals = false;
    std::vector<int32_t> shift;  // the diagonal shifts, nearest first
    int64_t reach = 0;           // largest magnitude of a shift
    // The neighbour search's window as vectors of four entries (see process_key_hits): their
    // number, the entries they read, where each starts in the window, and per lane max(k, 0) of
    // its diagonal step k and whether the lane lies beyond the window (-1) or not (0).
    // window_vectors is 0 when the window is not read that way.
    int32_t window_vectors = 0;
    int64_t window_read = 0;
    int64_t window_at[16] = {};
    int32_t window_step[16][4] = {};
    int32_t window_beyond[16][4] = {};
    // The comparison under way: the indexed sequence and the (chunk of the) scanned one.
    const uint8_t* seq1 = nullptr;
    int32_t len1 = 0;
    const uint8_t* seq2 = nullptr;
    int32_t len2 = 0;
    int32_t off = 0;  // diag_offset
    // The indexed records (one, unless several records are searched together).
    std::vector<scan_lane> lanes;
    const int32_t* rec_start = nullptr;
    const int32_t* rec_len = nullptr;
    std::vector<indexed_record> recs;
    int32_t nrec = 1;
    // Record of the place p (1 .. len1): the first candidate is rec_of_bucket[(p - 1) >> 6].rec.
    std::vector<place_bucket> rec_of_bucket;
    // Records all of length stride, record r at r * stride (0: not so), and the inverse that
    // finds r without a read.
    int32_t stride = 0;
    uint64_t stride_inverse = 0;
    // Bit r set exactly when record r has values put aside (recs[r].aside > 0): every hit asks,
    // and the bits stay in the core's own cache where the records do not.
    std::vector<uint64_t> aside_bits;
    std::vector<int32_t> holding;  // lanes that hold chains
    // several[r] != 0 when lane r holds more than one chain. A lane of one chain has nothing to
    // hand over before the final pass (its newest chain is always left), so the others skip it.
    std::vector<uint8_t> several;
    std::vector<int32_t> due;  // the lanes of a hand-over (periodic_pass)
    // Chains made since the last hand-over, with their records, not yet on their lanes' lists.
    std::vector<std::pair<int32_t, tuple_list*>> new_chains;
    std::unordered_map<uint64_t, side_value> side;
    // The record whose chains are being handed over, and the shift of its diagonals (-1 and 0
    // in a search of one record).
    int32_t lane_rec = -1;
    int32_t first_chunk1 = 0;  // chunk1 of the first indexed record
    int64_t lane_shift = 0;
    // Values older than this many positions behind the scan can no longer be reached by any rule.
    int64_t recent = 0;
    // The one-hit extension's table and kernel (-c 1).
    ungapped_table ungapped;
    // A few records taken from the pool ahead of need, one of each kind per key at most: a hit
    // that starts a chain takes a tuple, a chain record and a tuple in a row, and taken from the
    // pool's list of released records each would wait for the one before.
    static constexpr int32_t kStash = 4;
    tuple* stash_tuples[kStash] = {};
    int32_t stashed_tuples = 0;
    tuple_list* stash_lists[kStash] = {};
    int32_t stashed_lists = 0;
};

inline constexpr int32_t kMaxListedDiagonals = 65535;
inline constexpr int32_t kPassInterval = 16384;

// Smallest 2^k - 1 strictly greater than len1 + 16388 + gv_rho + gv_delta.
uint64_t ComputeDiagonalMask(int32_t len1);

// Starts a scan of seq1 (len1) for variant v: the empty chain list head on f, diag_offset, the
// per-diagonal arrays (and the list of used diagonals for the two-sequence scan). Tuples and
// chains come from f's record pool.
void BeginScan(scan_context& ctx, scan_variant v, const uint8_t* seq1, int32_t len1, feature* f);
// Frees the chain list head left by the final pass.
void EndScan(scan_context& ctx, feature* f);
// The reset between two chunks of the scanned sequence.
void ResetDiagonals(scan_context& ctx);

// The record (of ctx's indexed records) that holds the place p, 1 <= p <= len1.
int32_t record_of_place(const scan_context& ctx, int64_t place);

// The tuple entry names, or null.
tuple* DiagonalTuple(const scan_context& ctx, uint64_t entry);

// Clears the per-diagonal pointer naming t, a tuple of record ctx.lane_rec handed over.
void clear_record_tuple(scan_context& ctx, uint64_t entry, const tuple* t);

// Processes the hits of one key: window start i on the scanned sequence, seed s, and the places
// [places, places_end) of that key in the index, in increasing order.
void ProcessKeyHits(scan_context& ctx, int32_t i, int32_t s, const int32_t* places, const int32_t* places_end,
                    feature* f);

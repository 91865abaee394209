// The per-diagonal hit state of one scan and the step that chains the hits of one seed key.
// The scans drive these; they are declared here so that the chaining rules can be exercised on
// hand-made hits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/driver.h"

enum class scan_variant { two_sequences, self_reverse, self_forward };

struct scan_context {
    scan_variant variant = scan_variant::two_sequences;
    // Diagonal d uses entry d & mask; mask + 1 is a power of two.
    uint64_t mask = 0;
    std::vector<int32_t> last_tuple_pos_with_diag;
    std::vector<tuple*> last_tuple_ptr_with_diag;
    // Bit e set exactly when last_tuple_ptr_with_diag[e] is not null, and bit g of tuple_groups
    // exactly when one of the entries 16g .. 16g + 15 is: most hits are lone hits on diagonals
    // that hold no tuple, and the bits spare them a read or write of the large pointer array.
    std::vector<uint64_t> tuple_bits;
    std::vector<uint64_t> tuple_groups;
    // Entries written since the last per-chunk reset (two-sequence scan only); full when it
    // holds kMaxListedDiagonals.
    std::vector<uint64_t> last_chunk_diag_used;
    int32_t nb_diag_used = 0;
    bool list_diagonals = false;
    std::vector<int32_t> shift;  // the diagonal shifts, nearest first
    int64_t reach = 0;           // largest magnitude of a shift
    // The comparison under way: the indexed sequence and the (chunk of the) scanned one.
    const uint8_t* seq1 = nullptr;
    int32_t len1 = 0;
    const uint8_t* seq2 = nullptr;
    int32_t len2 = 0;
    int32_t off = 0;  // diag_offset
};

inline constexpr int32_t kMaxListedDiagonals = 65535;
inline constexpr int32_t kPassInterval = 16384;

// Smallest 2^k - 1 strictly greater than len1 + 16388 + gv_rho + gv_delta.
uint64_t ComputeDiagonalMask(int32_t len1);

// Starts a scan of seq1 (len1) for variant v: the empty chain list head on f, diag_offset, the
// per-diagonal arrays (and the list of used diagonals for the two-sequence scan).
void BeginScan(scan_context& ctx, scan_variant v, const uint8_t* seq1, int32_t len1, feature* f);
// Frees the chain list head left by the final pass.
void EndScan(scan_context& ctx, feature* f);
// The reset between two chunks of the scanned sequence.
void ResetDiagonals(scan_context& ctx);

// Processes the hits of one key: window start i on the scanned sequence, seed s, and the places
// [places, places_end) of that key in the index, in increasing order.
void ProcessKeyHits(scan_context& ctx, int32_t i, int32_t s, const int32_t* places, const int32_t* places_end,
                    feature* f);

// Seeds and index: seed keys, the diagonal-shift table and the per-seed index of a query chunk.
// (Pattern normalisation and sorting, InitMotifs, is declared with the command line.)
#pragma once

#include <cstdint>
#include <vector>

#include "core/fatal.h"
#include "core/huge_pages.h"
#include "core/records.h"
#include "core/settings.h"
#include "input/input.h"

class worker_pool;

// The key of the window of seed s starting at p, or -1 when the window has no key.
int32_t ComputeSeedKey(const uint8_t* seq, int32_t p, int32_t s);

// Builds gv_delta_shift (0, -1, 1, -2, 2, ...) once gv_delta is known.
void initialise_deltashift();

// One seed index: the run of key k is listcompress[first[k] .. first[k + 1] - 1], ascending places
// (a place is the end of the seed window).
struct seed_index {
    std::vector<int32_t> first;         // N + 1 entries
    // total + 1 entries. The scan reads a run at random for every key: in huge pages most of
    // those reads find their address translation cached.
    std::vector<int32_t, huge_page_uninit_allocator<int32_t>> listcompress;
};

seed_index CreateKeyList(const uint8_t* seq, int32_t len, int32_t s, feature* f, worker_pool* pool = nullptr);

// One index over several records of one sequence store: record r is seq[start[r] .. start[r] +
// size[r] - 1]. Each record is trimmed on its own counts exactly as CreateKeyList trims a record
// searched alone, no window reaches across a record boundary, and places count from seq (a place
// of record r is start[r] + its place in the record). keys_removed adds up over the records.
// With a pool, a long index is built in parts on those of its threads that are idle (the same
// index; their processor time goes to f's pre-processing time).
seed_index CreateJointKeyList(const uint8_t* seq, int32_t nrec, const int32_t* start, const int32_t* size,
                              int32_t s, feature* f, worker_pool* pool = nullptr);

// Refuses, before anything is allocated, a seed whose index could not be held in memory
// (fatal error naming the pattern and its weight). Called by the driver after the command line.
void CheckSeedWeights();

// Heaviest seed that can be indexed, in bits.
constexpr int32_t kMaxIndexedWeight = 30;

// Key entries (4 bytes each) the seed indexes hold at their largest: one first array per seed,
// alive together, plus the count array of the heaviest one while it is built.
int64_t SeedKeyEntries();
// At most 2^32 entries (16 GiB): three seeds of 30 bits, or any number of lighter seeds with
// the same total; CheckSeedWeights refuses more.
constexpr int64_t kMaxSeedKeyEntries = int64_t{1} << 32;

// ---------------------------------------------------------------------------------------------
// Keys of consecutive windows without re-reading every window.
//
// A seed of span 1 to 32 is cut into runs of consecutive `#` or `@` positions. The window's
// letters are kept packed, two bits per letter (values) and one bit per letter (value parities),
// first letter most significant; each run is then one shift and one mask of the packed word, and
// the runs are laid side by side in pattern order, exactly as ComputeSeedKey builds the key.
// Use: SeedKeyStart(shape, seq, p) once, then SeedKeyNext(...) for p, p + 1, ... in turn.

struct seed_run {
    uint8_t shift;  // of the run's bits in the packed word
    uint8_t out;    // of the run's bits in the key
    uint32_t mask;
};

struct seed_shape {
    int32_t span = 0;
    int32_t weight = 0;       // bits of the key
    bool rolling = false;     // false: spans 0 and above 32, keys come from ComputeSeedKey
    int32_t nvalue_runs = 0;  // runs of `#`
    int32_t nparity_runs = 0; // runs of `@`
    seed_run value_runs[32];
    seed_run parity_runs[32];
};

// The shape of seed s (its first gv_motif_span[s] pattern characters; missing ones are jokers).
seed_shape MakeSeedShape(int32_t s);

struct seed_key_state {
    uint64_t values = 0;    // 2 bits per letter of the window
    uint64_t parities = 0;  // 1 bit per letter of the window
    int64_t last_excluded = -1;  // last position holding an excluded code, -1 if none yet
};

// Prepares the state so that the next SeedKeyNext call returns the key of the window at p
// (p + span - 1 letters before it must exist from position p).
inline void SeedKeyStart(const seed_shape& sh, const uint8_t* seq, int32_t p, seed_key_state& st) {
    st.values = st.parities = 0;
    st.last_excluded = -1;
    for (int32_t q = p; q < p + sh.span - 1; ++q) {
        const uint8_t c = seq[q] & 31;
        if (gp_seed_excluded[c]) st.last_excluded = q;
        st.values = (st.values << 2) | gp_nuc_value[c];
        st.parities = (st.parities << 1) | (gp_nuc_value[c] & 1u);
    }
}

// The key of the window at p (or -1), reading only the window's last letter; windows must be
// asked for in increasing order from the start position without gaps. Needs sh.rolling.
inline int32_t SeedKeyNext(const seed_shape& sh, const uint8_t* seq, int32_t p, seed_key_state& st) {
    const int32_t q = p + sh.span - 1;
    const uint8_t c = seq[q] & 31;
    const uint32_t v = gp_nuc_value[c] & 3u;
    st.values = (st.values << 2) | v;
    st.parities = (st.parities << 1) | (v & 1u);
    if (gp_seed_excluded[c]) st.last_excluded = q;
    if (st.last_excluded >= p) return -1;
    uint32_t key = 0;
    for (int32_t r = 0; r < sh.nvalue_runs; ++r) {
        const seed_run& x = sh.value_runs[r];
        key |= static_cast<uint32_t>((st.values >> x.shift) & x.mask) << x.out;
    }
    for (int32_t r = 0; r < sh.nparity_runs; ++r) {
        const seed_run& x = sh.parity_runs[r];
        key |= static_cast<uint32_t>((st.parities >> x.shift) & x.mask) << x.out;
    }
    return static_cast<int32_t>(key);
}

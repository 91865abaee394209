// The three scans: seed lookups along the scanned sequence, the per-diagonal hit state,
// chaining of hits into tuples and tuple lists, and the periodic hand-over of finished chains.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/log.h"
#include "hits/hits_internal.h"
#include "seeds/seeds.h"


namespace {

// Counters are int32 fields; wrap them without undefined behaviour on very long runs.
template <class T>
inline void bump(T& counter) {
    using U = std::make_unsigned_t<T>;
    counter = static_cast<T>(static_cast<U>(counter) + 1u);
}

inline void charge(int64_t& field, feature* f) {
    const int64_t now = cpu_clock();
    field += now - f->last_clock;
    f->last_clock = now;
}

inline void note_diagonal(scan_context& c, uint64_t entry) {
    if (c.list_diagonals && c.nb_diag_used < kMaxListedDiagonals) c.last_chunk_diag_used[c.nb_diag_used++] = entry;
}

// The tuples named by the per-diagonal entries go through bits that say which entries name one:
// most hits are lone hits on diagonals without a tuple, and they read a bit instead of looking
// the entry up in the table of tuple ids. tuple_bits has one bit per entry, tuple_groups one bit
// per group of 4 entries, set exactly when one of the group's bits is; the group table is small
// enough to stay in the core's own cache.
inline bool group_set(const scan_context& c, uint64_t entry) {
    return (c.tuple_groups[entry >> 8] >> ((entry >> 2) & 63)) & 1u;
}
inline tuple* tuple_at(const scan_context& c, uint64_t entry) {
    if (!group_set(c, entry)) return nullptr;
    if (!((c.tuple_bits[entry >> 6] >> (entry & 63)) & 1u)) return nullptr;
    return c.pool->tuple_of(c.tuple_ids.find(entry));
}
inline void set_tuple(scan_context& c, uint64_t entry, tuple* t) {
    c.tuple_ids.put(entry, t->id);
    c.tuple_bits[entry >> 6] |= uint64_t{1} << (entry & 63);
    c.tuple_groups[entry >> 8] |= uint64_t{1} << ((entry >> 2) & 63);
}
// (Always inlined: every lone hit calls it, and most return at the first test.)
[[gnu::always_inline]] inline void clear_tuple(scan_context& c, uint64_t entry) {
    if (!group_set(c, entry)) return;
    uint64_t& word = c.tuple_bits[entry >> 6];
    const uint64_t bit = uint64_t{1} << (entry & 63);
    if (!(word & bit)) return;
    word &= ~bit;
    c.tuple_ids.erase(entry);
    if (((word >> (entry & 60)) & 0xfu) == 0) c.tuple_groups[entry >> 8] &= ~(uint64_t{1} << ((entry >> 2) & 63));
}

// What the hand-over of chain will read, at random places: the per-diagonal state of its
// tuples (the entries' values too when the entries are shared by several records) and the
// letters the tuples cover (diag_offset, seq1, len1: those of the chain's record).
// Always inlined: as a function of its own, made of nothing but prefetches, the compiler would
// take it for one without effects and drop its calls.
[[gnu::always_inline]] inline void prefetch_chain(const scan_context& c, const tuple_list* chain, int64_t lane_shift,
                                                  bool shared, int32_t diag_offset, const uint8_t* seq1, int32_t len1,
                                                  const uint8_t* seq2, int32_t len2) {
    for (const tuple* t = chain->tuples; t; t = t->succ) {
        const uint64_t entry = static_cast<uint64_t>(static_cast<uint32_t>(t->diag) + lane_shift) & c.mask;
        if (shared) __builtin_prefetch(c.last_tuple_pos_with_diag.data() + entry, 0, 3);
        __builtin_prefetch(c.tuple_groups.data() + (entry >> 8), 0, 3);
        __builtin_prefetch(c.tuple_bits.data() + (entry >> 6), 0, 3);
        __builtin_prefetch(c.tuple_ids.slot_address(entry), 1, 3);
        // Positions as in the chain walk, modulo 2^32.
        const uint32_t end1 =
            static_cast<uint32_t>(t->end2) - static_cast<uint32_t>(t->diag) + static_cast<uint32_t>(diag_offset);
        const int64_t start1 = static_cast<int64_t>(static_cast<int32_t>(end1)) - t->size;
        const int64_t start2 = static_cast<int64_t>(t->end2) - t->size;
        if (start1 >= 0 && start1 < len1) __builtin_prefetch(seq1 + start1, 0, 3);
        if (start2 >= 0 && start2 < len2) __builtin_prefetch(seq2 + start2, 0, 3);
    }
}

// Records for the chaining, from the scan's stash when it holds one (scan_context::kStash).
inline tuple* take_tuple(scan_context& c, int32_t end2, int32_t diag, int32_t size) {
    if (c.stashed_tuples == 0) return c.pool->make_tuple(end2, diag, size);
    tuple* t = c.stash_tuples[--c.stashed_tuples];
    t->succ = nullptr;
    t->end2 = end2;
    t->diag = diag;
    t->size = size;
    return t;
}
inline tuple_list* take_list(scan_context& c) {
    if (c.stashed_lists == 0) return c.pool->make_list("_tl_tmp");
    tuple_list* tl = c.stash_lists[--c.stashed_lists];
    tl->succ = nullptr;
    tl->tuples = nullptr;
    return tl;
}
// One record of each kind into the stash, if it has room: called once per key, so that the
// pool's list of released records is walked one step at a time, each step's record requested
// by the step before.
inline void top_up_stash(scan_context& c) {
    if (c.stashed_tuples < scan_context::kStash) c.stash_tuples[c.stashed_tuples++] = c.pool->make_tuple(0, 0, 0);
    if (c.stashed_lists < scan_context::kStash) c.stash_lists[c.stashed_lists++] = c.pool->make_list("_tl_tmp");
}

// A hit without a neighbour: its entry forgets any tuple and keeps the hit's end (unless the
// stamp is one no later hit reads).
inline void stamp_lone(scan_context& c, uint64_t entry, int64_t i_end, bool stamp = true) {
    clear_tuple(c, entry);
    if (stamp) c.last_tuple_pos_with_diag[entry] = static_cast<int32_t>(i_end);
    note_diagonal(c, entry);
}

// The letters of the indexed sequence that a one-hit test at place j reads first (its place is
// a chance one in a long sequence): requested as the hit's key comes near. The batched tests read
// 128 letters leftward (the side that holds the seed) and 64 rightward.
inline void prefetch_single_hit(const scan_context& c, int32_t j) {
    __builtin_prefetch(c.seq1 + (j >= 128 ? j - 128 : 0));
    __builtin_prefetch(c.seq1 + (j >= 64 ? j - 64 : 0));
    __builtin_prefetch(c.seq1 + j);
    __builtin_prefetch(c.seq1 + j + 63);
}

// Ungapped X-drop extension of one lone hit (criterion 1), by the scan's kernel (hits/ungapped.h).
// Returns whether it scores above the threshold, with the extent on the scanned sequence.
inline bool single_hit_test(const scan_context& c, const uint8_t* first, int32_t len1, int64_t i_end, int32_t j,
                            feature* f, int32_t* left, int32_t* right) {
    const single_hit_job job{first, c.seq2, len1, c.len2, j, i_end};
    single_hit_outcome o;
    c.ungapped.kernel(c.ungapped, job, &o);
    *left = static_cast<int32_t>(i_end - o.reach_left);
    *right = static_cast<int32_t>(i_end + o.reach_right);
    return o.best_left + o.best_right > f->score_threshold;
}

// ---------------------------------------------------------------------------------------------
// Several records indexed together share the per-diagonal arrays: record r's diagonal d is entry
// (d + shift_r) & mask, the diagonal of the whole indexed sequence. A value written for record r
// always names a query position inside r (v - d + len_r in 1 .. len_r), so the record a value
// belongs to is known from the value itself. Where two records meet on one entry within the few
// positions that the chaining rules look back (at a record boundary), the record that takes the
// entry over puts the other's recent value aside, keyed by (record, entry), and gets it back when
// it writes there again. Each record thus sees exactly the entries of a search of its own.

// The record being hit, as the per-diagonal rules need it.
struct hit_record {
    int64_t shift = 0;  // of its diagonals in the shared arrays
    int32_t len = 0;
    int32_t rec = 0;
    const uint8_t* seq1 = nullptr;
    bool joint = false;  // one of several records: its chains go to its lane
};

// A new chain at the end of the record's list: f's own list in a search of one record, else the
// list of the record's lane (where link_new_chains puts it).
inline tuple_list* append_chain(tuple* t, scan_context& c, const hit_record& h, feature* f) {
    tuple_list* tl = take_list(c);
    tl->tuples = t;
    if (h.joint) {
        // The lane, at random among many, is left alone until the next hand-over (link_new_chains).
        c.new_chains.push_back({h.rec, tl});
    } else {
        f->tl_tail->succ = tl;
        f->tl_tail = tl;
    }
    bump(f->chains_built);
    return tl;
}

// The chains made since the last hand-over go to the ends of their lanes' lists, in the order
// they were made: the lists, and the order of the lanes holding chains, are those of appending
// each chain to its lane as it was made.
void link_new_chains(scan_context& c) {
    const std::size_t n = c.new_chains.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (k + 8 < n) __builtin_prefetch(&c.lanes[static_cast<std::size_t>(c.new_chains[k + 8].first)], 1, 3);
        if (k + 4 < n)
            if (const tuple_list* tail = c.lanes[static_cast<std::size_t>(c.new_chains[k + 4].first)].tl_tail)
                __builtin_prefetch(tail, 1, 3);
        const int32_t r = c.new_chains[k].first;
        scan_lane& lane = c.lanes[static_cast<std::size_t>(r)];
        if (!lane.tl_head) {
            // A lane holds chains exactly while it has a list head.
            lane.tl_head = lane.tl_tail = c.pool->make_list("tl");
            c.holding.push_back(r);
        } else if (lane.tl_tail != lane.tl_head) {
            c.several[static_cast<std::size_t>(r)] = 1;
        }
        lane.tl_tail->succ = c.new_chains[k].second;
        lane.tl_tail = c.new_chains[k].second;
    }
    c.new_chains.clear();
}

inline uint64_t entry_of(const scan_context& c, const hit_record& h, int64_t d) {
    return static_cast<uint64_t>(d + h.shift) & c.mask;
}
inline bool owned_by(int32_t v, int64_t d, const hit_record& h) { return v > d - h.len && v <= d; }
inline uint64_t side_key(const scan_context& c, int32_t rec, uint64_t entry) {
    return static_cast<uint64_t>(rec) * (c.mask + 1) + entry;
}

inline bool has_aside(const scan_context& c, int32_t rec) {
    return (c.aside_bits[static_cast<std::size_t>(rec) >> 6] >> (rec & 63)) & 1u;
}
inline void add_aside(scan_context& c, int32_t rec) {
    if (c.recs[static_cast<std::size_t>(rec)].aside++ == 0)
        c.aside_bits[static_cast<std::size_t>(rec) >> 6] |= uint64_t{1} << (rec & 63);
}
inline void drop_aside(scan_context& c, int32_t rec) {
    if (--c.recs[static_cast<std::size_t>(rec)].aside == 0)
        c.aside_bits[static_cast<std::size_t>(rec) >> 6] &= ~(uint64_t{1} << (rec & 63));
}

// The record's own value of entry for diagonal d, as a search of the record alone would read it.
template <bool kJoint>
inline int32_t read_pos(const scan_context& c, const hit_record& h, uint64_t entry, int64_t d) {
    const int32_t v = c.last_tuple_pos_with_diag[entry];
    if constexpr (!kJoint) return v;
    if (v < 0 || owned_by(v, d, h)) return v;
    if (!has_aside(c, h.rec)) return -1;
    auto it = c.side.find(side_key(c, h.rec, entry));
    return it == c.side.end() ? -1 : it->second.pos;
}

// Takes over an entry that holds another record's value (rare: only at record boundaries).
[[gnu::noinline]] void take_over(scan_context& c, const hit_record& h, uint64_t entry, int64_t d, int64_t now) {
    int32_t& v = c.last_tuple_pos_with_diag[entry];
    if (v >= now - c.recent) {
        const int64_t place = static_cast<int64_t>(v) - (d + h.shift) + c.off;
        const int32_t owner = record_of_place(c, place);
        if (c.side.insert_or_assign(side_key(c, owner, entry), side_value{v, tuple_at(c, entry)}).second)
            add_aside(c, owner);
    }
    clear_tuple(c, entry);
    v = -1;
    auto it = has_aside(c, h.rec) ? c.side.find(side_key(c, h.rec, entry)) : c.side.end();
    if (it != c.side.end()) {
        v = it->second.pos;
        if (it->second.ptr) set_tuple(c, entry, it->second.ptr);
        c.side.erase(it);
        drop_aside(c, h.rec);
    }
    note_diagonal(c, entry);
}

// Makes entry (diagonal d) the record's own before it writes there.
template <bool kJoint>
inline void acquire(scan_context& c, const hit_record& h, uint64_t entry, int64_t d, int64_t now) {
    if constexpr (!kJoint) return;
    const int32_t v = c.last_tuple_pos_with_diag[entry];
    if (v < 0 || owned_by(v, d, h)) return;
    take_over(c, h, entry, d, now);
}

// A hit whose neighbour search found the recent hit on diagonal nd (ending at ne).
template <bool kJoint>
inline void chain_hit(scan_context& c, const hit_record& h, feature* f, int64_t i_end, int64_t d, int64_t nd,
                      int32_t ne, int32_t span) {
    int32_t* pos = c.last_tuple_pos_with_diag.data();
    const uint64_t nentry = entry_of(c, h, nd);
    const uint64_t entry = entry_of(c, h, d);
    // Both entries' table slots are likely read or written below: their misses overlap.
    __builtin_prefetch(c.tuple_ids.slot_address(nentry), 1, 3);
    __builtin_prefetch(c.tuple_ids.slot_address(entry), 1, 3);
    acquire<kJoint>(c, h, nentry, nd, i_end);
    tuple* t = tuple_at(c, nentry);
    if (!t) {
        // The earlier hit was a lone hit: it becomes the first tuple of a new chain.
        t = take_tuple(c, ne, static_cast<int32_t>(nd), gv_min_span);
        append_chain(t, c, h, f);
        set_tuple(c, nentry, t);
    }
    const int32_t d32 = static_cast<int32_t>(d);
    acquire<kJoint>(c, h, entry, d, i_end);
    tuple* last = t;
    for (; t; t = t->succ) {
        last = t;
        if (t->diag != d32) continue;
        const int64_t gap = i_end - t->end2;
        if (gap > span + 1) continue;
        if (gap >= 0) {
            t->size += static_cast<int32_t>(gap);
            t->end2 = static_cast<int32_t>(i_end);
            pos[entry] = static_cast<int32_t>(i_end);
            note_diagonal(c, entry);
        }
        return;
    }
    tuple* nt = take_tuple(c, static_cast<int32_t>(i_end), d32, span);
    last->succ = nt;
    set_tuple(c, entry, nt);
    pos[entry] = static_cast<int32_t>(i_end);
    note_diagonal(c, entry);
}

// A hit without neighbour. score: its one-hit test's score when worked out ahead (hits of one
// record), else null.
template <scan_variant V, bool kJoint>
inline void lone_hit(scan_context& c, const hit_record& h, feature* f, int32_t i, int64_t i_end, int32_t j, int64_t d,
                     const int64_t* score, bool single) {
    int32_t* pos = c.last_tuple_pos_with_diag.data();
    const uint64_t entry = entry_of(c, h, d);
    if (single) {
        const int32_t e = read_pos<kJoint>(c, h, entry, d);
        const int64_t limit = (V == scan_variant::two_sequences ? i_end : static_cast<int64_t>(i)) - gv_rho;
        if (!(e >= 0 && e >= limit)) {
            bump(f->single_hit_tests);
            int32_t left = 0;
            int32_t right = 0;
            // A score worked out ahead decides alone; the few hits that pass are extended again
            // for their extent.
            if ((!score || *score > f->score_threshold) &&
                single_hit_test(c, h.seq1, h.len, i_end, j, f, &left, &right)) {
                acquire<kJoint>(c, h, entry, d, i_end);
                tuple* t = take_tuple(c, right, static_cast<int32_t>(d), right - left);
                append_chain(t, c, h, f);
                set_tuple(c, entry, t);
                pos[entry] = right;
                note_diagonal(c, entry);
                bump(f->single_hit_ext);
                return;
            }
        }
    }
    if constexpr (kJoint) {
        // Another record's value too old for any rule, with nothing of this record put aside:
        // taking it over would only clear the entry's tuple, which the stamp does anyway.
        const int32_t v = pos[entry];
        if (v >= 0 && !owned_by(v, d, h)) {
            if (v >= i_end - c.recent || has_aside(c, h.rec))
                take_over(c, h, entry, d, i_end);
            else
                note_diagonal(c, entry);
        }
    }
    stamp_lone(c, entry, i_end);
}

// Four per-diagonal entries, compared at once in the neighbour search.
typedef int32_t window_vec __attribute__((vector_size(16)));
// Windows of up to 4 x this many diagonals are tested that way (gv_delta up to 31).
constexpr int32_t kMaxWindowVectors = 16;

template <scan_variant V, bool kJoint>
inline void process_key_hits(scan_context& c, int32_t i, int32_t s, const int32_t* p, const int32_t* pe, feature* f) {
    top_up_stash(c);
    const int32_t span = gv_motif_span[s];
    const int64_t i_end = static_cast<int64_t>(i) + span;
    int64_t off = c.off;
    const int64_t rho = gv_rho;
    // Candidate diagonals: those a hit at this position can lie on.
    int64_t lo = 0;
    int64_t hi = 0;
    if constexpr (V == scan_variant::self_forward) {
        lo = 0;
        hi = i;
    } else {
        lo = i_end;
        hi = static_cast<int64_t>(i) + c.len1;
    }
    hit_record h;
    h.len = c.len1;
    h.seq1 = c.seq1;
    h.joint = kJoint;
    const int64_t tandem_limit = i_end - gv_tandem;
    const int64_t reverse_limit = static_cast<int64_t>(c.len1) - i_end;
    const int32_t* shift = c.shift.data();
    const std::size_t nshift = c.shift.size();
    const int32_t* pos = c.last_tuple_pos_with_diag.data();
    const uint64_t mask = c.mask;
    const int64_t reach = c.reach;
    const int64_t e_floor = i_end - rho;
    const int64_t e_min = std::max<int64_t>(e_floor, 0);
    // With k = dd - d, the neighbour test (e >= 0, e >= i_end - rho, e - dd + off >= j - rho)
    // reads e >= max(0, e_floor + max(k, 0)). The window is read as vectors of four entries
    // (set_window_vectors); each lane's bound minus one is kept so that one signed comparison
    // decides.
    const int32_t nvec = c.window_vectors;
    const int64_t read = c.window_read;
    const bool vector_test = nvec > 0;
    const int64_t* at = c.window_at;
    window_vec below[kMaxWindowVectors];
    if (vector_test) {
        if (e_floor >= -(int64_t{1} << 30) && e_floor <= int64_t{INT32_MAX} - reach - 1) {
            // No bound reaches 2^31 - 1: lane by lane max(0, e_floor + max(k, 0)) - 1 in 32 bits.
            const int32_t ef = static_cast<int32_t>(e_floor);
            const window_vec floor = {ef, ef, ef, ef};
            const window_vec zero = {0, 0, 0, 0};
            const window_vec top = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
            for (int32_t v = 0; v < nvec; ++v) {
                window_vec step;
                window_vec beyond;
                std::memcpy(&step, c.window_step[v], sizeof step);
                std::memcpy(&beyond, c.window_beyond[v], sizeof beyond);
                window_vec x = floor + step;
                x = (x < zero ? zero : x) - 1;
                below[v] = beyond ? top : x;
            }
        } else {
            for (int32_t v = 0; v < nvec; ++v)
                for (int32_t q = 0; q < 4; ++q) {
                    const int64_t bound = c.window_beyond[v][q]
                                              ? int64_t{INT32_MAX} + 1
                                              : std::max<int64_t>(0, e_floor + c.window_step[v][q]);
                    below[v][q] = static_cast<int32_t>(std::min<int64_t>(bound, int64_t{INT32_MAX} + 1) - 1);
                }
        }
    }
    int64_t examined = 0;
    // -c 1 in a search of one record: the one-hit tests of the key's hits, a batch at a time
    // before the hits are taken in turn. A test reads only letters, and the threshold stays as it
    // is while one key's hits are processed, so that scores worked out ahead decide as the tests
    // would one by one; the tests of the few hits that are chained or too recent go unused.
    // (Read once: the per-diagonal stores could be taken to change it.)
    const bool single = gv_hit_criterion == 1;
    const bool ahead = !kJoint && single;
    single_hit_batch batch;
    int64_t scores[kSingleHitBatch];
    const int32_t* batch_at = p;
    const int32_t* batch_end = p;
    if (ahead) {
        batch.seq1 = c.seq1;
        batch.seq2 = c.seq2;
        batch.len1 = c.len1;
        batch.len2 = c.len2;
        batch.pos2 = i_end;
    }
    for (; p < pe; ++p) {
        int32_t j = *p;
        if (ahead && p == batch_end) {
            batch_at = p;
            batch.count = static_cast<int>(std::min<std::ptrdiff_t>(pe - p, kSingleHitBatch));
            for (int k = 0; k < batch.count; ++k) batch.pos1[k] = p[k];
            batch_end = p + batch.count;
            c.ungapped.batch(c.ungapped, batch, scores);
        }
        if constexpr (kJoint) {
            // The record of this place, and the place within it: from here on the hit is a hit
            // of a search of that record alone (its offset, its candidate diagonals).
            int32_t r = 0;
            int32_t start = 0;
            int32_t len = 0;
            if (c.stride > 0) {
                // Records of one length, one after the other: r = (j - 1) / stride.
                const uint64_t n = static_cast<uint64_t>(j - 1);
                uint64_t q = (n * c.stride_inverse) >> 32;
                if (q * static_cast<uint64_t>(c.stride) > n) --q;
                r = static_cast<int32_t>(q);
                start = r * c.stride;
                len = c.stride;
            } else {
                const place_bucket& b = c.rec_of_bucket[static_cast<std::size_t>((j - 1) >> 6)];
                r = b.rec;
                start = b.start;
                len = b.end - b.start;
                if (j > b.end) {
                    r += 1;
                    start = b.start2;
                    len = b.end2 - b.start2;
                    if (j > b.end2) {
                        r = record_of_place(c, j);
                        start = c.recs[static_cast<std::size_t>(r)].start;
                        len = c.recs[static_cast<std::size_t>(r)].len;
                    }
                }
            }
            h.rec = r;
            h.len = len;
            h.seq1 = c.seq1 + start;
            h.shift = c.off - h.len - start;
            j -= start;
            off = h.len;
            hi = static_cast<int64_t>(i) + h.len;
        }
        if constexpr (V == scan_variant::self_reverse) {
            if (j >= reverse_limit) break;
        } else if constexpr (V == scan_variant::self_forward) {
            if (j >= tandem_limit) break;
        }
        const int64_t d = i_end - j + off;
        // The neighbour test e - dd + off >= j - rho, as e - dd >= j_floor.
        const int64_t j_floor = static_cast<int64_t>(j) - rho - off;
        const int64_t dshift = h.shift;
        bool found = false;
        int64_t nd = 0;
        int32_t ne = 0;
        // Most hits have no neighbour at all: one pass over the window's entries proves it.
        // With d in the candidate range every diagonal the search may read (shifted, or moved
        // to the range's nearer end) lies in the window d - reach .. d + reach.
        bool maybe = true;
        // (Values of this record put aside at a boundary are not in the arrays: then every entry is read.)
        if (vector_test && d >= lo && d <= hi && (!kJoint || !has_aside(c, h.rec))) {
            const uint64_t start = static_cast<uint64_t>(d + dshift - reach) & mask;
            if (start + static_cast<uint64_t>(read) <= mask + 1) {
                window_vec any = {0, 0, 0, 0};
                auto test = [&](int32_t v) {
                    window_vec e;
                    std::memcpy(&e, pos + start + at[v], sizeof e);
                    any |= e > below[v];
                };
                if (nvec == 4) {
                    // The default reach (6): straight-line code.
                    test(0);
                    test(1);
                    test(2);
                    test(3);
                } else {
                    for (int32_t v = 0; v < nvec; ++v) test(v);
                }
                uint64_t halves[2];
                std::memcpy(halves, &any, sizeof halves);
                maybe = (halves[0] | halves[1]) != 0;
            }
        }
        if (!maybe) {
        } else if (d - reach >= lo && d + reach <= hi) {
            // No shift leaves the candidate range.
            for (std::size_t t = 0; t < nshift; ++t) {
                const int64_t dd = d + shift[t];
                const uint64_t x = static_cast<uint64_t>(dd + dshift) & mask;
                const int32_t e = kJoint ? read_pos<kJoint>(c, h, x, dd) : pos[x];
                if (e >= e_min && e - dd >= j_floor) {
                    found = true;
                    nd = dd;
                    ne = e;
                    break;
                }
            }
        } else {
            for (std::size_t t = 0; t < nshift; ++t) {
                int64_t dd = d + shift[t];
                dd = dd < lo ? lo : (dd > hi ? hi : dd);
                const uint64_t x = static_cast<uint64_t>(dd + dshift) & mask;
                const int32_t e = kJoint ? read_pos<kJoint>(c, h, x, dd) : pos[x];
                if (e >= e_min && e - dd >= j_floor) {
                    found = true;
                    nd = dd;
                    ne = e;
                    break;
                }
            }
        }
        if (found)
            chain_hit<kJoint>(c, h, f, i_end, d, nd, ne, span);
        else
            lone_hit<V, kJoint>(c, h, f, i, i_end, j, d, ahead ? scores + (p - batch_at) : nullptr, single);
        ++examined;
    }
    f->single_hit = static_cast<int64_t>(static_cast<uint64_t>(f->single_hit) + static_cast<uint64_t>(examined));
}

// One seed index, ready for lookups.
struct index_view {
    const int32_t* first = nullptr;
    const int32_t* list = nullptr;
    std::size_t nkeys = 0;  // N: keys 0 .. N - 1
};

struct seed_indexes {
    seed_index idx[kMaxMotifs];
    index_view view[kMaxMotifs];
};

void build_indexes(seed_indexes& si, const scan_context& c, feature* f) {
    for (int32_t s = 0; s < gv_nb_motifs; ++s) {
        si.idx[s] = c.nrec > 1 ? CreateJointKeyList(c.seq1, c.nrec, c.rec_start, c.rec_len, s, f, f->index_pool)
                               : CreateKeyList(c.seq1, c.len1, s, f, f->index_pool);
        const seed_index& x = si.idx[s];
        index_view& v = si.view[s];
        if (x.first.size() >= 2 && !x.listcompress.empty()) {
            v.first = x.first.data();
            v.list = x.listcompress.data();
            v.nkeys = x.first.size() - 1;
        }
    }
}

void close_chains(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, int final_pass, feature* f,
                  scan_context* ctx, chain_batch* out);

// The hand-over to f->chains_out: the closed chains, with the progress marks due, leave the scan
// as one batch. The receiver's own time (it may help align) is not charged to the scan.
void hand_over(scan_context& c, feature* f, int64_t pos, int64_t progress_base, int64_t progress_len,
               int final_pass) {
    chain_batch batch;
    batch.marks = ProgressMarksDue(progress_base + pos, progress_len, f);
    charge(f->cpu_chain, f);
    batch.seq1 = c.seq1;
    batch.len1 = c.len1;
    batch.seq2 = c.seq2;
    batch.len2 = c.len2;
    batch.chunk2 = f->chunk2;
    close_chains(c.seq1, c.len1, c.seq2, c.len2, final_pass, f, &c, &batch);
    charge(f->cpu_align, f);
    f->chains_out->receive(batch, f);
    f->last_clock = cpu_clock();
}

// several[r] of a lane whose pass has just emptied it.
constexpr uint8_t kLaneEmptied = 2;

// The hand-over of finished chains. With several records, every record that holds chains hands
// its own over (the records are independent, so their order does not matter), with f set up as
// the strand context of that record's own search; the progress marks are left to the driver,
// which writes each record's in record order.
template <bool kJoint>
void periodic_pass(scan_context& c, feature* f, int64_t pos, int64_t progress_base, int64_t progress_len,
                   int final_pass) {
    if constexpr (!kJoint) {
        if (f->chains_out) {
            hand_over(c, f, pos, progress_base, progress_len, final_pass);
            return;
        }
        ShowProgress(progress_base + pos, progress_len, f);
        charge(f->cpu_chain, f);
        ProcessTupleLists(c.seq1, c.len1, c.seq2, c.len2, final_pass, f, &c);
        charge(f->cpu_align, f);
        return;
    }
    charge(f->cpu_chain, f);
    link_new_chains(c);
    tuple_list* const own_head = f->tl_head;
    tuple_list* const own_tail = f->tl_tail;
    // The strand context is left as the last holding lane's pass leaves it, skipped or not.
    const int32_t last = c.holding.empty() ? -1 : c.holding.back();
    // The lanes that can hand something over, in holding order.
    std::vector<int32_t>& due = c.due;
    due.clear();
    for (const int32_t r : c.holding)
        if (final_pass || c.several[static_cast<std::size_t>(r)]) due.push_back(r);
    // Each lane's pass starts with a walk through its lane, its list head, its first chain and
    // that chain's tuples, all at random places: requested a few lanes ahead, each step reading
    // what the step before requested.
    const std::size_t n = due.size();
    // With a receiver, every lane's closed chains leave in one batch, in runs by record.
    chain_batch batch;
    struct batch_guard {
        chain_batch& batch;
        ~batch_guard() { FreeChains(batch); }
    } guard{batch};
    auto lane_of = [&](std::size_t k) -> scan_lane& { return c.lanes[static_cast<std::size_t>(due[k])]; };
    for (std::size_t k = 0; k < n; ++k) {
        if (k + 8 < n) __builtin_prefetch(&lane_of(k + 8), 0, 3);
        if (k + 6 < n) __builtin_prefetch(lane_of(k + 6).tl_head, 0, 3);
        if (k + 4 < n) __builtin_prefetch(lane_of(k + 4).tl_head->succ, 0, 3);
        if (k + 2 < n)
            if (const tuple_list* first = lane_of(k + 2).tl_head->succ) __builtin_prefetch(first->tuples, 0, 3);
        if (k + 1 < n) {
            const int32_t r1 = due[k + 1];
            if (const tuple_list* first = lane_of(k + 1).tl_head->succ)
                prefetch_chain(c, first, c.off - c.rec_len[r1] - c.rec_start[r1], true, c.rec_len[r1],
                               c.seq1 + c.rec_start[r1], c.rec_len[r1], c.seq2, c.len2);
        }
        const int32_t r = due[k];
        scan_lane& lane = lane_of(k);
        f->tl_head = lane.tl_head;
        f->tl_tail = lane.tl_tail;
        f->ma_head = lane.ma_head;
        f->ma_tail = lane.ma_tail;
        f->chunk1 = c.first_chunk1 + r;
        f->diag_offset = c.rec_len[r];
        c.lane_rec = r;
        c.lane_shift = c.off - c.rec_len[r] - c.rec_start[r];
        if (f->chains_out) {
            const int64_t before = batch.count;
            close_chains(c.seq1 + c.rec_start[r], c.rec_len[r], c.seq2, c.len2, final_pass, f, &c, &batch);
            if (batch.count > before) {
                try {
                    batch.parts.push_back({r, c.rec_start[r], c.rec_len[r], batch.count - before});
                } catch (const std::bad_alloc&) {
                    allocation_error("chain_batch", "periodic_pass");
                }
            }
        } else {
            ProcessTupleLists(c.seq1 + c.rec_start[r], c.rec_len[r], c.seq2, c.len2, final_pass, f, &c);
        }
        lane.tl_tail = f->tl_tail;
        lane.ma_head = f->ma_head;
        lane.ma_tail = f->ma_tail;
        const tuple_list* const first = lane.tl_head->succ;
        uint8_t& state = c.several[static_cast<std::size_t>(r)];
        state = first && first != lane.tl_tail;
        if (!first) {
            release_tuple_list(lane.tl_head);
            lane.tl_head = lane.tl_tail = nullptr;
            state = kLaneEmptied;
        }
    }
    std::size_t kept = 0;
    for (const int32_t r : c.holding) {
        uint8_t& state = c.several[static_cast<std::size_t>(r)];
        if (state == kLaneEmptied)
            state = 0;
        else
            c.holding[kept++] = r;
    }
    c.holding.resize(kept);
    if (last >= 0) {
        f->chunk1 = c.first_chunk1 + last;
        f->diag_offset = c.rec_len[last];
    }
    c.lane_rec = -1;
    c.lane_shift = 0;
    f->tl_head = own_head;
    f->tl_tail = own_tail;
    f->ma_head = f->ma_tail = nullptr;
    // Values put aside that no rule can reach any more.
    const int64_t oldest = pos - c.recent;
    for (auto it = c.side.begin(); it != c.side.end();) {
        if (it->second.pos < oldest) {
            drop_aside(c, static_cast<int32_t>(it->first / (c.mask + 1)));
            it = c.side.erase(it);
        } else {
            ++it;
        }
    }
    charge(f->cpu_align, f);
    if (batch.count > 0) {
        // The receiver's own time (it may help align) is not charged to the scan.
        batch.seq1 = c.seq1;
        batch.len1 = c.len1;
        batch.seq2 = c.seq2;
        batch.len2 = c.len2;
        batch.chunk2 = f->chunk2;
        batch.first_chunk1 = c.first_chunk1;
        f->chains_out->receive(batch, f);
        f->last_clock = cpu_clock();
    }
}

// Lookahead distances of the scan's prefetches. The scan is bound by memory latency: the index's
// key table, its place lists and the per-diagonal entries are read at effectively random
// addresses, so each is requested a few positions before it is needed.
constexpr int32_t kKeyAhead = 12;    // key computed, its index entry requested
constexpr int32_t kListAhead = 6;    // its places requested
constexpr int32_t kDiagAhead = 3;    // the per-diagonal entries of its places requested
constexpr int32_t kKeyRing = 16;     // > kKeyAhead, a power of two

inline void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }

// The keys of one seed along the scanned sequence, one window after the other.
struct key_roller {
    seed_shape shape;
    seed_key_state state;
    int32_t last_start = -1;  // last window start that has a key; -1: none
    bool rolling = false;
};

}  // namespace

struct hit_lookup {
    const uint8_t* seq2 = nullptr;
    int32_t motifs = 0;
    const int32_t* first[kMaxMotifs] = {};
    const int32_t* list[kMaxMotifs] = {};
    std::size_t nkeys[kMaxMotifs] = {};
    const seed_shape* shape[kMaxMotifs] = {};
    int32_t last_start[kMaxMotifs] = {};  // last window start with a key to look up; -1: none
    // Hit classification (see hit_block::flags): on, the scan's diagonal offset, the seed spans,
    // the neighbour search's reach (in diagonals) and recency (gv_rho), and the positions before
    // and after a block whose hits can be neighbours of its own.
    bool classify = false;
    int32_t len2 = 0;
    int64_t off = 0;
    int32_t span[kMaxMotifs] = {};
    int64_t reach = 0;
    int64_t rho = 0;
    int32_t margin = 0;
};

namespace {

// The hits of positions [i0, i1) in scan order, as (diagonal, end on the scanned sequence).
struct stream_hit {
    uint32_t d;
    int32_t end;
};

// The keys of positions [i0, i1) for every seed, in scan order (position first): keys[(i - i0) *
// motifs + s], -1 where there is none to look up; their index entries are requested as they come.
void lookup_keys(const hit_lookup& lk, int32_t i0, int32_t i1, int32_t* keys) {
    const int32_t nb = lk.motifs;
    for (int32_t s = 0; s < nb; ++s) {
        const seed_shape& sh = *lk.shape[s];
        seed_key_state st;
        if (sh.rolling && i0 <= lk.last_start[s]) SeedKeyStart(sh, lk.seq2, i0, st);
        for (int32_t i = i0; i < i1; ++i) {
            int32_t key = -1;
            if (i <= lk.last_start[s]) {
                key = sh.rolling ? SeedKeyNext(sh, lk.seq2, i, st) : ComputeSeedKey(lk.seq2, i, s);
                if (key < 0 || static_cast<std::size_t>(key) >= lk.nkeys[s]) key = -1;
            }
            if (key >= 0) prefetch(lk.first[s] + key);
            keys[static_cast<std::size_t>(i - i0) * static_cast<std::size_t>(nb) + static_cast<std::size_t>(s)] = key;
        }
    }
}

// Then visit(k, s, p, pe) for each entry k of keys[0 .. n - 1] in turn, with its seed and the
// places of its key (an empty run for no key), each key's places requested a few keys ahead.
// visit may overwrite keys[k].
template <class Visit>
void visit_places(const hit_lookup& lk, int32_t* keys, std::size_t n, Visit&& visit) {
    const std::size_t nb = static_cast<std::size_t>(lk.motifs);
    constexpr std::size_t kAhead = 8;
    for (std::size_t k = 0; k < n; ++k) {
        if (k + kAhead < n) {
            const int32_t ka = keys[k + kAhead];
            const std::size_t sa = (k + kAhead) % nb;
            if (ka >= 0) prefetch(lk.list[sa] + lk.first[sa][ka]);
        }
        const int32_t key = keys[k];
        const int32_t s = static_cast<int32_t>(k % nb);
        if (key < 0) {
            visit(k, s, nullptr, nullptr);
            continue;
        }
        visit(k, s, lk.list[s] + lk.first[s][key], lk.list[s] + lk.first[s][key + 1]);
    }
}

void append_hits(const hit_lookup& lk, int32_t i0, int32_t i1, std::vector<stream_hit>& out) {
    if (i1 <= i0) return;
    const std::size_t nb = static_cast<std::size_t>(lk.motifs);
    std::vector<int32_t> keys(static_cast<std::size_t>(i1 - i0) * nb);
    lookup_keys(lk, i0, i1, keys.data());
    visit_places(lk, keys.data(), keys.size(), [&](std::size_t k, int32_t s, const int32_t* p, const int32_t* pe) {
        const int32_t i = i0 + static_cast<int32_t>(k / nb);
        const int64_t base = static_cast<int64_t>(i) + lk.span[s] + lk.off;
        for (; p < pe; ++p) out.push_back({static_cast<uint32_t>(base - *p), i + lk.span[s]});
    });
}

// The flags of the block's hits (hits[first .. first + n - 1] of the stream around the block):
// hit y has a possible neighbour when an earlier hit x lies within reach diagonals and ends at
// or after y's end - rho (the scan's test, without the conditions that only narrow it); x's
// stamp is then read. A stamp can be left unwritten when it is never read and no earlier hit
// of the stream lies on the same diagonal (the entry then holds a value too old for any test).
// Returns false, leaving the flags to nobody, when the hits crowd a few diagonals (repeats) so
// much that comparing the pairs would cost more than the search they spare.
bool classify_hits(const hit_lookup& lk, const std::vector<stream_hit>& hits, std::size_t first, std::size_t n,
                   uint8_t* flags) {
    const std::size_t total = hits.size();
    // Hit indices sorted by diagonal (stable: scan order among equal diagonals), by passes of
    // 12 bits over the diagonals' distance from the lowest: as many as that range needs (a
    // block's hits span about the indexed length, two passes up to 16 million). Every pass's
    // counts come from one reading of the hits in order, and the first pass reads them in order.
    uint32_t low = UINT32_MAX;
    uint32_t high = 0;
    for (std::size_t k = 0; k < total; ++k) {
        low = std::min(low, hits[k].d);
        high = std::max(high, hits[k].d);
    }
    int passes = 1;
    while (passes < 3 && (static_cast<uint64_t>(high - low) >> (12 * passes)) != 0) ++passes;
    std::vector<uint32_t> count(static_cast<std::size_t>(passes) * 4096, 0);
    for (std::size_t k = 0; k < total; ++k) {
        const uint32_t key = hits[k].d - low;
        for (int pass = 0; pass < passes; ++pass)
            ++count[static_cast<std::size_t>(pass) * 4096 + ((key >> (12 * pass)) & 4095u)];
    }
    std::vector<uint32_t> order(total), tmp(total);
    for (int pass = 0; pass < passes; ++pass) {
        uint32_t* c = count.data() + static_cast<std::size_t>(pass) * 4096;
        uint32_t sum = 0;
        for (int b = 0; b < 4096; ++b) {
            const uint32_t n = c[b];
            c[b] = sum;
            sum += n;
        }
        const int shift = 12 * pass;
        if (pass == 0) {
            for (std::size_t k = 0; k < total; ++k)
                order[c[((hits[k].d - low) >> shift) & 4095u]++] = static_cast<uint32_t>(k);
        } else {
            for (std::size_t k = 0; k < total; ++k) tmp[c[((hits[order[k]].d - low) >> shift) & 4095u]++] = order[k];
            order.swap(tmp);
        }
    }
    tmp = {};
    std::vector<uint8_t> state(total, 0);  // 1: has a possible neighbour, 2: read, 4: same diagonal before
    uint64_t budget = 16 * static_cast<uint64_t>(total) + 4096;
    for (std::size_t p = 0; p < total; ++p) {
        const stream_hit& a = hits[order[p]];
        for (std::size_t q = p + 1; q < total; ++q) {
            const stream_hit& b = hits[order[q]];
            if (static_cast<int64_t>(b.d) - static_cast<int64_t>(a.d) > lk.reach) break;
            if (--budget == 0) return false;
            const uint32_t x = std::min(order[p], order[q]);  // earlier in scan order
            const uint32_t y = std::max(order[p], order[q]);
            if (hits[x].d == hits[y].d) state[y] |= 4;
            if (int64_t{hits[x].end} >= int64_t{hits[y].end} - lk.rho) {
                state[y] |= 1;
                state[x] |= 2;
            }
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const uint8_t st = state[first + k];
        flags[k] = (st & 1) ? 0 : static_cast<uint8_t>(kLoneHit | ((st & 6) ? 0 : kDeadStamp));
    }
    return true;
}

}  // namespace

void LookUpHits(const hit_lookup& lk, hit_block& b, bool classify) {
    const int64_t start = cpu_clock();
    const int32_t nb = lk.motifs;
    const std::size_t n = static_cast<std::size_t>(b.end - b.begin) * static_cast<std::size_t>(nb);
    // The keys first (their index entries requested as they come), then the places.
    checked_resize(b.at, n + 1, "hit_block", "LookUpHits");
    int32_t* keys = b.at.data();
    lookup_keys(lk, b.begin, b.end, keys);
    b.places.clear();
    visit_places(lk, keys, n, [&](std::size_t k, int32_t, const int32_t* p, const int32_t* pe) {
        // keys[k] becomes the offset of the places of entry k.
        keys[k] = static_cast<int32_t>(b.places.size());
        if (p == pe) return;
        // Offsets are 32-bit: a block of more places than that is treated as memory exhausted.
        if (static_cast<uint64_t>(b.places.size()) + static_cast<uint64_t>(pe - p) > INT32_MAX)
            allocation_error("hit_block", "LookUpHits");
        try {
            b.places.insert(b.places.end(), p, pe);
        } catch (const std::bad_alloc&) {
            allocation_error("hit_block", "LookUpHits");
        } catch (const std::length_error&) {
            allocation_error("hit_block", "LookUpHits");
        }
    });
    b.at[n] = static_cast<int32_t>(b.places.size());
    if (lk.classify && classify) {
        std::vector<stream_hit> hits;
        try {
            // The block's places and those of the margins, at the block's density.
            const int64_t width = std::max(b.end - b.begin, 1);
            hits.reserve(static_cast<std::size_t>(static_cast<int64_t>(b.places.size()) * (width + 2 * lk.margin) / width + 256));
            append_hits(lk, std::max(0, b.begin - lk.margin), b.begin, hits);
            const std::size_t first = hits.size();
            // The block's own hits are the places just looked up.
            for (std::size_t k = 0; k < n; ++k) {
                const int32_t s = static_cast<int32_t>(k % static_cast<std::size_t>(nb));
                const int32_t i = b.begin + static_cast<int32_t>(k / static_cast<std::size_t>(nb));
                const int64_t base = static_cast<int64_t>(i) + lk.span[s] + lk.off;
                for (int32_t q = b.at[k]; q < b.at[k + 1]; ++q)
                    hits.push_back({static_cast<uint32_t>(base - b.places[static_cast<std::size_t>(q)]), i + lk.span[s]});
            }
            append_hits(lk, b.end, std::min<int32_t>(lk.len2, b.end + lk.margin), hits);
            b.flags.resize(b.places.size());
            if (!classify_hits(lk, hits, first, b.places.size(), b.flags.data())) b.flags.clear();
        } catch (const std::bad_alloc&) {
            allocation_error("hit_block", "LookUpHits");
        } catch (const std::length_error&) {
            allocation_error("hit_block", "LookUpHits");
        }
    } else {
        b.flags.clear();
    }
    b.cpu = cpu_clock() - start;
}

namespace {

// Positions ahead of the scan whose per-diagonal entries are requested, when the places come
// from blocks looked up ahead (no dependent loads before the request).
constexpr int32_t kFedDiagAhead = 3;

// scan_chunk with the places of each position taken from f->hits_in.
template <scan_variant V, bool kJoint>
void scan_chunk_fed(scan_context& c, const seed_indexes& si, const key_roller* rollers, const uint8_t* seq2,
                    int32_t len2, int64_t progress_base, int64_t progress_len, feature* f) {
    const int32_t nb = gv_nb_motifs;
    hit_lookup lk;
    lk.seq2 = seq2;
    lk.motifs = nb;
    for (int32_t s = 0; s < nb; ++s) {
        lk.first[s] = si.view[s].first;
        lk.list[s] = si.view[s].list;
        lk.nkeys[s] = si.view[s].nkeys;
        lk.shape[s] = &rollers[s].shape;
        lk.last_start[s] = si.view[s].first ? len2 - gv_motif_span[s] : -1;
        lk.span[s] = gv_motif_span[s];
    }
    // Hits proved lone skip the neighbour search: in a scan of one record of two sequences,
    // whose lone hits only stamp their diagonal (no single-hit extension).
    int32_t min_span = INT32_MAX;
    int32_t max_span = 0;
    for (int32_t s = 0; s < nb; ++s) {
        min_span = std::min(min_span, gv_motif_span[s]);
        max_span = std::max(max_span, gv_motif_span[s]);
    }
    // The margins are looked up again for every block: with a rho of thousands of positions
    // (high mutation rates) they would cost more than the search they spare.
    const int64_t margin = std::max<int64_t>(gv_rho, 0) + max_span - min_span + 2;
    lk.classify = V == scan_variant::two_sequences && !kJoint && gv_hit_criterion != 1 && nb > 0 &&
                  margin <= 1024 && int64_t{c.len1} + len2 + 2 * int64_t{max_span} < (int64_t{1} << 31);
    lk.len2 = len2;
    lk.off = c.off;
    lk.reach = c.reach;
    lk.rho = gv_rho;
    lk.margin = static_cast<int32_t>(std::min<int64_t>(margin, 1024));
    hit_source& source = *f->hits_in;
    // No lookup outlives the chunk's scan (the indexes are the scan's).
    struct chunk_end {
        hit_source& source;
        ~chunk_end() { source.end_chunk(); }
    } end{source};
    source.begin_chunk(lk, len2);
    int32_t* pos = c.last_tuple_pos_with_diag.data();
    const uint64_t mask = c.mask;
    const int64_t reach = c.reach;
    // The last vector the neighbour search reads (see scan_chunk).
    const int64_t far = std::max<int64_t>(reach, 3 - reach);
    const int64_t off = c.off;
    const bool single = gv_hit_criterion == 1;
    const hit_block* b = nullptr;
    for (int32_t i = 0; i < len2; ++i) {
        f->scan_pos = i;
        if (!b || i >= b->end) {
            charge(f->cpu_chain, f);
            b = &source.next();
            f->cpu_chain += b->cpu;
            f->last_clock = cpu_clock();
        }
        const int32_t* places = b->places.data();
        if (i + kFedDiagAhead < b->end) {
            const int32_t ia = i + kFedDiagAhead;
            const int32_t* at = b->at.data() + static_cast<std::size_t>(ia - b->begin) * static_cast<std::size_t>(nb);
            for (int32_t s = 0; s < nb; ++s) {
                const int64_t base = static_cast<int64_t>(ia) + gv_motif_span[s] + off;
                for (const int32_t* p = places + at[s]; p < places + at[s + 1]; ++p) {
                    // A lone hit whose stamp is not written touches no entry.
                    if (!b->flags.empty() && (b->flags[static_cast<std::size_t>(p - places)] & kDeadStamp)) continue;
                    const int64_t d = base - *p;
                    prefetch(pos + (static_cast<uint64_t>(d - reach) & mask));
                    prefetch(pos + (static_cast<uint64_t>(d + far) & mask));
                    if (single) prefetch_single_hit(c, *p);
                    if (kJoint && c.stride == 0) prefetch(c.rec_of_bucket.data() + ((*p - 1) >> 6));
                }
            }
        }
        const int32_t* at = b->at.data() + static_cast<std::size_t>(i - b->begin) * static_cast<std::size_t>(nb);
        if (b->flags.empty()) {
            for (int32_t s = 0; s < nb; ++s)
                if (at[s] != at[s + 1]) process_key_hits<V, kJoint>(c, i, s, places + at[s], places + at[s + 1], f);
        } else {
            const uint8_t* flags = b->flags.data();
            for (int32_t s = 0; s < nb; ++s) {
                const int64_t i_end = static_cast<int64_t>(i) + gv_motif_span[s];
                int32_t k = at[s];
                uint64_t lone = 0;
                while (k < at[s + 1]) {
                    if (!(flags[k] & kLoneHit)) {
                        // The hits that may have a neighbour go through the search, in order.
                        int32_t k2 = k + 1;
                        while (k2 < at[s + 1] && !(flags[k2] & kLoneHit)) ++k2;
                        process_key_hits<V, kJoint>(c, i, s, places + k, places + k2, f);
                        k = k2;
                        continue;
                    }
                    // What the search does with a hit that has no neighbour.
                    const uint64_t entry = static_cast<uint64_t>(i_end - places[k] + off) & mask;
                    stamp_lone(c, entry, i_end, !(flags[k] & kDeadStamp));
                    ++lone;
                    ++k;
                }
                f->single_hit = static_cast<int64_t>(static_cast<uint64_t>(f->single_hit) + lone);
            }
        }
        if ((i & (kPassInterval - 1)) == 0) periodic_pass<kJoint>(c, f, i, progress_base, progress_len, 0);
    }
    f->scan_pos = len2;
    periodic_pass<kJoint>(c, f, len2, progress_base, progress_len, 1);
}

// Scans seq2 (len2 letters, one chunk) against the indexes; progress positions count from
// progress_base within progress_len.
template <scan_variant V, bool kJoint>
void scan_chunk(scan_context& c, const seed_indexes& si, key_roller* rollers, const uint8_t* seq2, int32_t len2,
                int64_t progress_base, int64_t progress_len, feature* f) {
    c.seq2 = seq2;
    c.len2 = len2;
    // The lookups ahead pay for their hand-over only when the index gives a block of positions
    // some hits; a small index (a read, a short record of a record-by-record search) is looked
    // up faster by the scan itself.
    constexpr int32_t kFedMinIndexed = 1 << 16;
    if (f->hits_in && c.len1 >= kFedMinIndexed) {
        scan_chunk_fed<V, kJoint>(c, si, rollers, seq2, len2, progress_base, progress_len, f);
        return;
    }
    const int32_t nb = gv_nb_motifs;
    const int32_t* pos = c.last_tuple_pos_with_diag.data();
    const uint64_t* bits = c.tuple_bits.data();
    const uint64_t mask = c.mask;
    const int64_t reach = c.reach;
    // The neighbour search reads the window d - reach .. d + reach, or a whole vector of four
    // entries from d - reach when the window is narrower.
    const int64_t far = std::max<int64_t>(reach, 3 - reach);
    const int64_t off = c.off;
    const bool single = gv_hit_criterion == 1;
    for (int32_t s = 0; s < nb; ++s) {
        key_roller& r = rollers[s];
        r.last_start = si.view[s].first ? len2 - gv_motif_span[s] : -1;
        if (r.rolling && r.last_start >= 0) SeedKeyStart(r.shape, seq2, 0, r.state);
    }
    // ring[s][i % kKeyRing]: key of seed s at position i, -1 when there is none to look up.
    int32_t ring[kMaxMotifs][kKeyRing];
    // Keys are asked for at consecutive positions from 0, as the rolling computation needs.
    auto key_at = [&](int32_t i, int32_t s) -> int32_t {
        key_roller& r = rollers[s];
        if (i > r.last_start) return -1;
        const int32_t key = r.rolling ? SeedKeyNext(r.shape, seq2, i, r.state) : ComputeSeedKey(seq2, i, s);
        if (key < 0 || static_cast<std::size_t>(key) >= si.view[s].nkeys) return -1;
        return key;
    };
    for (int32_t i = 0; i < std::min(kKeyAhead, len2); ++i)
        for (int32_t s = 0; s < nb; ++s) ring[s][i & (kKeyRing - 1)] = key_at(i, s);
    for (int32_t i = 0; i < len2; ++i) {
        f->scan_pos = i;
        for (int32_t s = 0; s < nb; ++s) {
            const index_view& v = si.view[s];
            if (i + kKeyAhead < len2) {
                const int32_t k = key_at(i + kKeyAhead, s);
                ring[s][(i + kKeyAhead) & (kKeyRing - 1)] = k;
                if (k >= 0) prefetch(v.first + k);
            }
            if (i + kListAhead < len2) {
                const int32_t k = ring[s][(i + kListAhead) & (kKeyRing - 1)];
                if (k >= 0) {
                    prefetch(v.list + v.first[k]);
                    prefetch(v.list + v.first[k + 1] - 1);
                }
            }
            if (i + kDiagAhead < len2) {
                const int32_t k = ring[s][(i + kDiagAhead) & (kKeyRing - 1)];
                if (k >= 0) {
                    const int32_t* p = v.list + v.first[k];
                    const int32_t* pe = v.list + v.first[k + 1];
                    const int64_t base = static_cast<int64_t>(i) + kDiagAhead + gv_motif_span[s] + off;
                    for (; p < pe; ++p) {
                        const int64_t d = base - *p;
                        prefetch(pos + (static_cast<uint64_t>(d - reach) & mask));
                        prefetch(pos + (static_cast<uint64_t>(d + far) & mask));
                        if (kJoint && c.stride == 0) prefetch(c.rec_of_bucket.data() + ((*p - 1) >> 6));
                        // The entry's tuple bit: read by every hit whose group says a tuple
                        // is near, set by every hit that chains, and the group only spares the
                        // read when no chain is near.
                        prefetch(bits + ((static_cast<uint64_t>(d) & mask) >> 6));
                        if (single) prefetch_single_hit(c, *p);
                    }
                }
            }
            const int32_t key = ring[s][i & (kKeyRing - 1)];
            if (key < 0) continue;
            const int32_t* p = v.list + v.first[key];
            const int32_t* pe = v.list + v.first[key + 1];
            if (p != pe) {
                process_key_hits<V, kJoint>(c, i, s, p, pe, f);
            }
        }
        if ((i & (kPassInterval - 1)) == 0) periodic_pass<kJoint>(c, f, i, progress_base, progress_len, 0);
    }
    f->scan_pos = len2;
    periodic_pass<kJoint>(c, f, len2, progress_base, progress_len, 1);
}

void start_chains(scan_context& c, scan_variant v, const uint8_t* seq1, int32_t len1, feature* f);
void allocate_diagonals(scan_context& c);

// The records indexed together: record r is seq1[start[r] .. start[r] + len[r] - 1].
struct indexed_records {
    int32_t count = 1;
    const int32_t* start = nullptr;
    const int32_t* len = nullptr;
    record_results* out = nullptr;  // one per record
};

void set_records(scan_context& c, const indexed_records& recs, const feature* f) {
    c.nrec = recs.count;
    if (recs.count <= 1) return;
    c.first_chunk1 = f->chunk1;
    c.rec_start = recs.start;
    c.rec_len = recs.len;
    c.lanes.resize(static_cast<std::size_t>(recs.count));
    c.several.assign(static_cast<std::size_t>(recs.count), 0);
    c.aside_bits.assign((static_cast<std::size_t>(recs.count) + 63) / 64, 0);
    c.recs.resize(static_cast<std::size_t>(recs.count));
    for (int32_t r = 0; r < recs.count; ++r) c.recs[static_cast<std::size_t>(r)] = {recs.start[r], recs.len[r]};
    // Bucket b covers the places 64b + 1 .. 64b + 64; its entry is the record of place 64b + 1.
    const std::size_t buckets = static_cast<std::size_t>(c.len1) / 64 + 1;
    checked_resize(c.rec_of_bucket, buckets, "last_tuple_pos_with_diag", "errmessage");
    int32_t r = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        const int64_t x = static_cast<int64_t>(b) * 64;  // place x + 1, position x
        while (r + 1 < recs.count && x >= int64_t{recs.start[r]} + recs.len[r]) ++r;
        const int32_t next = r + 1 < recs.count ? r + 1 : r;
        c.rec_of_bucket[b] = {r, recs.start[r], recs.start[r] + recs.len[r], recs.start[next],
                              recs.start[next] + recs.len[next]};
    }
    c.stride = recs.len[0];
    for (int32_t k = 0; k < recs.count; ++k)
        if (recs.len[k] != c.stride || recs.start[k] != static_cast<int64_t>(k) * c.stride) c.stride = 0;
    // ceil(2^32 / stride): the quotient of n < 2^31 it gives is exact or one too large.
    if (c.stride > 0) {
        const uint64_t stride = static_cast<uint64_t>(c.stride);
        c.stride_inverse = ((uint64_t{1} << 32) + stride - 1) / stride;
    }
    int32_t span = 0;
    for (int32_t s = 0; s < gv_nb_motifs; ++s) span = std::max(span, gv_motif_span[s]);
    c.recent = std::max<int64_t>(gv_rho, span + 1) + 2;
}

template <scan_variant V>
void run_scan(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, int32_t nb_chunks,
              const int32_t* chunksize, const int32_t* chunkstart, feature* f,
              const indexed_records& recs = indexed_records{}) {
    // What this thread releases during the scan goes straight back to the pool.
    recycle_scope recycle(&f->records.spare);
    scan_context c;
    start_chains(c, V, seq1, len1, f);
    set_records(c, recs, f);
    f->last_clock = cpu_clock();
    seed_indexes si;
    build_indexes(si, c, f);
    allocate_diagonals(c);
    key_roller rollers[kMaxMotifs];
    for (int32_t s = 0; s < gv_nb_motifs; ++s) {
        rollers[s].shape = MakeSeedShape(s);
        rollers[s].rolling = rollers[s].shape.rolling;
    }
    charge(f->cpu_preproc, f);
    try {
        if constexpr (V == scan_variant::two_sequences) {
            f->chunk2 = 0;
            for (int32_t k = 0; k < nb_chunks; ++k) {
                if (k > 0) ResetDiagonals(c);
                if (c.nrec > 1)
                    scan_chunk<V, true>(c, si, rollers, seq2 + chunkstart[k], chunksize[k], chunkstart[k], len2, f);
                else
                    scan_chunk<V, false>(c, si, rollers, seq2 + chunkstart[k], chunksize[k], chunkstart[k], len2, f);
                f->chunk2 += 1;
            }
        } else {
            scan_chunk<V, false>(c, si, rollers, seq2, len2, 0, len2, f);
        }
    } catch (...) {
        // The receiver of the hand-overs (or an allocation) ended the scan: nothing of it is kept.
        // A pass of several records may have stopped with a record's lists on f.
        for (const auto& [r, tl] : c.new_chains) {
            free_tuples(tl->tuples);
            release_tuple_list(tl);
        }
        c.new_chains.clear();
        for (scan_lane& lane : c.lanes) {
            if (lane.tl_head && f->tl_head == lane.tl_head) f->tl_head = f->tl_tail = nullptr;
            if (lane.ma_head && f->ma_head == lane.ma_head) f->ma_head = f->ma_tail = nullptr;
            for (tuple_list* tl = lane.tl_head; tl;) {
                tuple_list* next = tl->succ;
                free_tuples(tl->tuples);
                release_tuple_list(tl);
                tl = next;
            }
            free_MA_list(lane.ma_head);
        }
        c.lanes.clear();
        EndScan(c, f);
        throw;
    }
    if (c.nrec > 1) {
        // Every record's list of alignment records goes to its lane of the caller.
        for (std::size_t r = 0; r < c.lanes.size(); ++r) {
            recs.out[r].head = c.lanes[r].ma_head;
            recs.out[r].tail = c.lanes[r].ma_tail;
            // The final pass has emptied every record's chain list.
            release_tuple_list(c.lanes[r].tl_head);
        }
    }
    EndScan(c, f);
}

}  // namespace

uint64_t ComputeDiagonalMask(int32_t len1) {
    const int64_t bound = static_cast<int64_t>(len1) + 16388 + gv_rho + gv_delta;
    uint64_t m = 0;
    while (static_cast<int64_t>(m) <= bound) m = 2 * m + 1;
    return m;
}

namespace {

// The chain list head and the scan's offset.
void start_chains(scan_context& c, scan_variant v, const uint8_t* seq1, int32_t len1, feature* f) {
    c.variant = v;
    c.seq1 = seq1;
    c.len1 = len1;
    c.off = v == scan_variant::self_forward ? 0 : len1;
    c.pool = &f->records;
    f->tl_head = f->tl_tail = c.pool->make_list("tl");
    f->diag_offset = c.off;
    c.mask = ComputeDiagonalMask(len1);
    prepare_ungapped(c.ungapped, gp_score_table.first_row(), gv_xdrop);
    // The bits of the pointer entries come before the seed indexes and the per-diagonal arrays:
    // placed after them they would leave a hole in the heap that the next scan's arrays do not
    // fit, and the peak memory would grow by one array.
    const std::size_t entries = static_cast<std::size_t>(c.mask) + 1;
    checked_assign(c.tuple_bits, (entries + 63) / 64, uint64_t{0}, "last_tuple_ptr_with_diag", "errmessage");
    checked_assign(c.tuple_groups, (entries + 255) / 256, uint64_t{0}, "last_tuple_ptr_with_diag", "errmessage");
}

// The neighbour search's window d - reach .. d + reach as vectors of four entries: vector v
// from window_at[v], the last one ending with the window (it may overlap the one before), so
// that no read leaves the window and touches a cache line beyond it. Lane q of vector v stands
// for k = window_at[v] + q - reach; lanes beyond a window narrower than a vector never pass.
void set_window_vectors(scan_context& c) {
    const int64_t reach = c.reach;
    const int64_t width = 2 * reach + 1;
    const int32_t nvec = static_cast<int32_t>((width + 3) / 4);
    const int64_t read = width >= 4 ? width : 4 * int64_t{nvec};
    c.window_vectors = 0;
    c.window_read = 0;
    if (nvec > kMaxWindowVectors || static_cast<uint64_t>(read) > c.mask + 1) return;
    c.window_vectors = nvec;
    c.window_read = read;
    for (int32_t v = 0; v < nvec; ++v) {
        c.window_at[v] = width >= 4 ? std::min<int64_t>(4 * v, width - 4) : 4 * v;
        for (int32_t q = 0; q < 4; ++q) {
            const int64_t k = c.window_at[v] + q - reach;
            c.window_step[v][q] = static_cast<int32_t>(k > reach ? 0 : std::max<int64_t>(k, 0));
            c.window_beyond[v][q] = k > reach ? -1 : 0;
        }
    }
}

// The per-diagonal arrays and the shift order.
void allocate_diagonals(scan_context& c) {
    const std::size_t entries = static_cast<std::size_t>(c.mask) + 1;
    checked_assign(c.last_tuple_pos_with_diag, entries, int32_t{-1}, "last_tuple_pos_with_diag", "errmessage");
    c.tuple_ids.reset();
    c.list_diagonals = c.variant == scan_variant::two_sequences;
    c.nb_diag_used = 0;
    if (c.list_diagonals)
        checked_resize(c.last_chunk_diag_used, static_cast<std::size_t>(kMaxListedDiagonals), "last_chunk_diag_used",
                       "\"Assemble\"");
    // Shift order 0, -1, +1, -2, +2, ...: the run's table, or the same built here when the table
    // does not match gv_delta.
    const std::size_t nshift = 2 * static_cast<std::size_t>(std::max(gv_delta, 0)) + 1;
    if (gv_delta_shift.size() == nshift) {
        c.shift = gv_delta_shift;
    } else {
        c.shift.resize(nshift);
        for (std::size_t t = 0; t < nshift; ++t)
            c.shift[t] = static_cast<int32_t>((t + 1) / 2) * (t % 2 == 0 ? 1 : -1);
    }
    c.reach = 0;
    for (int32_t x : c.shift) c.reach = std::max<int64_t>(c.reach, x < 0 ? -int64_t{x} : int64_t{x});
    set_window_vectors(c);
}

}  // namespace

void BeginScan(scan_context& c, scan_variant v, const uint8_t* seq1, int32_t len1, feature* f) {
    start_chains(c, v, seq1, len1, f);
    allocate_diagonals(c);
}

void EndScan(scan_context& c, feature* f) {
    // The final passes have emptied the list down to its head.
    tuple_list* tl = f->tl_head;
    while (tl) {
        tuple_list* next = tl->succ;
        free_tuples(tl->tuples);
        release_tuple_list(tl);
        tl = next;
    }
    f->tl_head = f->tl_tail = nullptr;
    while (c.stashed_tuples > 0) release_tuple(c.stash_tuples[--c.stashed_tuples]);
    while (c.stashed_lists > 0) release_tuple_list(c.stash_lists[--c.stashed_lists]);
    c.last_tuple_pos_with_diag = {};
    c.tuple_ids.reset();
    c.tuple_bits = {};
    c.tuple_groups = {};
    c.last_chunk_diag_used = {};
    c.nb_diag_used = 0;
}

int32_t record_of_place(const scan_context& c, int64_t place) {
    int32_t r = c.rec_of_bucket[static_cast<std::size_t>((place - 1) >> 6)].rec;
    while (place > int64_t{c.recs[r].start} + c.recs[r].len) ++r;
    return r;
}

void entry_tuples::reset() {
    held_ = 0;
    oldest_ = 0;
    slots_.clear();
    slots_.shrink_to_fit();
    checked_assign(slots_, std::size_t{1024}, slot{0, 0}, "last_tuple_ptr_with_diag", "errmessage");
    mask_ = slots_.size() - 1;
    shift_ = 64 - 10;
    count_ = 0;
}

void entry_tuples::clear() {
    held_ = 0;
    oldest_ = 0;
    std::fill(slots_.begin(), slots_.end(), slot{0, 0});
    count_ = 0;
}

void entry_tuples::grow() {
    std::vector<slot, huge_page_allocator<slot>> old;
    old.swap(slots_);
    checked_assign(slots_, 2 * old.size(), slot{0, 0}, "last_tuple_ptr_with_diag", "errmessage");
    mask_ = slots_.size() - 1;
    shift_ -= 1;
    count_ = 0;
    for (const slot& s : old)
        if (s.id != 0) insert(s.entry, s.id);
}

void entry_tuples::remove(uint32_t key) {
    std::size_t k = home(key);
    while (slots_[k].id != 0 && slots_[k].entry != key) k = (k + 1) & mask_;
    if (slots_[k].id == 0) return;
    // Backward shift: each later slot of the run moves into the hole unless its home lies
    // after the hole.
    std::size_t hole = k;
    for (std::size_t n = (k + 1) & mask_; slots_[n].id != 0; n = (n + 1) & mask_) {
        const std::size_t h = home(slots_[n].entry);
        if (((n - h) & mask_) >= ((n - hole) & mask_)) {
            slots_[hole] = slots_[n];
            hole = n;
        }
    }
    slots_[hole].id = 0;
    count_ -= 1;
}

tuple* DiagonalTuple(const scan_context& c, uint64_t entry) { return tuple_at(c, entry); }

void ResetDiagonals(scan_context& c) {
    for (indexed_record& r : c.recs) r.aside = 0;
    std::fill(c.aside_bits.begin(), c.aside_bits.end(), uint64_t{0});
    c.side.clear();
    if (c.nb_diag_used < kMaxListedDiagonals) {
        for (int32_t k = 0; k < c.nb_diag_used; ++k) {
            const uint64_t entry = c.last_chunk_diag_used[k];
            c.last_tuple_pos_with_diag[entry] = -1;
            clear_tuple(c, entry);
        }
    } else {
        std::fill(c.last_tuple_pos_with_diag.begin(), c.last_tuple_pos_with_diag.end(), -1);
        // Only the entries in the table have their bit set.
        c.tuple_ids.for_each([&](uint64_t entry) { c.tuple_bits[entry >> 6] = 0; });
        c.tuple_ids.clear();
        std::fill(c.tuple_groups.begin(), c.tuple_groups.end(), uint64_t{0});
    }
    c.nb_diag_used = 0;
}

void ProcessKeyHits(scan_context& c, int32_t i, int32_t s, const int32_t* places, const int32_t* places_end,
                    feature* f) {
    switch (c.variant) {
        case scan_variant::two_sequences:
            if (c.nrec > 1)
                process_key_hits<scan_variant::two_sequences, true>(c, i, s, places, places_end, f);
            else
                process_key_hits<scan_variant::two_sequences, false>(c, i, s, places, places_end, f);
            break;
        case scan_variant::self_reverse:
            process_key_hits<scan_variant::self_reverse, false>(c, i, s, places, places_end, f);
            break;
        case scan_variant::self_forward:
            process_key_hits<scan_variant::self_forward, false>(c, i, s, places, places_end, f);
            break;
    }
}

void ScanTwoSequences(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, int32_t nb_chunks,
                      const int32_t* chunksize, const int32_t* chunkstart, feature* f) {
    run_scan<scan_variant::two_sequences>(seq1, len1, seq2, len2, nb_chunks, chunksize, chunkstart, f);
}

void ScanRecords(const uint8_t* seq1, int32_t nrec, const int32_t* start, const int32_t* size, const uint8_t* seq2,
                 int32_t len2, int32_t nb_chunks, const int32_t* chunksize, const int32_t* chunkstart, feature* f,
                 record_results* out) {
    const int32_t first = nrec > 0 ? start[0] : 0;
    int64_t len1 = 0;
    for (int32_t r = 0; r < nrec; ++r) len1 += size[r];
    // Offsets from the first record, which need not be the start of the store.
    std::vector<int32_t> from_first(static_cast<std::size_t>(nrec));
    for (int32_t r = 0; r < nrec; ++r) from_first[r] = start[r] - first;
    indexed_records recs{nrec, from_first.data(), size, out};
    run_scan<scan_variant::two_sequences>(seq1 + first, static_cast<int32_t>(len1), seq2, len2, nb_chunks, chunksize,
                                         chunkstart, f, recs);
}

void ScanSelfReverse(const uint8_t* rev, const uint8_t* fwd, int32_t len, feature* f) {
    run_scan<scan_variant::self_reverse>(rev, len, fwd, len, 1, nullptr, nullptr, f);
}

void ScanSelfForward(const uint8_t* seq, int32_t len, feature* f) {
    run_scan<scan_variant::self_forward>(seq, len, seq, len, 1, nullptr, nullptr, f);
}

// The entry names t for the record being handed over either in the arrays, while the record
// holds it, or among the values put aside.
void clear_record_tuple(scan_context& c, uint64_t entry, const tuple* t) {
    const int32_t v = c.last_tuple_pos_with_diag[entry];
    const int64_t d = static_cast<uint32_t>(t->diag);
    const int32_t len = c.rec_len[c.lane_rec];
    if (v < 0 || (v > d - len && v <= d)) {
        if (tuple_at(c, entry) == t) clear_tuple(c, entry);
        return;
    }
    if (!has_aside(c, c.lane_rec)) return;
    auto it = c.side.find(static_cast<uint64_t>(c.lane_rec) * (c.mask + 1) + entry);
    if (it != c.side.end() && it->second.ptr == t) it->second.ptr = nullptr;
}

int32_t ProgressMarksDue(int64_t position, int64_t length, feature* f) {
    int32_t target = 0;
    if (gv_selected_chunk == 0)
        target = gp_dots ? gp_dots[f->chunk1] : 0;
    else
        target = gv_reverse == 2 ? 40 : 80;
    int32_t due = 0;
    while (static_cast<double>(f->progress_dots) * static_cast<double>(length) <
               static_cast<double>(target) * static_cast<double>(position) &&
           f->progress_dots < target) {
        f->progress_dots += 1;
        due += 1;
    }
    return due;
}

void ShowProgress(int64_t position, int64_t length, feature* f) {
    const int32_t before = f->progress_dots;
    const int32_t due = ProgressMarksDue(position, length, f);
    for (int32_t k = before; k < before + due; ++k)
        if (k >= f->quiet_marks) log_char('.');
}

void FreeTupleList(tuple_list** current, tuple_list* previous, tuple_list** tail) {
    tuple_list* cur = *current;
    previous->succ = cur->succ;
    *current = cur->succ;
    if (*tail == cur) *tail = previous;
    free_tuples(cur->tuples);
    release_tuple_list(cur);
}

namespace {

// The walk of one hand-over: take(current, previous, tail) receives each finished chain in turn,
// its per-diagonal pointers already cleared, and must unlink it (FreeTupleList's way).
template <class Take>
void walk_chains(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, int final_pass, feature* f,
                 scan_context* ctx, Take&& take) {
    const int64_t limit = static_cast<int64_t>(f->scan_pos) - gv_rho_delta;
    int budget = 5;
    tuple_list* const stop = f->tl_tail;
    tuple_list* local_tail = f->tl_tail;
    tuple_list** tail = final_pass ? &f->tl_tail : &local_tail;
    tuple_list* previous = f->tl_head;
    tuple_list* current = f->tl_head;
    while (final_pass ? current != nullptr : current != stop) {
        if (!current->tuples) {
            previous = current;
            current = current->succ;
            continue;
        }
        if (!final_pass) {
            bool active = false;
            for (const tuple* t = current->tuples; t; t = t->succ)
                if (t->end2 >= limit) {
                    active = true;
                    break;
                }
            if (active) {
                if (--budget == 0) break;
                previous = current;
                current = current->succ;
                continue;
            }
        }
        bump(f->align_tested);
        if (ctx) {
            // What the next chain will need, requested while this one is aligned: the pointer
            // entries of its tuples (at random in a large array) and the letters they cover.
            // (The newest chain of a non-final pass stays where it is.) Chain records and tuples
            // lie anywhere in the pool too, so the records that lead there are requested further
            // ahead, one step of the list per chain: the third chain on and the first tuple of the
            // third, the second tuple of the second.
            const tuple_list* next = current->succ;
            if (next && (final_pass || next != stop)) {
                __builtin_prefetch(next->succ, 0, 3);
                if (const tuple_list* second = next->succ) {
                    if (const tuple* t = second->tuples) __builtin_prefetch(t->succ, 0, 3);
                    if (const tuple_list* third = second->succ) {
                        __builtin_prefetch(third->succ, 0, 3);
                        __builtin_prefetch(third->tuples, 0, 3);
                    }
                }
                prefetch_chain(*ctx, next, ctx->lane_shift, ctx->lane_rec >= 0, f->diag_offset, seq1, len1, seq2,
                               len2);
            }
            // Every tuple of the chain is about to be freed or moved into a record.
            for (const tuple* t = current->tuples; t; t = t->succ) {
                // Scan diagonals are never negative, so the stored value read unsigned is exact.
                const uint64_t entry =
                    static_cast<uint64_t>(static_cast<uint32_t>(t->diag) + ctx->lane_shift) & ctx->mask;
                if (ctx->lane_rec < 0) {
                    if (tuple_at(*ctx, entry) == t) clear_tuple(*ctx, entry);
                } else {
                    clear_record_tuple(*ctx, entry, t);
                }
            }
        }
        take(&current, previous, tail);
    }
}

}  // namespace

void ProcessTupleLists(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, int final_pass,
                       feature* f, scan_context* ctx) {
    walk_chains(seq1, len1, seq2, len2, final_pass, f, ctx,
                [&](tuple_list** current, tuple_list* previous, tuple_list** tail) {
                    AlignTupleList(*current, seq1, len1, seq2, len2, f);
                    FreeTupleList(current, previous, tail);
                });
}

namespace {

// The same walk, the chains moved to out instead of aligned.
void close_chains(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, int final_pass, feature* f,
                  scan_context* ctx, chain_batch* out) {
    walk_chains(seq1, len1, seq2, len2, final_pass, f, ctx,
                [&](tuple_list** current, tuple_list* previous, tuple_list** tail) {
                    tuple_list* cur = *current;
                    previous->succ = cur->succ;
                    *current = cur->succ;
                    if (*tail == cur) *tail = previous;
                    cur->succ = nullptr;
                    if (out->tail)
                        out->tail->succ = cur;
                    else
                        out->head = cur;
                    out->tail = cur;
                    out->count += 1;
                });
}

}  // namespace

// The three scans: seed lookups along the scanned sequence, the per-diagonal hit state,
// chaining of hits into tuples and tuple lists, and the periodic hand-over of finished chains.
#include <algorithm>
#include <cstring>
#include <type_traits>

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

// The pointer entries go through bits that say which of them are set: most hits are lone hits
// on diagonals without a tuple, and they read one bit of a small table instead of a pointer.
// tuple_bits has one bit per entry, tuple_groups one bit per group of 16 entries, set exactly
// when one of the group's bits is; the group table is small enough to stay in the nearest cache.
inline bool group_set(const scan_context& c, uint64_t entry) {
    return (c.tuple_groups[entry >> 10] >> ((entry >> 4) & 63)) & 1u;
}
inline tuple* tuple_at(const scan_context& c, uint64_t entry) {
    if (!group_set(c, entry)) return nullptr;
    return (c.tuple_bits[entry >> 6] >> (entry & 63)) & 1u ? c.last_tuple_ptr_with_diag[entry] : nullptr;
}
inline void set_tuple(scan_context& c, uint64_t entry, tuple* t) {
    c.last_tuple_ptr_with_diag[entry] = t;
    c.tuple_bits[entry >> 6] |= uint64_t{1} << (entry & 63);
    c.tuple_groups[entry >> 10] |= uint64_t{1} << ((entry >> 4) & 63);
}
inline void clear_tuple(scan_context& c, uint64_t entry) {
    if (!group_set(c, entry)) return;
    uint64_t& word = c.tuple_bits[entry >> 6];
    const uint64_t bit = uint64_t{1} << (entry & 63);
    if (!(word & bit)) return;
    word &= ~bit;
    c.last_tuple_ptr_with_diag[entry] = nullptr;
    if (((word >> (entry & 48)) & 0xffffu) == 0) c.tuple_groups[entry >> 10] &= ~(uint64_t{1} << ((entry >> 4) & 63));
}

// Ungapped X-drop extension of one lone hit (criterion 1). Returns whether it scores above the
// threshold, with the extent on the scanned sequence.
bool single_hit_test(const scan_context& c, int64_t i_end, int32_t j, feature* f, int32_t* left, int32_t* right) {
    const int64_t x = gv_xdrop;
    int32_t* const* table = gp_score_table.rows_ptr();
    const uint8_t* first = c.seq1;
    const uint8_t* second = c.seq2;
    int64_t best_right = 0;
    int64_t right_end = i_end;
    if (i_end < c.len2 && j < c.len1) {
        int64_t r = 0;
        for (int64_t k = 0;; ++k) {
            r += table[first[j + k]][second[i_end + k]];
            if (r > best_right) {
                best_right = r;
                right_end = i_end + k + 1;
            } else if (r < -x - best_right) {
                break;
            }
            if (j + k == c.len1 - 1 || i_end + k == c.len2 - 1) break;
        }
    }
    int64_t best_left = 0;
    int64_t left_start = i_end;
    if (j >= 1 && i_end >= 1) {
        int64_t r = 0;
        for (int64_t k = 1;; ++k) {
            r += table[first[j - k]][second[i_end - k]];
            if (r > best_left) {
                best_left = r;
                left_start = i_end - k;
            } else if (r < -x - best_left) {
                break;
            }
            if (j - k == 0 || i_end - k == 0) break;
        }
    }
    bump(f->single_hit_tests);
    *left = static_cast<int32_t>(left_start);
    *right = static_cast<int32_t>(right_end);
    return best_left + best_right > f->score_threshold;
}

inline tuple_list* append_chain(tuple* t, feature* f) {
    tuple_list* tl = CreateTupleList("_tl_tmp");
    tl->tuples = t;
    f->tl_tail->succ = tl;
    f->tl_tail = tl;
    bump(f->chains_built);
    return tl;
}

// A hit whose neighbour search found the recent hit on diagonal nd (ending at ne).
inline void chain_hit(scan_context& c, feature* f, int64_t i_end, int64_t d, int64_t nd, int32_t ne, int32_t span) {
    int32_t* pos = c.last_tuple_pos_with_diag.data();
    const uint64_t nentry = static_cast<uint64_t>(nd) & c.mask;
    tuple* t = tuple_at(c, nentry);
    if (!t) {
        // The earlier hit was a lone hit: it becomes the first tuple of a new chain.
        t = CreateTuple(ne, static_cast<int32_t>(nd), gv_min_span);
        append_chain(t, f);
        set_tuple(c, nentry, t);
    }
    const int32_t d32 = static_cast<int32_t>(d);
    const uint64_t entry = static_cast<uint64_t>(d) & c.mask;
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
    tuple* nt = CreateTuple(static_cast<int32_t>(i_end), d32, span);
    last->succ = nt;
    set_tuple(c, entry, nt);
    pos[entry] = static_cast<int32_t>(i_end);
    note_diagonal(c, entry);
}

// A hit without neighbour.
template <scan_variant V>
inline void lone_hit(scan_context& c, feature* f, int32_t i, int64_t i_end, int32_t j, int64_t d) {
    int32_t* pos = c.last_tuple_pos_with_diag.data();
    const uint64_t entry = static_cast<uint64_t>(d) & c.mask;
    if (gv_hit_criterion == 1) {
        const int32_t e = pos[entry];
        const int64_t limit = (V == scan_variant::two_sequences ? i_end : static_cast<int64_t>(i)) - gv_rho;
        if (!(e >= 0 && e >= limit)) {
            int32_t left = 0;
            int32_t right = 0;
            if (single_hit_test(c, i_end, j, f, &left, &right)) {
                tuple* t = CreateTuple(right, static_cast<int32_t>(d), right - left);
                append_chain(t, f);
                set_tuple(c, entry, t);
                pos[entry] = right;
                note_diagonal(c, entry);
                bump(f->single_hit_ext);
                return;
            }
        }
    }
    clear_tuple(c, entry);
    pos[entry] = static_cast<int32_t>(i_end);
    note_diagonal(c, entry);
}

// Four per-diagonal entries, compared at once in the neighbour search.
typedef int32_t window_vec __attribute__((vector_size(16)));
// Windows of up to 4 x this many diagonals are tested that way (gv_delta up to 31).
constexpr int32_t kMaxWindowVectors = 16;

template <scan_variant V>
inline void process_key_hits(scan_context& c, int32_t i, int32_t s, const int32_t* p, const int32_t* pe, feature* f) {
    const int32_t span = gv_motif_span[s];
    const int64_t i_end = static_cast<int64_t>(i) + span;
    const int64_t off = c.off;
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
    // reads e >= max(0, e_floor + max(k, 0)). Lane q of the window stands for k = q - reach;
    // its bound minus one is kept so that one signed comparison decides; lanes beyond the
    // window can never pass.
    const int64_t width = 2 * reach + 1;
    const int32_t nvec = static_cast<int32_t>((width + 3) / 4);
    const bool vector_test = nvec <= kMaxWindowVectors && static_cast<uint64_t>(4 * nvec) <= mask + 1;
    window_vec below[kMaxWindowVectors];
    if (vector_test) {
        for (int32_t q = 0; q < 4 * nvec; ++q) {
            const int64_t k = q - reach;
            const int64_t bound = k > reach ? int64_t{INT32_MAX} + 1 : std::max<int64_t>(0, e_floor + std::max<int64_t>(k, 0));
            below[q / 4][q % 4] = static_cast<int32_t>(std::min<int64_t>(bound, int64_t{INT32_MAX} + 1) - 1);
        }
    }
    int64_t examined = 0;
    for (; p < pe; ++p) {
        const int32_t j = *p;
        if constexpr (V == scan_variant::self_reverse) {
            if (j >= reverse_limit) break;
        } else if constexpr (V == scan_variant::self_forward) {
            if (j >= tandem_limit) break;
        }
        const int64_t d = i_end - j + off;
        // The neighbour test e - dd + off >= j - rho, as e - dd >= j_floor.
        const int64_t j_floor = static_cast<int64_t>(j) - rho - off;
        bool found = false;
        int64_t nd = 0;
        int32_t ne = 0;
        // Most hits have no neighbour at all: one pass over the window's entries proves it.
        // With d in the candidate range every diagonal the search may read (shifted, or moved
        // to the range's nearer end) lies in the window d - reach .. d + reach.
        bool maybe = true;
        if (vector_test && d >= lo && d <= hi) {
            const uint64_t start = static_cast<uint64_t>(d - reach) & mask;
            if (start + static_cast<uint64_t>(4 * nvec) <= mask + 1) {
                window_vec any = {0, 0, 0, 0};
                for (int32_t v = 0; v < nvec; ++v) {
                    window_vec e;
                    std::memcpy(&e, pos + start + 4 * v, sizeof e);
                    any |= e > below[v];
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
                const int32_t e = pos[static_cast<uint64_t>(dd) & mask];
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
                const int32_t e = pos[static_cast<uint64_t>(dd) & mask];
                if (e >= e_min && e - dd >= j_floor) {
                    found = true;
                    nd = dd;
                    ne = e;
                    break;
                }
            }
        }
        if (found)
            chain_hit(c, f, i_end, d, nd, ne, span);
        else
            lone_hit<V>(c, f, i, i_end, j, d);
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

void build_indexes(seed_indexes& si, const uint8_t* seq1, int32_t len1, feature* f) {
    for (int32_t s = 0; s < gv_nb_motifs; ++s) {
        si.idx[s] = CreateKeyList(seq1, len1, s, f);
        const seed_index& x = si.idx[s];
        index_view& v = si.view[s];
        if (x.first.size() >= 2 && !x.listcompress.empty()) {
            v.first = x.first.data();
            v.list = x.listcompress.data();
            v.nkeys = x.first.size() - 1;
        }
    }
}

void periodic_pass(scan_context& c, feature* f, int64_t progress_pos, int64_t progress_len, int final_pass) {
    ShowProgress(progress_pos, progress_len, f);
    charge(f->cpu_chain, f);
    ProcessTupleLists(c.seq1, c.len1, c.seq2, c.len2, final_pass, f, &c);
    charge(f->cpu_align, f);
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

// Scans seq2 (len2 letters, one chunk) against the indexes; progress positions count from
// progress_base within progress_len.
template <scan_variant V>
void scan_chunk(scan_context& c, const seed_indexes& si, key_roller* rollers, const uint8_t* seq2, int32_t len2,
                int64_t progress_base, int64_t progress_len, feature* f) {
    c.seq2 = seq2;
    c.len2 = len2;
    const int32_t nb = gv_nb_motifs;
    const int32_t* pos = c.last_tuple_pos_with_diag.data();
    const uint64_t mask = c.mask;
    const int64_t reach = c.reach;
    const int64_t off = c.off;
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
                        prefetch(pos + (static_cast<uint64_t>(d + reach) & mask));
                    }
                }
            }
            const int32_t key = ring[s][i & (kKeyRing - 1)];
            if (key < 0) continue;
            const int32_t* p = v.list + v.first[key];
            const int32_t* pe = v.list + v.first[key + 1];
            if (p != pe) process_key_hits<V>(c, i, s, p, pe, f);
        }
        if ((i & (kPassInterval - 1)) == 0) periodic_pass(c, f, progress_base + i, progress_len, 0);
    }
    f->scan_pos = len2;
    periodic_pass(c, f, progress_base + len2, progress_len, 1);
}

void start_chains(scan_context& c, scan_variant v, const uint8_t* seq1, int32_t len1, feature* f);
void allocate_diagonals(scan_context& c);

template <scan_variant V>
void run_scan(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, int32_t nb_chunks,
              const int32_t* chunksize, const int32_t* chunkstart, feature* f) {
    scan_context c;
    start_chains(c, V, seq1, len1, f);
    f->last_clock = cpu_clock();
    seed_indexes si;
    build_indexes(si, seq1, len1, f);
    allocate_diagonals(c);
    key_roller rollers[kMaxMotifs];
    for (int32_t s = 0; s < gv_nb_motifs; ++s) {
        rollers[s].shape = MakeSeedShape(s);
        rollers[s].rolling = rollers[s].shape.rolling;
    }
    charge(f->cpu_preproc, f);
    if constexpr (V == scan_variant::two_sequences) {
        f->chunk2 = 0;
        for (int32_t k = 0; k < nb_chunks; ++k) {
            if (k > 0) ResetDiagonals(c);
            scan_chunk<V>(c, si, rollers, seq2 + chunkstart[k], chunksize[k], chunkstart[k], len2, f);
            f->chunk2 += 1;
        }
    } else {
        scan_chunk<V>(c, si, rollers, seq2, len2, 0, len2, f);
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
    f->tl_head = f->tl_tail = CreateTupleList("tl");
    f->diag_offset = c.off;
    c.mask = ComputeDiagonalMask(len1);
    // The bits of the pointer entries come before the seed indexes and the per-diagonal arrays:
    // placed after them they would leave a hole in the heap that the next scan's arrays do not
    // fit, and the peak memory would grow by one array.
    const std::size_t entries = static_cast<std::size_t>(c.mask) + 1;
    checked_assign(c.tuple_bits, (entries + 63) / 64, uint64_t{0}, "last_tuple_ptr_with_diag", "errmessage");
    checked_assign(c.tuple_groups, (entries + 1023) / 1024, uint64_t{0}, "last_tuple_ptr_with_diag", "errmessage");
}

// The per-diagonal arrays and the shift order.
void allocate_diagonals(scan_context& c) {
    const std::size_t entries = static_cast<std::size_t>(c.mask) + 1;
    checked_assign(c.last_tuple_pos_with_diag, entries, int32_t{-1}, "last_tuple_pos_with_diag", "errmessage");
    checked_assign(c.last_tuple_ptr_with_diag, entries, static_cast<tuple*>(nullptr), "last_tuple_ptr_with_diag",
                   "errmessage");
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
        delete tl;
        tl = next;
    }
    f->tl_head = f->tl_tail = nullptr;
    c.last_tuple_pos_with_diag = {};
    c.last_tuple_ptr_with_diag = {};
    c.tuple_bits = {};
    c.tuple_groups = {};
    c.last_chunk_diag_used = {};
    c.nb_diag_used = 0;
}

void ResetDiagonals(scan_context& c) {
    if (c.nb_diag_used < kMaxListedDiagonals) {
        for (int32_t k = 0; k < c.nb_diag_used; ++k) {
            const uint64_t entry = c.last_chunk_diag_used[k];
            c.last_tuple_pos_with_diag[entry] = -1;
            clear_tuple(c, entry);
        }
    } else {
        std::fill(c.last_tuple_pos_with_diag.begin(), c.last_tuple_pos_with_diag.end(), -1);
        // Only the entries whose bit is set hold a pointer.
        for (std::size_t w = 0; w < c.tuple_bits.size(); ++w) {
            for (uint64_t bits = c.tuple_bits[w]; bits; bits &= bits - 1)
                c.last_tuple_ptr_with_diag[w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))] = nullptr;
            c.tuple_bits[w] = 0;
        }
        std::fill(c.tuple_groups.begin(), c.tuple_groups.end(), uint64_t{0});
    }
    c.nb_diag_used = 0;
}

void ProcessKeyHits(scan_context& c, int32_t i, int32_t s, const int32_t* places, const int32_t* places_end,
                    feature* f) {
    switch (c.variant) {
        case scan_variant::two_sequences:
            process_key_hits<scan_variant::two_sequences>(c, i, s, places, places_end, f);
            break;
        case scan_variant::self_reverse:
            process_key_hits<scan_variant::self_reverse>(c, i, s, places, places_end, f);
            break;
        case scan_variant::self_forward:
            process_key_hits<scan_variant::self_forward>(c, i, s, places, places_end, f);
            break;
    }
}

void ScanTwoSequences(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, int32_t nb_chunks,
                      const int32_t* chunksize, const int32_t* chunkstart, feature* f) {
    run_scan<scan_variant::two_sequences>(seq1, len1, seq2, len2, nb_chunks, chunksize, chunkstart, f);
}

void ScanSelfReverse(const uint8_t* rev, const uint8_t* fwd, int32_t len, feature* f) {
    run_scan<scan_variant::self_reverse>(rev, len, fwd, len, 1, nullptr, nullptr, f);
}

void ScanSelfForward(const uint8_t* seq, int32_t len, feature* f) {
    run_scan<scan_variant::self_forward>(seq, len, seq, len, 1, nullptr, nullptr, f);
}

void ShowProgress(int64_t position, int64_t length, feature* f) {
    int32_t target = 0;
    if (gv_selected_chunk == 0)
        target = gp_dots ? gp_dots[f->chunk1] : 0;
    else
        target = gv_reverse == 2 ? 40 : 80;
    while (static_cast<double>(f->progress_dots) * static_cast<double>(length) <
               static_cast<double>(target) * static_cast<double>(position) &&
           f->progress_dots < target) {
        std::fputc('.', stderr);
        std::fflush(nullptr);
        f->progress_dots += 1;
    }
}

void FreeTupleList(tuple_list** current, tuple_list* previous, tuple_list** tail) {
    tuple_list* cur = *current;
    previous->succ = cur->succ;
    *current = cur->succ;
    if (*tail == cur) *tail = previous;
    free_tuples(cur->tuples);
    delete cur;
}

void ProcessTupleLists(const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, int final_pass,
                       feature* f, scan_context* ctx) {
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
            if (const tuple_list* next = current->succ) {
                __builtin_prefetch(next->succ, 0, 3);
                for (const tuple* t = next->tuples; t; t = t->succ) {
                    const uint64_t entry = static_cast<uint64_t>(static_cast<uint32_t>(t->diag)) & ctx->mask;
                    __builtin_prefetch(ctx->tuple_bits.data() + (entry >> 6), 0, 3);
                    __builtin_prefetch(ctx->last_tuple_ptr_with_diag.data() + entry, 1, 3);
                    // Positions as in the chain walk, modulo 2^32.
                    const uint32_t end1 = static_cast<uint32_t>(t->end2) - static_cast<uint32_t>(t->diag) +
                                          static_cast<uint32_t>(f->diag_offset);
                    const int64_t start1 = static_cast<int64_t>(static_cast<int32_t>(end1)) - t->size;
                    const int64_t start2 = static_cast<int64_t>(t->end2) - t->size;
                    if (start1 >= 0 && start1 < len1) __builtin_prefetch(seq1 + start1, 0, 3);
                    if (start2 >= 0 && start2 < len2) __builtin_prefetch(seq2 + start2, 0, 3);
                }
            }
            // Every tuple of the chain is about to be freed or moved into a record.
            for (const tuple* t = current->tuples; t; t = t->succ) {
                // Scan diagonals are never negative, so the stored value read unsigned is exact.
                const uint64_t entry = static_cast<uint64_t>(static_cast<uint32_t>(t->diag)) & ctx->mask;
                if (tuple_at(*ctx, entry) == t) clear_tuple(*ctx, entry);
            }
        }
        AlignTupleList(current, seq1, len1, seq2, len2, f);
        FreeTupleList(&current, previous, tail);
    }
}

// The per-seed index of a query chunk: places grouped by key, with low-complexity keys left out
// and over-represented keys trimmed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "core/workers.h"
#include "seeds/seeds.h"

namespace {

constexpr int32_t kEmpty = -1;
constexpr int32_t kExcluded = -2;

// A work array, left uninitialised or taken zeroed with calloc (fresh pages then cost no fill).
struct free_deleter {
    void operator()(int32_t* p) const { std::free(p); }
};
using work_array = std::unique_ptr<int32_t[], free_deleter>;

work_array take(std::size_t entries, bool zeroed, const char* var) {
    void* p = zeroed ? std::calloc(entries, sizeof(int32_t)) : std::malloc(entries * sizeof(int32_t));
    if (!p) allocation_error(var, "CreateKeyList");
    return work_array(static_cast<int32_t*>(p));
}

// Where each significant position of a seed lands in its key.
struct key_position {
    bool parity;  // `@`: only the value's parity enters the key
    int32_t out;  // bit offset in the key
};

std::vector<key_position> key_positions(int32_t s, int32_t weight) {
    const std::string& pattern = gp_motif[s];
    const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(std::max(gv_motif_span[s], 0)),
                                                    pattern.size());
    std::vector<key_position> pos;
    int32_t bits_after = weight;
    for (std::size_t k = 0; k < shown; ++k) {
        if (pattern[k] == '#') {
            bits_after -= 2;
            pos.push_back({false, bits_after});
        } else if (pattern[k] == '@') {
            bits_after -= 1;
            pos.push_back({true, bits_after});
        }
    }
    return pos;
}

uint32_t contribution(const key_position& kp, uint32_t v) { return (kp.parity ? v & 1u : v) << kp.out; }

// Marks the keys of the words with letter v at every significant position.
void exclude_homopolymers(const std::vector<key_position>& pos, int32_t* mark) {
    for (uint32_t v = 0; v < 4; ++v) {
        uint32_t key = 0;
        for (const key_position& kp : pos) key |= contribution(kp, v);
        mark[key] = kExcluded;
    }
}

// Marks the keys of every word over two letters. Positions where both letters give the same bits
// (an `@` under A and G, or C and T) are fixed, so only the distinct keys are visited: a Gray-code
// walk over the differing positions, at most 6 * N marks in all.
void exclude_two_letter_words(const std::vector<key_position>& pos, int32_t* mark) {
    for (uint32_t a = 0; a < 4; ++a)
        for (uint32_t b = a + 1; b < 4; ++b) {
            uint32_t key = 0;
            std::vector<uint32_t> flips;
            for (const key_position& kp : pos) {
                key |= contribution(kp, a);
                const uint32_t d = contribution(kp, a) ^ contribution(kp, b);
                if (d) flips.push_back(d);
            }
            mark[key] = kExcluded;
            const uint64_t ways = uint64_t{1} << flips.size();
            for (uint64_t i = 1; i < ways; ++i) {
                key ^= flips[std::countr_zero(i)];
                mark[key] = kExcluded;
            }
        }
}

}  // namespace

void CheckSeedWeights() {
    // Index memory for a seed of w bits over a chunk of len letters: while building, first, bucklet
    // and count take 4 * 2^w bytes each and list 4 * (len + 1). At 30 bits the key arrays take
    // 12 GiB, leaving room on a 24 GiB machine for the per-place arrays of a large chunk; at 31
    // bits they alone take 24 GiB, and 2^31 keys no longer fit the int32 offsets and keys of the
    // index. So 30 bits is the limit, and the run stops before anything is allocated.
    for (int32_t s = 0; s < gv_nb_motifs; ++s)
        if (gv_motif_weight[s] > kMaxIndexedWeight) {
            std::fprintf(stderr,
                         "* Error : seed \"%s\" has a weight of %d bits, more than the %d bits a seed index "
                         "can hold \n",
                         gp_motif[s].c_str(), gv_motif_weight[s], kMaxIndexedWeight);
            kofa_exit(1);
        }
    // The indexes of all seeds live together for the whole scan, and the one being built also
    // holds its count array. Each first array is written in full, so on a machine without enough
    // memory the kernel would kill the process rather than refuse an allocation: several heavy
    // seeds are refused here instead, with the total they would need.
    const int64_t entries = SeedKeyEntries();
    if (entries > kMaxSeedKeyEntries) {
        std::fprintf(stderr,
                     "* Error : the %d seeds need %lld MiB of seed index keys together, more than the %lld MiB "
                     "a run can hold \n",
                     gv_nb_motifs, static_cast<long long>(entries >> 18),
                     static_cast<long long>(kMaxSeedKeyEntries >> 18));
        kofa_exit(1);
    }
}

int64_t SeedKeyEntries() {
    int64_t total = 0;
    int64_t heaviest = 0;
    for (int32_t s = 0; s < gv_nb_motifs; ++s) {
        const int32_t w = std::clamp(gv_motif_weight[s], 0, kMaxIndexedWeight);
        total += int64_t{1} << w;
        heaviest = std::max(heaviest, int64_t{1} << w);
    }
    return total + heaviest;
}

seed_index CreateKeyList(const uint8_t* seq, int32_t len, int32_t s, feature* f, worker_pool* pool) {
    const int32_t start = 0;
    const int32_t size = std::max(len, 0);
    return CreateJointKeyList(seq, 1, &start, &size, s, f, pool);
}

namespace {

// Marks in the count array while one record's windows are classified (counts are >= 0 and
// kExcluded = -2 marks a low-complexity key for every record).
constexpr int32_t kRemovedSeen = -3;   // over-represented in the record being trimmed
constexpr int32_t kSeenBase = -16;     // -16 - c: a key with c places in that record, classified

// Trims one record's windows (keys[0 .. windows - 1]): excluded keys leave, and the keys whose
// count in this record reaches the record's trimming limit are removed (and counted). cnt is all
// zero apart from the excluded marks on entry and on exit.
void trim_record(int32_t* keys, int64_t windows, int32_t* cnt, std::size_t nkeys, feature* f) {
    constexpr int64_t kAhead = 16;
    for (int64_t p = 0; p < windows; ++p) {
        if (p + kAhead < windows && keys[p + kAhead] >= 0) __builtin_prefetch(cnt + keys[p + kAhead], 1);
        const int32_t key = keys[p];
        if (key < 0) continue;
        const int32_t c = cnt[key];
        if (c == kExcluded)
            keys[p] = kEmpty;
        else
            cnt[key] = c + 1;
    }

    // Key classes: class j holds the counts c with 2^j <= c < 2^(j + 1) (class 0 also c = 0, and
    // the excluded keys, which have no place). Only the record's own keys can be above class 0.
    int64_t classes[32] = {};
    int64_t above = 0;
    for (int64_t p = 0; p < windows; ++p) {
        const int32_t key = keys[p];
        if (key < 0) continue;
        const int32_t c = cnt[key];
        if (c < 0) continue;  // classified already
        if (c >= 2) {
            classes[std::bit_width(static_cast<uint32_t>(c)) - 1] += 1;
            ++above;
        }
        cnt[key] = kSeenBase - c;
    }
    classes[0] = static_cast<int64_t>(nkeys) - above;

    // Trimming limit: the first class whose running sum passes it is the last class kept.
    const double dn = static_cast<double>(nkeys);
    const double limit = (1.0 - (1e-32 + gv_trim) / std::sqrt(dn)) * dn;
    int64_t keep_below = INT64_MAX;  // counts at or above this are removed
    int64_t running = 0;
    for (int32_t j = 0; j < 32; ++j) {
        running += classes[j];
        if (static_cast<double>(running) > limit) {
            keep_below = int64_t{1} << (j + 1);
            break;
        }
    }

    // Removal; every count goes back to 0.
    std::vector<int32_t> removed;
    for (int64_t p = 0; p < windows; ++p) {
        const int32_t key = keys[p];
        if (key < 0 || cnt[key] > kSeenBase) continue;
        const int64_t c = kSeenBase - cnt[key];
        if (c >= keep_below) {
            if (f) f->keys_removed += 1;
            cnt[key] = kRemovedSeen;
            removed.push_back(key);
        } else {
            cnt[key] = 0;
        }
    }
    if (removed.empty()) return;
    for (int64_t p = 0; p < windows; ++p)
        if (keys[p] >= 0 && cnt[keys[p]] == kRemovedSeen) keys[p] = kEmpty;
    for (int32_t key : removed) cnt[key] = 0;
}

}  // namespace

namespace {

// Windows a part of a parallel index build takes at least: below that, handing it to another
// thread costs more than it saves.
constexpr int64_t kPartWindows = int64_t{1} << 20;

// The parts the windows of an index are split into for its build: one per thread that can take
// one now, while the parts' key counts (an array per part) stay within the size of the windows'
// own array; 1 builds it on the calling thread alone.
int32_t index_parts(worker_pool* pool, int64_t windows, std::size_t nkeys) {
    if (!pool || pool->size() < 2) return 1;
    const int64_t by_size = windows / kPartWindows;
    const int64_t by_memory = windows / static_cast<int64_t>(nkeys);
    const int64_t threads = 1 + int64_t{pool->idle_workers()};
    return static_cast<int32_t>(std::clamp<int64_t>(std::min({by_size, by_memory, threads}), 1, 16));
}

// The windows of part k of n: [all * k / n, all * (k + 1) / n).
int64_t part_begin(int64_t all, int32_t k, int32_t n) { return all * k / n; }

}  // namespace

seed_index CreateJointKeyList(const uint8_t* seq, int32_t nrec, const int32_t* start, const int32_t* size,
                              int32_t s, feature* f, worker_pool* pool) {
    const seed_shape shape = MakeSeedShape(s);
    const int32_t w = shape.weight;
    const int32_t n = shape.span;
    // CheckSeedWeights keeps heavier seeds out of a run; one that comes here anyway is reported as
    // the failed allocation of its first key array.
    if (w > kMaxIndexedWeight) allocation_error("bucklet", "CreateKeyList");
    const std::size_t nkeys = std::size_t{1} << w;
    int64_t nplaces = 1;
    for (int32_t r = 0; r < nrec; ++r) nplaces += std::max(size[r], 0);

    // The places are grouped by a counting sort rather than chained per key: following per-key
    // chains through a per-place array is one cache miss after another, while the sort reads and
    // writes the per-place arrays in order and its scattered writes do not wait on each other.
    // list holds the key of every window (or -1), record after record; count is the key's number
    // of places, first per record (to trim it) and then over all records.
    seed_index idx;
    checked_resize(idx.first, nkeys + 1, "first", "CreateKeyList");
    work_array count = take(nkeys, true, "count");
    work_array list = take(static_cast<std::size_t>(nplaces), false, "list");
    int32_t* first = idx.first.data();
    int32_t* cnt = count.get();
    int32_t* keys = list.get();

    const std::vector<key_position> pos = key_positions(s, w);
    if (w > 11) exclude_homopolymers(pos, cnt);
    if (w > 15) exclude_two_letter_words(pos, cnt);

    // Windows of each record, keys[base_r + p] for the window at p of record r; a window never
    // reaches into the next record, and each record's over-represented keys are its own.
    std::vector<int64_t> base(static_cast<std::size_t>(nrec) + 1, 0);
    for (int32_t r = 0; r < nrec; ++r) {
        const int32_t len = std::max(size[r], 0);
        const int64_t windows = len >= n ? int64_t{len} - n + 1 : 0;  // n = 0: len + 1 windows
        base[r + 1] = base[r] + windows;
    }
    const int64_t all = base[nrec];

    // A long index is built in parts on the pool's idle threads, each part a range of windows:
    // the keys, the counts and the placing of each part are its own, and the runs come out as
    // the build on one thread makes them. The parts' counts are taken here, before any of them
    // runs, so that no thread of the pool has to report an allocation failure.
    const int32_t parts = index_parts(pool, all, nkeys);
    std::vector<work_array> part_count;
    std::vector<int64_t> helper_cpu;
    try {
        part_count.reserve(static_cast<std::size_t>(parts));
    } catch (const std::bad_alloc&) {
        allocation_error("count", "CreateKeyList");
    }
    for (int32_t k = 1; k < parts; ++k) part_count.push_back(take(nkeys, true, "count"));
    checked_assign(helper_cpu, static_cast<std::size_t>(parallel_runners(pool, parts)), int64_t{0}, "count",
                   "CreateKeyList");
    // Runs body(k) for every part k; the time the pool's threads give it is the caller's.
    auto for_parts = [&](const std::function<void(int32_t)>& body) {
        if (parts == 1) {
            body(0);
            return;
        }
        parallel_for(pool, parts, [&](int64_t k, int32_t runner) {
            const int64_t before = runner > 0 ? cpu_clock() : 0;
            body(static_cast<int32_t>(k));
            if (runner > 0) helper_cpu[static_cast<std::size_t>(runner)] += cpu_clock() - before;
        });
    };
    // The records with windows in [a, b), each as (r, first window, end window) in record order.
    auto for_records_in = [&](int64_t a, int64_t b, auto&& fn) {
        int32_t r = static_cast<int32_t>(std::upper_bound(base.begin(), base.end(), a) - base.begin()) - 1;
        for (; r < nrec && base[r] < b; ++r) {
            const int64_t lo = std::max(a, base[r]) - base[r];
            const int64_t hi = std::min(b, base[r + 1]) - base[r];
            if (lo < hi) fn(r, lo, hi);
        }
    };

    // The key of every window.
    for_parts([&](int32_t k) {
        for_records_in(part_begin(all, k, parts), part_begin(all, k + 1, parts), [&](int32_t r, int64_t lo, int64_t hi) {
            int32_t* kr = keys + base[r];
            const uint8_t* rs = seq + start[r];
            if (shape.rolling) {
                seed_key_state st;
                SeedKeyStart(shape, rs, static_cast<int32_t>(lo), st);
                for (int64_t p = lo; p < hi; ++p) kr[p] = SeedKeyNext(shape, rs, static_cast<int32_t>(p), st);
            } else {
                for (int64_t p = lo; p < hi; ++p) kr[p] = ComputeSeedKey(rs, static_cast<int32_t>(p), s);
            }
        });
    });
    for (int32_t r = 0; r < nrec; ++r) trim_record(keys + base[r], base[r + 1] - base[r], cnt, nkeys, f);

    // The end offset of each key's run over all records: first[key] = the places of the keys up
    // to and including key. Part 0 counts in cnt (where only the excluded keys are marked, and
    // no window has their key any more), the others in their own arrays.
    constexpr int64_t kAhead = 16;
    for_parts([&](int32_t k) {
        int32_t* c = k == 0 ? cnt : part_count[static_cast<std::size_t>(k) - 1].get();
        const int64_t b = part_begin(all, k + 1, parts);
        for (int64_t p = part_begin(all, k, parts); p < b; ++p) {
            if (p + kAhead < b && keys[p + kAhead] >= 0) __builtin_prefetch(c + keys[p + kAhead], 1);
            if (keys[p] >= 0) c[keys[p]] += 1;
        }
    });
    int32_t total = 0;
    if (parts == 1) {
        for (std::size_t key = 0; key < nkeys; ++key) {
            if (cnt[key] > 0) total += cnt[key];
            first[key] = total;
        }
    } else {
        // Each part's count becomes the end of its share of the key's run: the parts' shares
        // follow one another in part order, as their windows do.
        for (std::size_t key = 0; key < nkeys; ++key) {
            if (cnt[key] > 0) total += cnt[key];
            cnt[key] = total;
            for (int32_t k = 1; k < parts; ++k) {
                int32_t& c = part_count[static_cast<std::size_t>(k) - 1][key];
                total += c;
                c = total;
            }
            first[key] = total;
        }
    }
    first[nkeys] = total;

    // Placing: windows from last to first, each key's run filled from its end, so that every run
    // comes out ascending and first[key] ends at the run's start. A place is the end of its
    // window, counted from the start of the whole sequence.
    checked_resize(idx.listcompress, static_cast<std::size_t>(total) + 1, "listcompress", "CreateKeyList");
    int32_t* out = idx.listcompress.data();
    out[total] = 0;  // the entry after the last run, left uninitialised by the resize
    auto place = [&](int32_t* end, int64_t a, int64_t b) {
        int32_t r = static_cast<int32_t>(std::upper_bound(base.begin(), base.end(), b - 1) - base.begin()) - 1;
        for (; r >= 0 && base[r + 1] > a; --r) {
            const int32_t* k = keys + base[r];
            const int64_t lo = std::max(a, base[r]) - base[r];
            const int64_t hi = std::min(b, base[r + 1]) - base[r];
            const int64_t place0 = int64_t{start[r]} + n;
            for (int64_t p = hi - 1; p >= lo; --p) {
                if (p - kAhead >= lo && k[p - kAhead] >= 0) __builtin_prefetch(end + k[p - kAhead], 1);
                const int32_t key = k[p];
                if (key < 0) continue;
                const int32_t at = end[key] - 1;
                end[key] = at;
                out[at] = static_cast<int32_t>(place0 + p);
            }
        }
    };
    if (parts == 1) {
        if (all > 0) place(first, 0, all);
    } else {
        for_parts([&](int32_t k) {
            int32_t* end = k == 0 ? cnt : part_count[static_cast<std::size_t>(k) - 1].get();
            place(end, part_begin(all, k, parts), part_begin(all, k + 1, parts));
        });
        // Part 0's share starts each run: where its placing left it is the run's start.
        std::copy(cnt, cnt + nkeys, first);
    }
    count.reset();
    for (int64_t t : helper_cpu)
        if (f) f->cpu_preproc += t;
    return idx;
}

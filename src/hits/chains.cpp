// From finished chains to alignment records: the chain walk, overlap resolution, extension,
// the -O limit and the low-complexity filter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "align/align.h"
#include "core/log.h"
#include "hits/hits_internal.h"
#include "input/input.h"

namespace {

// Tuple geometry. diag still carries the scan's offset; positions are computed modulo 2^32 so
// that a diagonal beyond the int32 range (query + subject longer than 2^31) still gives the
// right position.
inline int32_t e1(const tuple* t, int32_t off) {
    return static_cast<int32_t>(static_cast<uint32_t>(t->end2) - static_cast<uint32_t>(t->diag) +
                                static_cast<uint32_t>(off));
}
inline int32_t s1(const tuple* t, int32_t off) { return e1(t, off) - t->size; }
inline int32_t e2(const tuple* t) { return t->end2; }
inline int32_t s2(const tuple* t) { return t->end2 - t->size; }
inline int64_t gap1(const tuple* a, const tuple* b) {
    return static_cast<int64_t>(s1(b, 0)) - e1(a, 0);
}
inline int64_t gap2(const tuple* a, const tuple* b) { return static_cast<int64_t>(s2(b)) - e2(a); }

inline int32_t to_score(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

struct walk_ctx {
    const uint8_t* seq1;
    const uint8_t* seq2;
    int32_t off;
    feature* f;

    int64_t ungapped(const tuple* t) const {
        return alignment_ungapped_score(seq1, s1(t, off), seq2, s2(t), t->size);
    }

    // Score of the path from the end of a to the start of b, x the X-drop allowance. The walk
    // below only compares a bridge's score with a bound, and uses its value only above it:
    // `enough` is that bound, and a score at or below it may come back as any value at or below
    // it (see alignment_bridge_score), which takes the same branch and is read no further.
    int64_t bridge(const tuple* a, const tuple* b, int64_t x, int64_t enough) const {
        const int64_t g1 = gap1(a, b);
        const int64_t g2 = gap2(a, b);
        if (g1 >= 0 && g2 >= 0)
            return alignment_bridge_score(seq1, e1(a, off), static_cast<int32_t>(g1), seq2, e2(a),
                                          static_cast<int32_t>(g2), to_score(x), f, enough);
        // Overlapping tuples: priced by a closed formula.
        return std::min(g1, g2) * gv_max_cost + gv_gap_open + std::llabs(g1 - g2) * gv_gap_extend;
    }
};

// Unlinks and frees the single tuple after prev (prev->succ).
inline void drop_after(tuple* prev) {
    tuple* n = prev->succ;
    prev->succ = n->succ;
    release_tuple(n);
}

}  // namespace

namespace {

// The diagnostic line of one tuple.
std::string tuple_line(const tuple* t) {
    const int64_t end2 = t->end2;
    const int64_t diag = t->diag;
    const int64_t size = t->size;
    char line[160];
    std::snprintf(line, sizeof line, "\t tuple : [(%9ld,%9ld),(%9ld,%9ld)] \t diag : %9ld \t size : %9ld \n",
                  static_cast<long>(end2 - diag - size), static_cast<long>(end2 - diag),
                  static_cast<long>(end2 - size), static_cast<long>(end2), static_cast<long>(diag),
                  static_cast<long>(size));
    return line;
}

}  // namespace

void PrintTuple(const tuple* t, FILE* out) { std::fputs(tuple_line(t).c_str(), out); }

void RESOLVE_OVERLAPS(tuple* a, tuple* b, feature* f) {
    // The offset cancels out of every comparison and difference below.
    const int64_t a_s1 = s1(a, 0), a_e1 = e1(a, 0), a_s2 = s2(a), a_e2 = e2(a);
    const int64_t b_s1 = s1(b, 0), b_e1 = e1(b, 0), b_s2 = s2(b);
    const int64_t b_e2 = e2(b);
    if (b_e1 < a_s1 || b_e2 < a_s2) {
        if (f && f->count_only) {
            f->diagnostic_held = true;
            return;
        }
        // Diagnostics stay on stderr: the results stream may be a BED, PSL or tabular file.
        print_warning("negative tuple size in RESOLVE_OVERLAPS");
        log_text(tuple_line(a).c_str());
        log_text(tuple_line(b).c_str());
        return;
    }
    if (b_s1 < a_e1 || b_s2 < a_e2) {
        const int64_t o = std::max(a_e1 - b_s1, a_e2 - b_s2);
        b->size = static_cast<int32_t>(std::max<int64_t>(0, b->size - o));
        const int64_t size = a->size - o;
        if (size < 0) {
            a->end2 = static_cast<int32_t>(a->end2 - o - size);
            a->size = 0;
        } else {
            a->end2 = static_cast<int32_t>(a->end2 - o);
            a->size = static_cast<int32_t>(size);
        }
    }
}

void FreeTupleRun(tuple_list* chain, tuple* previous, tuple* first, tuple* last) {
    if (previous)
        previous->succ = last->succ;
    else
        chain->tuples = last->succ;
    last->succ = nullptr;
    free_tuples(first);
}

void CheckOutputLimit(feature* f, int32_t score) {
    int c = 0;
    if (score > 0)
        for (uint32_t v = static_cast<uint32_t>(score); v; v >>= 1) ++c;
    f->MAcount[c] += 1;
    if (f->count_only) return;
    const int64_t ceiling = (int64_t{1} << c) - 1;
    if (f->MAcount[c] > gv_max_output && f->score_threshold < ceiling) {
        log_text("\n");
        print_warning("-O limit reached => increasing score threshold");
        f->score_threshold = static_cast<int32_t>(ceiling);
        log_printf("the score threshold is now = %ld\n", static_cast<long>(f->score_threshold));
    }
}

double Entropy(const uint8_t* seq, int32_t start, int32_t length, int32_t k) {
    if (k < 1 || length < k) return 0.0;
    // Words of up to 6 letters are counted on the stack; longer ones need 4^k counters.
    constexpr int32_t kStackWords = 4096;
    const int64_t nwords_codes = int64_t{1} << (2 * std::min(k, 30));
    int32_t stack_freq[kStackWords];
    std::vector<int32_t> heap_freq;
    int32_t* freq = stack_freq;
    if (nwords_codes <= kStackWords) {
        std::fill(stack_freq, stack_freq + nwords_codes, 0);
    } else {
        checked_assign(heap_freq, static_cast<std::size_t>(nwords_codes), 0, "freq", "Entropy");
        freq = heap_freq.data();
    }
    const uint64_t wmask = static_cast<uint64_t>(nwords_codes - 1);
    uint64_t code = 0;
    const uint8_t* p = seq + start;
    for (int32_t q = 0; q < k - 1; ++q) code = (code << 2) | gp_nuc_value[p[q]];
    for (int32_t q = k - 1; q < length; ++q) {
        code = ((code << 2) | gp_nuc_value[p[q]]) & wmask;
        freq[code] += 1;
    }
    const double n = static_cast<double>(length - k + 1);
    double sum = 0.0;
    for (int64_t w = 0; w < nwords_codes; ++w) {
        if (freq[w] > 0) {
            const double pw = freq[w] / n;
            sum += pw * std::log2(pw);
        }
    }
    return -sum;
}

void ExtendAndEmit(tuple_list* chain, tuple* previous, tuple* first, tuple* last, int32_t base_score,
                   const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2, feature* f) {
    const int32_t off = f->diag_offset;
    const int32_t w = gv_rho_delta;
    const int32_t run_begin1 = s1(first, off), run_begin2 = s2(first);
    const int32_t run_end1 = e1(last, off), run_end2 = e2(last);
    int32_t begin1 = run_begin1, begin2 = run_begin2, end1 = run_end1, end2 = run_end2;
    const int32_t left1 = std::min(w, begin1);
    const int32_t left2 = std::min(w, begin2);
    const int32_t right1 = std::min(w, std::max(0, len1 - end1));
    const int32_t right2 = std::min(w, std::max(0, len2 - end2));
    const bool left_open = left1 == w && left2 == w;
    const bool right_open = right1 == w && right2 == w;

    int32_t gain_left = 0;
    if (left_open)
        left_alignment_hop(seq1, begin1, left1, seq2, begin2, left2, gv_xdrop, &gain_left, &begin1, &begin2, len1,
                           len2);
    else
        left_alignment_xdrop(seq1, begin1, left1, seq2, begin2, left2, gv_xdrop, &gain_left, &begin1, &begin2, f);
    int32_t gain_right = 0;
    if (right_open)
        right_alignment_hop(seq1, end1, right1, seq2, end2, right2, gv_xdrop, &gain_right, &end1, &end2, len1,
                            len2);
    else
        right_alignment_xdrop(seq1, end1, right1, seq2, end2, right2, gv_xdrop, &gain_right, &end1, &end2, f);

    const int32_t total = to_score(static_cast<int64_t>(base_score) + gain_left + gain_right);
    CheckOutputLimit(f, total);
    if (!(total > f->score_threshold) || !(Entropy(seq1, begin1, end1 - begin1, 3) > gv_entropy) ||
        !(Entropy(seq2, begin2, end2 - begin2, 3) > gv_entropy)) {
        FreeTupleRun(chain, previous, first, last);
        return;
    }
    // The hop estimate only decided the tests; the record gets the exact extension of an open
    // side, over the same window.
    if (left_open) {
        gain_left = 0;
        begin1 = run_begin1;
        begin2 = run_begin2;
        left_alignment_xdrop(seq1, begin1, left1, seq2, begin2, left2, gv_xdrop, &gain_left, &begin1, &begin2, f);
    }
    if (right_open) {
        gain_right = 0;
        end1 = run_end1;
        end2 = run_end2;
        right_alignment_xdrop(seq1, end1, right1, seq2, end2, right2, gv_xdrop, &gain_right, &end1, &end2, f);
    }
    const int32_t score = to_score(static_cast<int64_t>(base_score) + gain_left + gain_right);
    CreateMA(begin1, begin2, end1, end2, chain, previous, first, last, score, f);
}

void AlignTupleList(tuple_list* chain, const uint8_t* seq1, int32_t len1, const uint8_t* seq2, int32_t len2,
                    feature* f) {
    if (!chain->tuples) return;
    const walk_ctx k{seq1, seq2, f->diag_offset, f};
    const int64_t rho = gv_rho;
    const int64_t xdrop = gv_xdrop;
    tuple* S = chain->tuples;
    tuple* C = S;
    int64_t sigma = k.ungapped(C);
    tuple* P = nullptr;
    int64_t sigma_p = 0;
    while (tuple* N = C->succ) {
        const int64_t uN = k.ungapped(N);
        // Each bound below is the largest score on one side of its test (the failing one; for gNA
        // the one that restarts): a score there may come back as any value there, and no score on
        // that side is read after its test, so every branch and every sum stays the same.
        const int64_t g = k.bridge(C, N, xdrop + uN, std::max(uN, sigma) - sigma - uN);
        const int64_t joined = sigma + g + uN;

        // 1. Join N, unless a tuple further on is better reached straight from C.
        if (joined > std::max(uN, sigma)) {
            bool restarted = false;
            tuple* Q = N;
            for (tuple* A = N->succ; A && gap1(C, A) <= rho && gap2(C, A) <= rho; Q = A, A = A->succ) {
                const int64_t uA = k.ungapped(A);
                if (uA <= uN) continue;
                const int64_t gCA = k.bridge(C, A, xdrop + uA, -uA);
                if (gCA + uA <= 0) continue;
                const int64_t gNA = k.bridge(N, A, xdrop + uA, gCA - g - uN - 1);
                if (uA + g + uN + gNA < gCA + uA) {
                    RESOLVE_OVERLAPS(C, A, f);
                    FreeTupleRun(chain, C, N, Q);
                    restarted = true;
                    break;
                }
            }
            if (restarted) continue;
            RESOLVE_OVERLAPS(C, N, f);
            P = C;
            sigma_p = sigma;
            C = N;
            sigma = joined;
            continue;
        }

        // 2. Replace C by N, joined to P.
        if (P && gap1(P, N) <= rho && gap2(P, N) <= rho) {
            const int64_t gPN = k.bridge(P, N, xdrop + uN, std::max(uN, sigma) - sigma_p - uN - 1);
            if (sigma_p + uN + gPN >= std::max(uN, sigma)) {
                RESOLVE_OVERLAPS(P, N, f);
                drop_after(P);  // C
                C = N;
                sigma = sigma_p + uN + gPN;
                continue;
            }
        }

        // 3. Drop N and join the tuple after it.
        if (tuple* N2 = N->succ; N2 && gap1(C, N2) <= rho && gap2(C, N2) <= rho) {
            const int64_t uN2 = k.ungapped(N2);
            const int64_t gCN2 = k.bridge(C, N2, xdrop + uN, std::max(sigma, uN2) - sigma - uN2 - 1);
            if (sigma + uN2 + gCN2 >= std::max(sigma, uN2)) {
                RESOLVE_OVERLAPS(C, N2, f);
                drop_after(C);  // N
                P = C;
                sigma_p = sigma;
                C = N2;
                sigma = sigma + uN2 + gCN2;
                continue;
            }
        }

        // 4. Close the run: N does better on its own.
        if (sigma <= uN) {
            ExtendAndEmit(chain, nullptr, S, C, to_score(sigma), seq1, len1, seq2, len2, f);
            S = C = N;
            sigma = uN;
            P = nullptr;
            continue;
        }

        // 5. Set N aside: it leaves the chain, alone as a record or freed.
        if (uN <= f->score_threshold)
            drop_after(C);
        else
            ExtendAndEmit(chain, C, N, N, to_score(uN), seq1, len1, seq2, len2, f);
    }
    ExtendAndEmit(chain, nullptr, S, C, to_score(sigma), seq1, len1, seq2, len2, f);
}

void FreeChains(chain_batch& batch) {
    while (tuple_list* tl = batch.head) {
        batch.head = tl->succ;
        free_tuples(tl->tuples);
        release_tuple_list(tl);
    }
    batch.tail = nullptr;
    batch.count = 0;
}

void AlignChains(chain_batch& batch, feature* f) {
    f->chunk2 = batch.chunk2;
    try {
        while (tuple_list* tl = batch.head) {
            batch.head = tl->succ;
            tl->succ = nullptr;
            // Owned here from now on: freed below even if the alignment throws.
            std::unique_ptr<tuple_list, void (*)(tuple_list*)> hold(tl, [](tuple_list* t) {
                free_tuples(t->tuples);
                release_tuple_list(t);
            });
            AlignTupleList(tl, batch.seq1, batch.len1, batch.seq2, batch.len2, f);
        }
    } catch (...) {
        FreeChains(batch);
        throw;
    }
    batch.tail = nullptr;
    batch.count = 0;
}

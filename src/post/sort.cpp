// Sorting and merging of result lists: the criterion keys, the radix key sort, the per-strand
// sort, the merge of the two strands and the merge of a chunk list into the run's result list.
// Everything relinks records in place and allocates nothing.
#include <cmath>
#include <cstdlib>

#include "post/post_internal.h"


namespace {

constexpr int32_t kInvalidKey = -2147483648;

// A key whose value does not exist as an int32 (NaN, or beyond the range) takes the lowest one.
int32_t key_from_float(float product) {
    if (std::isnan(product) || product >= 2147483648.0f || product < -2147483648.0f) return kInvalidKey;
    return static_cast<int32_t>(product);
}

int32_t key_from_wide(int64_t v) {
    if (v > 2147483647LL || v < -2147483648LL) return kInvalidKey;
    return static_cast<int32_t>(v);
}

// 1000 - errors x 1000 / divisor, a zero divisor counting as a quotient of 0. Wide arithmetic so
// that no intermediate can overflow.
int32_t identity_key(int64_t errors, int64_t divisor) {
    const int64_t quotient = divisor == 0 ? 0 : errors * 1000 / divisor;
    return key_from_wide(1000 - quotient);
}

int32_t key_score(const MA* m) { return m->score; }
int32_t key_entropy(const MA* m) { return key_from_float(1000.0f * m->entropy); }
int32_t key_mutual_info(const MA* m) { return key_from_float(1000.0f * m->mutual_info); }
int32_t key_entropy_score(const MA* m) { return key_from_float(static_cast<float>(m->score) * m->entropy); }
int32_t key_position1(const MA* m) {
    if (m->reverse) return m->begin1;
    const int64_t size = gp_query_chunksize ? gp_query_chunksize[m->chunk1] : 0;
    return key_from_wide(size - m->end1);
}
int32_t key_position2(const MA* m) { return key_from_wide(2147483647LL - m->begin2); }
int32_t key_alignment_id(const MA* m) {
    const int64_t len2 = static_cast<int64_t>(m->end2) - m->begin2;
    return identity_key(static_cast<int64_t>(m->ts) + m->tv + m->gaps, len2 + m->base_insert1);
}
int32_t key_first_id(const MA* m) {
    const int64_t len1 = static_cast<int64_t>(m->end1) - m->begin1;
    return identity_key(static_cast<int64_t>(m->ts) + m->tv + m->base_insert1, std::llabs(len1));
}
int32_t key_second_id(const MA* m) {
    const int64_t len2 = static_cast<int64_t>(m->end2) - m->begin2;
    return identity_key(static_cast<int64_t>(m->ts) + m->tv + m->base_insert2, len2);
}

using key_function = int32_t (*)(const MA*);
constexpr key_function kSortKeys[9] = {key_score,     key_entropy,      key_mutual_info,
                                       key_entropy_score, key_position1, key_position2,
                                       key_alignment_id,  key_first_id,  key_second_id};

key_function current_key() {
    const int32_t c = gv_sort_criterion;
    return kSortKeys[(c >= 0 && c <= 8) ? c : 0];
}

bool blocks_enabled() { return gv_sort_chunks >= 4 && gv_sort_chunks <= 8; }

// Appends the run first..last to the list h..t.
inline void append_run(MA*& h, MA*& t, MA* first, MA* last) {
    if (t)
        t->succ = first;
    else
        h = first;
    t = last;
}

// head..tail is null-terminated and holds at least two records.
void key_sort_level(MA** head, MA** tail, int32_t bit, bool blocks, key_function key) {
    MA* one_h = nullptr;
    MA* one_t = nullptr;
    MA* zero_h = nullptr;
    MA* zero_t = nullptr;
    MA* p = *head;
    while (p) {
        MA* last = p;
        if (blocks) {
            const int64_t b = block_key(p);
            while (last->succ && block_key(last->succ) == b) last = last->succ;
        }
        MA* next = last->succ;
        if (key(p) & bit)
            append_run(one_h, one_t, p, last);
        else
            append_run(zero_h, zero_t, p, last);
        p = next;
    }
    if (one_t) one_t->succ = nullptr;
    if (zero_t) zero_t->succ = nullptr;
    if (bit > 1) {
        if (one_h != one_t) key_sort_level(&one_h, &one_t, bit / 2, blocks, key);
        if (zero_h != zero_t) key_sort_level(&zero_h, &zero_t, bit / 2, blocks, key);
    }
    if (one_h) {
        *head = one_h;
        one_t->succ = zero_h;
        *tail = zero_t ? zero_t : one_t;
    } else {
        *head = zero_h;
        *tail = zero_t;
    }
    (*tail)->succ = nullptr;
}

// Stable merge of the result list r into which the chunk list c goes, c's record taken only when
// take(c, r). Returns through *head the merged list; *tail moves to c_tail only when r runs out.
template <class Take>
void merge_into(MA** head, MA** tail, MA* c, MA* c_tail, Take take) {
    MA* r = *head;
    MA* h = nullptr;
    MA* t = nullptr;
    while (r && c) {
        if (take(c, r)) {
            append_run(h, t, c, c);
            c = c->succ;
        } else {
            append_run(h, t, r, r);
            r = r->succ;
        }
    }
    if (r) {
        t->succ = r;  // the chunk list ran out: the result keeps its tail
    } else {
        t->succ = c;
        *tail = c_tail;
        c_tail->succ = nullptr;
    }
    *head = h;
}

}  // namespace

int32_t sort_key(const MA* ma) { return current_key()(ma); }

int64_t block_key(const MA* ma) {
    switch (gv_sort_chunks) {
        case 4:
        case 6:
            return ma->chunk1;
        case 5:
        case 7:
            return ma->chunk2;
        case 8:
            return static_cast<int64_t>(gv_nb_chunks2) * ma->chunk2 + ma->chunk1;
        default:
            return -1;
    }
}

void key_sort(MA** head, MA** tail, int32_t start_bit, int32_t block_mode) {
    if (!*head) {
        *tail = nullptr;
        return;
    }
    if ((*head)->succ == nullptr) {
        *tail = *head;
        return;
    }
    // Only the bits 30..0 exist as int32 halvings of a positive start bit.
    if (start_bit <= 0) return;
    key_sort_level(head, tail, start_bit, block_mode != 0 && blocks_enabled(), current_key());
}

void sort_strand(feature* f) {
    if (!f->ma_head) {
        f->ma_tail = nullptr;
        return;
    }
    if (gv_sort < 20) {
        key_sort(&f->ma_head, &f->ma_tail, 1073741824, 0);
        return;
    }
    MA* h = nullptr;
    MA* t = nullptr;
    MA* p = f->ma_head;
    while (p) {
        MA* run_h = p;
        MA* run_t = p;
        while (run_t->succ && run_t->succ->chunk2 == run_h->chunk2) run_t = run_t->succ;
        p = run_t->succ;
        run_t->succ = nullptr;
        if (run_h != run_t) key_sort(&run_h, &run_t, 1073741824, 0);
        append_run(h, t, run_h, run_t);
    }
    t->succ = nullptr;
    f->ma_head = h;
    f->ma_tail = t;
}

void merge_strands(feature* fwd, feature* rev, MA** head, MA** tail) {
    MA* a = fwd ? fwd->ma_head : nullptr;
    MA* b = rev ? rev->ma_head : nullptr;
    MA* a_tail = fwd ? fwd->ma_tail : nullptr;
    MA* b_tail = rev ? rev->ma_tail : nullptr;
    if (fwd) fwd->ma_head = fwd->ma_tail = nullptr;
    if (rev) rev->ma_head = rev->ma_tail = nullptr;
    if (!a) {
        *head = b;
        *tail = b ? b_tail : nullptr;
        return;
    }
    if (!b) {
        *head = a;
        *tail = a_tail;
        return;
    }
    const key_function key = current_key();
    const bool by_chunk2 = gv_sort >= 20;
    MA* h = nullptr;
    MA* t = nullptr;
    while (a && b) {
        bool take_fwd;
        if (by_chunk2 && a->chunk2 != b->chunk2)
            take_fwd = a->chunk2 < b->chunk2;
        else
            take_fwd = key(a) > key(b);
        if (take_fwd) {
            append_run(h, t, a, a);
            a = a->succ;
        } else {
            append_run(h, t, b, b);
            b = b->succ;
        }
    }
    if (a) {
        t->succ = a;
        t = a_tail;
    } else {
        t->succ = b;
        t = b_tail;
    }
    t->succ = nullptr;
    *head = h;
    *tail = t;
}

void MergeSort_MALists(MA** run_head, MA** run_tail, MA* chunk_head, MA* chunk_tail) {
    if (!chunk_head) return;
    if (!*run_head) {
        *run_head = chunk_head;
        *run_tail = chunk_tail;
        chunk_tail->succ = nullptr;
        return;
    }
    const key_function key = current_key();
    switch (gv_sort_chunks) {
        case 0:
            merge_into(run_head, run_tail, chunk_head, chunk_tail,
                       [key](const MA* c, const MA* r) { return key(c) > key(r); });
            return;
        case 2:
        case 5:
            merge_into(run_head, run_tail, chunk_head, chunk_tail, [key](const MA* c, const MA* r) {
                if (c->chunk2 != r->chunk2) return c->chunk2 < r->chunk2;
                return key(c) > key(r);
            });
            return;
        default:
            break;
    }
    // The chunk list goes in as one block, ordered by chunk1.
    if ((*run_tail)->chunk1 < chunk_head->chunk1) {
        (*run_tail)->succ = chunk_head;
        *run_tail = chunk_tail;
        chunk_tail->succ = nullptr;
        return;
    }
    if ((*run_head)->chunk1 > chunk_tail->chunk1) {
        chunk_tail->succ = *run_head;
        *run_head = chunk_head;
        return;
    }
    MA* prev = nullptr;
    MA* r = *run_head;
    while (r && r->chunk1 < chunk_head->chunk1) {
        prev = r;
        r = r->succ;
    }
    if (chunk_tail->succ) print_warning("MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted");
    chunk_tail->succ = r;
    if (prev)
        prev->succ = chunk_head;
    else
        *run_head = chunk_head;
    if (!r) *run_tail = chunk_tail;
}

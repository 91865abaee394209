// Placeholder bodies until post-processing lands.
#include "post/post.h"

void computeWordMutationProbabilities(int32_t[2][64]) {}
void group_alignments(feature*) {}
void filter_alignments(feature*, const uint8_t*, const uint8_t*, const int32_t*) {}
void sort_strand(feature*) {}
void merge_strands(feature* fwd, feature* rev, MA** head, MA** tail) {
    // Concatenate until the real merge exists, so no record is lost.
    *head = *tail = nullptr;
    for (feature* f : {fwd, rev}) {
        if (!f || !f->ma_head) continue;
        if (*tail)
            (*tail)->succ = f->ma_head;
        else
            *head = f->ma_head;
        *tail = f->ma_tail;
        f->ma_head = f->ma_tail = nullptr;
    }
}
void key_sort(MA**, MA**, int32_t, int32_t) {}
void MergeSort_MALists(MA** run_head, MA** run_tail, MA* chunk_head, MA* chunk_tail) {
    if (!chunk_head) return;
    if (*run_tail)
        (*run_tail)->succ = chunk_head;
    else
        *run_head = chunk_head;
    *run_tail = chunk_tail;
}

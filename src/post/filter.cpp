// Alignment filtering: the score and entropy tests and the re-alignment that gathers each kept
// record's statistics and quality measures.
#include <cstring>

#include "align/align.h"
#include "post/post_internal.h"

// Answers true when the record is to be dropped. A score equal to the threshold already fails, and
// such a record leaves before its statistics or the shared tables in f are touched.
bool measure_alignment(feature* f, MA* ma, const uint8_t* seq1, const uint8_t* seq2) {
    if (ma->score <= f->score_threshold) return true;
    for (int k = 0; k < 3; ++k) ma->mutations1[k] = ma->mutations2[k] = 0;
    ma->ts = ma->tv = ma->gaps = 0;
    ma->base_insert1 = ma->base_insert2 = 0;
    ma->num_insert1 = ma->num_insert2 = 0;
    // These tables belong to f and serve one record after another, so counts left from the
    // previous record would distort this one's entropies.
    std::memset(f->tri_count1, 0, sizeof f->tri_count1);
    std::memset(f->tri_count2, 0, sizeof f->tri_count2);
    std::memset(f->tri_count_match, 0, sizeof f->tri_count_match);
    if (f->tri_pair.empty()) f->tri_pair = int_directtable(64, 64);
    f->tri_pair.clear();
    // A record without anchors has no columns to rebuild: its tables stay empty.
    if (ma->tuples) alignment_SG_stats_MA(seq1, seq2, ma, f);
    const double e1 = trinucleotide_entropy(f->tri_count1);
    const double e2 = trinucleotide_entropy(f->tri_count2);
    const double e3 = trinucleotide_entropy(f->tri_count_match);
    // The least varied of the three tables decides, so entropies 0.9, 0.8 and 0.3 give 0.3.
    double lowest = e1 < e2 ? e1 : e2;
    if (e3 < lowest) lowest = e3;
    ma->entropy = static_cast<float>(lowest);
    ma->mutual_info = static_cast<float>(
        pair_information(f->tri_pair.first_row(), gp_word_probabilities ? gp_word_probabilities[0] : nullptr));
    // Strict comparison: an entropy equal to gv_entropy keeps the record.
    return gv_entropy > static_cast<double>(ma->entropy);
}

// Relinks the list in place, keeping its order; dropped records are freed.
void filter_alignments(feature* f, const uint8_t* seq1, const uint8_t* seq2, const int32_t* chunkstart2) {
    auto second = [&](const MA* ma) { return chunkstart2 ? seq2 + chunkstart2[ma->chunk2] : seq2; };
    MA* p = f->ma_head;
    MA* prev = nullptr;
    f->ma_head = nullptr;
    while (p) {
        // Read before free_MA can release p.
        MA* next = p->succ;
        if (measure_alignment(f, p, seq1, second(p))) {
            free_MA(p);
        } else {
            if (prev)
                prev->succ = p;
            else
                f->ma_head = p;
            prev = p;
        }
        p = next;
    }
    // The last kept record may still point to a freed one.
    if (prev) prev->succ = nullptr;
    f->ma_tail = prev;
}

// Trinucleotide quality measures of an alignment and the expected pair table they compare with.
#include <cmath>
#include <cstdlib>

#include "post/post_internal.h"

double** computeWordMutationProbabilities(int32_t tri_count[2][64]) {
    // Allocated once; a later call (another run in the same process) refills the same table.
    if (!gp_word_probabilities) {
        auto** rows = static_cast<double**>(std::malloc(64 * sizeof(double*)));
        if (!rows) allocation_error("probabilities", "computeWordMutationProbabilities");
        auto* block = static_cast<double*>(std::malloc(4096 * sizeof(double)));
        if (!block) allocation_error("prtable", "computeWordMutationProbabilities");
        for (int i = 0; i < 64; ++i) rows[i] = block + 64 * i;
        gp_word_probabilities = rows;
    }
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    for (int i = 0; i < 64; ++i) {
        s1 += static_cast<uint32_t>(tri_count[0][i]);
        s2 += static_cast<uint32_t>(tri_count[1][i]);
    }
    const double total = static_cast<double>(s1) * static_cast<double>(s2);
    double* table = gp_word_probabilities[0];
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j)
            // An input without a single complete trinucleotide expects no pair at all.
            table[64 * i + j] =
                total == 0.0 ? 0.0
                             : static_cast<double>(tri_count[0][i]) * static_cast<double>(tri_count[1][j]) / total;
    return gp_word_probabilities;
}

double trinucleotide_entropy(const int32_t counts[64]) {
    int64_t n = 0;
    for (int i = 0; i < 64; ++i) n += counts[i];
    if (n == 0) return 0.0;
    const double total = static_cast<double>(n);
    double h = 0.0;
    for (int i = 0; i < 64; ++i) {
        if (counts[i] == 0) continue;
        const double p = counts[i] / total;
        h -= p * std::log(p);
    }
    return h / std::log(2.0);
}

double pair_information(const int32_t* counts, const double* expected) {
    int64_t n = 0;
    for (int k = 0; k < 4096; ++k) n += counts[k];
    if (n == 0) return 0.0;
    const double total = static_cast<double>(n);
    double s = 0.0;
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 64; ++j) {
            const int32_t c = counts[64 * i + j];
            if (c == 0) continue;
            const double x = i == j ? c / total : (expected ? expected[64 * i + j] : 0.0);
            // x ln x tends to 0 with x: an observed pair the composition does not expect adds 0.
            if (x > 0.0) s += x * std::log(x);
        }
    }
    return s / std::log(2.0);
}


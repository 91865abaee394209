// Helpers shared by the seed tests: letters to codes, seed set-up, and a key computed from the
// code table written out independently of the program's tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "input/input.h"

namespace seedtest {

// "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb" -> codes 0..31.
inline std::vector<uint8_t> Codes(const std::string& letters) {
    std::vector<uint8_t> out;
    for (char ch : letters) {
        const char* at = std::strchr(kCodeLetters, ch);
        out.push_back(static_cast<uint8_t>(at - kCodeLetters));
    }
    return out;
}

// Installs the given seeds (weights and spans counted from the patterns) over the defaults.
inline void SetSeeds(const std::vector<std::string>& patterns) {
    ResetSettings();
    gv_nb_motifs = static_cast<int32_t>(patterns.size());
    gv_min_span = 1056964608;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        int32_t w = 0;
        for (char c : patterns[i]) w += c == '#' ? 2 : c == '@' ? 1 : 0;
        gp_motif[i] = patterns[i];
        gv_motif_weight[i] = w;
        gv_motif_span[i] = static_cast<int32_t>(patterns[i].size());
        if (gv_motif_span[i] < gv_min_span) gv_min_span = gv_motif_span[i];
    }
}

// The code table, as a reader of the alphabet sees it: A 0, C 1, G 2, T 3, R as A, Y as C, U as
// T, the other ambiguity codes 0; N, K, W, S, M, V, H, D, B excluded; lower case as upper case.
inline int RefValue(uint8_t code) {
    switch (kCodeLetters[code & 15]) {
        case 'C': case 'Y': return 1;
        case 'G': return 2;
        case 'T': case 'U': return 3;
        default: return 0;
    }
}
inline bool RefExcluded(uint8_t code, bool mask_lower = false) {
    if (mask_lower && code >= 16) return true;
    return std::strchr("NKWSMVHDB", kCodeLetters[code & 15]) != nullptr;
}

// The key of the window at p under a pattern, or -1.
inline int64_t RefKey(const uint8_t* seq, std::size_t p, const std::string& pattern, bool mask_lower = false) {
    int64_t key = 0;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        const uint8_t c = seq[p + k];
        if (RefExcluded(c, mask_lower)) return -1;
        if (pattern[k] == '#') key = key * 4 + RefValue(c);
        if (pattern[k] == '@') key = key * 2 + RefValue(c) % 2;
    }
    return key;
}

// Deterministic pseudo-random numbers.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// A low-complexity test sequence: random stretches, homopolymers, two-letter repeats (with
// transition pairs), a repeated motif, and now and then an ambiguity, U, R, Y or lower-case code.
inline std::vector<uint8_t> MixedSequence(uint64_t seed, std::size_t len) {
    Rng r(seed);
    std::vector<uint8_t> s;
    const std::vector<uint8_t> motif = Codes("ACGTTGCATGCAAGT");
    while (s.size() < len) {
        const uint32_t kind = r.below(6);
        const uint32_t n = 5 + r.below(40);
        if (kind == 0) {
            const uint8_t c = static_cast<uint8_t>(r.below(4));
            for (uint32_t i = 0; i < n; ++i) s.push_back(c);
        } else if (kind == 1) {
            const uint8_t a = static_cast<uint8_t>(r.below(4)), b = static_cast<uint8_t>(r.below(4));
            for (uint32_t i = 0; i < n; ++i) s.push_back(r.below(2) ? a : b);
        } else if (kind == 2) {
            for (uint8_t c : motif) s.push_back(c);
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = r.below(100);
                s.push_back(static_cast<uint8_t>(x < 94 ? r.below(4) : x < 98 ? r.below(32) : 4 + r.below(4)));
            }
        }
    }
    s.resize(len);
    return s;
}

}  // namespace seedtest

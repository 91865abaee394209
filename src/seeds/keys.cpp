// Seed keys and the table of diagonal shifts.
#include <algorithm>
#include <cstddef>

#include "seeds/seeds.h"

int32_t ComputeSeedKey(const uint8_t* seq, int32_t p, int32_t s) {
    const std::string& pattern = gp_motif[s];
    const char* pat = pattern.data();
    const int32_t n = gv_motif_span[s];
    const int32_t shown = std::min<int32_t>(n, static_cast<int32_t>(pattern.size()));
    const uint8_t* w = seq + p;
    // Unsigned so that keys of 32 bits or more wrap instead of overflowing; such a key that
    // reads as negative counts as no key.
    uint32_t key = 0;
    int32_t k = 0;
    for (; k < shown; ++k) {
        const uint8_t c = w[k] & 31;
        if (gp_seed_excluded[c]) return -1;
        if (pat[k] == '#')
            key = (key << 2) | gp_nuc_value[c];
        else if (pat[k] == '@')
            key = (key << 1) | (gp_nuc_value[c] & 1u);
    }
    // Window letters beyond the pattern text are jokers: still checked for exclusion.
    for (; k < n; ++k)
        if (gp_seed_excluded[w[k] & 31]) return -1;
    const int32_t result = static_cast<int32_t>(key);
    return result < 0 ? -1 : result;
}

void initialise_deltashift() {
    if (!gv_delta_shift.empty()) return;
    const int64_t delta = std::max<int32_t>(gv_delta, 0);
    const std::size_t n = static_cast<std::size_t>(2 * delta + 1);
    checked_resize(gv_delta_shift, n, "gv_delta_shift", "\"initialise_deltashift\"");
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t magnitude = static_cast<int32_t>((i + 1) / 2);
        gv_delta_shift[i] = i % 2 == 0 ? magnitude : -magnitude;
    }
}

seed_shape MakeSeedShape(int32_t s) {
    seed_shape sh;
    const std::string& pattern = gp_motif[s];
    const int32_t n = std::max<int32_t>(gv_motif_span[s], 0);
    const int32_t shown = std::min<int32_t>(n, static_cast<int32_t>(pattern.size()));
    sh.span = n;
    int64_t weight = 0;
    for (int32_t k = 0; k < shown; ++k) weight += pattern[k] == '#' ? 2 : pattern[k] == '@' ? 1 : 0;
    sh.weight = static_cast<int32_t>(std::min<int64_t>(weight, INT32_MAX));
    // Spans above 32 do not fit the packed words; keys above 30 bits would not fit the shifts.
    sh.rolling = n >= 1 && n <= 32 && weight <= kMaxIndexedWeight;
    if (!sh.rolling) return sh;
    int32_t bits_after = static_cast<int32_t>(weight);  // key bits still to come after position k
    for (int32_t k = 0; k < shown;) {
        const char kind = pattern[k];
        if (kind != '#' && kind != '@') {
            ++k;
            continue;
        }
        int32_t r = 0;
        while (k + r < shown && pattern[k + r] == kind) ++r;
        const int32_t letters_after = n - k - r;  // window letters after the run
        seed_run run;
        if (kind == '#') {
            run.shift = static_cast<uint8_t>(2 * letters_after);
            run.mask = static_cast<uint32_t>((uint64_t{1} << (2 * r)) - 1);
            bits_after -= 2 * r;
            run.out = static_cast<uint8_t>(bits_after);
            sh.value_runs[sh.nvalue_runs++] = run;
        } else {
            run.shift = static_cast<uint8_t>(letters_after);
            run.mask = static_cast<uint32_t>((uint64_t{1} << r) - 1);
            bits_after -= r;
            run.out = static_cast<uint8_t>(bits_after);
            sh.parity_runs[sh.nparity_runs++] = run;
        }
        k += r;
    }
    return sh;
}

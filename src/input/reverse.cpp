// The reverse-complement image of a store and the progress-marks table.
#include "core/fatal.h"
#include "core/settings.h"
#include "input/input.h"

// Builds two per-chunk tables from a store: the codes turned round and complemented inside each
// chunk's own range, so that the same chunkstart offsets serve both strands, and the number of
// progress marks that fall in each chunk.
std::vector<uint8_t> CreateDataReverseComplement(const uint8_t* codes, int32_t size, int32_t count,
                                                 const int32_t* chunksize, const int32_t* chunkstart) {
    std::vector<uint8_t> rev;
    checked_resize(rev, static_cast<std::size_t>(size > 0 ? size : 0), "data_rev", "CreateDataReverseComplement");
    for (int32_t c = 0; c < count; ++c) {
        const int32_t n = chunksize[c];
        if (n <= 0) continue;
        const uint8_t* src = codes + chunkstart[c] + n - 1;
        uint8_t* dst = rev.data() + chunkstart[c];
        for (int32_t x = 0; x < n; ++x) dst[x] = gp_complement[src[-x] & 31];
    }
    return rev;
}

std::vector<int32_t> ComputeDotsTable(int32_t count, const int32_t* chunksize) {
    const int64_t marks = gv_reverse == 2 ? 40 : 80;
    std::vector<int32_t> dots;
    checked_assign(dots, static_cast<std::size_t>(count > 0 ? count : 0), int32_t{0}, "dots", "ComputeDotsTable");
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) total += chunksize[i];
    if (total <= 0) return dots;
    // Mark d sits at position d x total / marks; each chunk takes the marks before its end.
    int64_t d = 0;
    int64_t cumulative = 0;
    for (int32_t i = 0; i < count; ++i) {
        cumulative += chunksize[i];
        // Cross-multiplying keeps the test in whole numbers, and a mark lying exactly on a chunk's
        // end goes to a later chunk. With 80 marks and chunks of 30 and 10, the first takes d = 0
        // to 59, the second the other 20.
        while (total * d < marks * cumulative) {
            ++dots[static_cast<std::size_t>(i)];
            ++d;
        }
    }
    return dots;
}

// The narrow lanes' preconditions and the choice of the kernel set.
#include "align/kernels.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fatal.h"

namespace {

// Decides which kernels may run, in two independent parts. The fit tests are pure arithmetic on
// lengths, costs and scores, done in 64 bits so that the bounds themselves do not overflow. The
// choice of set happens once, from the environment or the processor, and is then kept; a forced
// set, while present, takes precedence over it.
int64_t abs64(int64_t v) { return v < 0 ? -v : v; }
constexpr int64_t kLimit16 = (int64_t{1} << 14) - 1;  // see kernels.h
constexpr int64_t kByteScore = 127;
constexpr int64_t kLaneExtend = 512;

}  // namespace

bool bridge_fits_16(int64_t len1, int64_t len2, int64_t xdrop, int64_t open, int64_t ext, int64_t score_bound) {
    if (score_bound < 0 || score_bound > kByteScore || len1 < 0 || len2 < 0) return false;
    if (abs64(xdrop) > kLimit16 || open > 0 || open < -kLimit16 || ext > 0 || ext < -kLaneExtend) return false;
    int64_t cost = score_bound;
    if (abs64(open) > cost) cost = abs64(open);
    if (abs64(ext) > cost) cost = abs64(ext);
    // Tested apart from the product, which would accept any length at cost 0. With cost 400,
    // lengths 19 and 19 give 40 x 400 = 16000 and fit; 20 and 19 give 16400, above 16383, and do
    // not.
    if (len1 + len2 + 2 > kLimit16) return false;
    return (len1 + len2 + 2) * cost <= kLimit16;
}

bool xdrop_fits_16(int64_t len1, int64_t len2, int64_t xdrop, int64_t best, int64_t open, int64_t ext,
                   int64_t score_bound) {
    return abs64(best) <= kLimit16 && bridge_fits_16(len1, len2, xdrop, open, ext, score_bound);
}

bool hop_fits_16(int64_t n, int64_t delta, int64_t best, int64_t xdrop, int64_t open, int64_t ext,
                 int64_t score_bound) {
    if (score_bound < 0 || score_bound > kByteScore || n < 0 || n > kLimit16 || delta < 0 || delta > 64) return false;
    if (abs64(xdrop) > kLimit16 || abs64(best) > kLimit16 || abs64(open) > kLimit16 || abs64(ext) > kLimit16)
        return false;
    // With delta 2, open -400, ext -30 and score_bound 91, rise is 5 x (400 + 120 + 91) = 3055.
    // For best 3000, n = 113 gives 16338 and fits, while n = 114 gives 16429 and does not.
    const int64_t rise = (2 * delta + 1) * (abs64(open) + 2 * delta * abs64(ext) + score_bound);
    return abs64(best) + rise + n * score_bound <= kLimit16;
}

bool bridge_fits_32(int64_t len1, int64_t len2, int64_t cost) {
    return (len1 + len2 + 2) * cost < (int64_t{1} << 29);
}

const char* const kKernelNames[4] = {"scalar", "portable", "sse41", "avx2"};

namespace {

constexpr kernel_set kScalar{"scalar", false, nullptr, nullptr, nullptr};
constexpr kernel_set kPortable{"portable", true, nullptr, nullptr, nullptr};
#if defined(__x86_64__) || defined(__i386__)
constexpr kernel_set kSse41{"sse41", true, bridge16_sse41, xdrop16_sse41, hop16_sse41};
constexpr kernel_set kAvx2{"avx2", true, bridge16_avx2, xdrop16_avx2, hop16_avx2};
#endif

// The best set first.
const kernel_set* best_supported() {
#if defined(__x86_64__) || defined(__i386__)
    // This can run during static initialisation, so the feature data is set up before it is
    // queried.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return &kAvx2;
    // The byte shuffle that looks up pair scores is an SSSE3 instruction, hence the second test.
    if (__builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3")) return &kSse41;
#endif
    return &kPortable;
}

const kernel_set* choose() {
    const char* want = std::getenv("KOFA_KERNELS");
    // An empty variable counts as unset and gives no warning.
    if (!want || !*want) return best_supported();
    if (const kernel_set* k = find_kernels(want)) return k;
    char text[200];
    std::snprintf(text, sizeof text, "KOFA_KERNELS=%.40s: not a kernel set this processor runs, %s used instead",
                  want, best_supported()->name);
    print_warning(text);
    return best_supported();
}

// Null means no override. Relaxed order is enough for the sets above, which are compile-time
// constants.
std::atomic<const kernel_set*> g_forced{nullptr};

const kernel_set& startup_choice() {
    // The local static runs choose() once, even if another file's initialiser gets here before
    // g_startup is set.
    static const kernel_set* const chosen = choose();
    return *chosen;
}

// Made at start-up, so that a warning about KOFA_KERNELS comes before anything else.
[[maybe_unused]] const kernel_set& g_startup = startup_choice();

}  // namespace

// An unknown name and a set this processor cannot run both give null; scalar and portable are
// found on any processor.
const kernel_set* find_kernels(const char* name) {
    if (!name) return nullptr;
    if (std::strcmp(name, "scalar") == 0) return &kScalar;
    if (std::strcmp(name, "portable") == 0) return &kPortable;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (std::strcmp(name, "sse41") == 0)
        return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") ? &kSse41 : nullptr;
    if (std::strcmp(name, "avx2") == 0) return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
#endif
    return nullptr;
}

const kernel_set& active_kernels() {
    // Read on every call, so a forced set, or its removal, takes effect from the next call.
    if (const kernel_set* f = g_forced.load(std::memory_order_relaxed)) return *f;
    return startup_choice();
}

void force_kernels(const kernel_set* set) { g_forced.store(set, std::memory_order_relaxed); }

// The seed-hit model: rho, the distance within which the first seed finds a hit on a true
// alignment, and delta, the diagonal drift an indel random walk reaches over rho positions.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "stats/stats.h"

namespace {

// p to the power k, squaring from the least significant bit of k.
double integer_power(double p, int32_t k) {
    double result = 1.0;
    double square = p;
    for (uint32_t bits = static_cast<uint32_t>(k); bits; bits >>= 1) {
        if (bits & 1u) result *= square;
        square *= square;
    }
    return result;
}

[[noreturn]] void rho_error() {
    std::fprintf(stderr,
                 "* Error : \"rho cannot be computed for this mutation rate and seed weight: the first seed would "
                 "need more than %ld positions to hit, please lower the mutation rate (-m) or use a lighter seed "
                 "(-p)\" \n",
                 static_cast<long>(kMaxWaitingTime));
    kofa_exit(1);
}

// A polynomial in z^e, e = offset .. offset + size - 1, with exact zeros trimmed from both ends.
struct poly {
    int64_t offset = 0;
    std::vector<double> c;
};

void trim(poly& p) {
    std::size_t first = 0;
    std::size_t end = p.c.size();
    while (first < end && p.c[first] == 0.0) ++first;
    while (end > first && p.c[end - 1] == 0.0) --end;
    if (first == end) {
        p.c.clear();
        p.offset = 0;
        return;
    }
    p.c.erase(p.c.begin() + static_cast<std::ptrdiff_t>(end), p.c.end());
    p.c.erase(p.c.begin(), p.c.begin() + static_cast<std::ptrdiff_t>(first));
    p.offset += static_cast<int64_t>(first);
}

// out = a x b with the exponents kept to -n .. n. Terms that are exactly zero are not stored, so
// the work follows the part of the distribution that double precision can still represent.
void multiply(const poly& a, const poly& b, int64_t n, poly& out, const char* var) {
    out.c.clear();
    out.offset = 0;
    if (a.c.empty() || b.c.empty()) return;
    const int64_t a_hi = a.offset + static_cast<int64_t>(a.c.size()) - 1;
    const int64_t b_hi = b.offset + static_cast<int64_t>(b.c.size()) - 1;
    const int64_t lo = std::max(-n, a.offset + b.offset);
    const int64_t hi = std::min(n, a_hi + b_hi);
    if (lo > hi) return;
    checked_assign(out.c, static_cast<std::size_t>(hi - lo + 1), 0.0, var, "randomwalk_probability_of_pos3");
    out.offset = lo;
    for (std::size_t i = 0; i < a.c.size(); ++i) {
        const double ai = a.c[i];
        const int64_t ei = a.offset + static_cast<int64_t>(i);
        // b's exponents that keep ei + eb inside lo .. hi
        const int64_t jb_lo = std::max<int64_t>(0, lo - ei - b.offset);
        const int64_t jb_hi = std::min<int64_t>(static_cast<int64_t>(b.c.size()) - 1, hi - ei - b.offset);
        double* dst = out.c.data() + (ei + b.offset - lo);
        for (int64_t j = jb_lo; j <= jb_hi; ++j) dst[j] += ai * b.c[static_cast<std::size_t>(j)];
    }
    trim(out);
}

// The distribution of an n-step walk with steps -1, 0, +1 of probabilities x/2, 1-x, x/2.
poly walk_distribution(double x, int32_t n) {
    poly f;  // running product
    poly u;  // current square
    poly t;  // scratch
    checked_assign(f.c, 1, 1.0, "f", "randomwalk_probability_of_pos3");
    if (n <= 0) return f;
    checked_resize(u.c, 3, "u", "randomwalk_probability_of_pos3");
    u.offset = -1;
    u.c[0] = x / 2;
    u.c[1] = 1 - x;
    u.c[2] = x / 2;
    trim(u);
    for (uint32_t bits = static_cast<uint32_t>(n); bits; bits >>= 1) {
        if (bits & 1u) {
            multiply(f, u, n, t, "t");
            std::swap(f, t);
        }
        // The square after the highest bit would never be used.
        if (bits > 1) {
            multiply(u, u, n, t, "t");
            std::swap(u, t);
        }
    }
    return f;
}

}  // namespace

int32_t waiting_time_distrib_2(double p, int32_t k, double alpha) {
    const double target = 1.0 - alpha;
    if (!(target > 0.0)) return 0;
    if (k < 0) k = 0;
    const double c = integer_power(p, k);
    const double d = c * (1.0 - p);

    // Every q(j) beyond k is at most d, so the total after step j is at most c + (j - k) x d: the
    // answer is at least k + 1 + (target - c) / d. Settings far out of reach are refused at once.
    if (c < target && d > 0.0 && static_cast<double>(k) + 1.0 + (target - c) / d > kMaxWaitingTime) rho_error();

    std::vector<double> last_k_prob;
    checked_assign(last_k_prob, static_cast<std::size_t>(k) + 1, 0.0, "last_k_prob", "waiting_time_distrib_2");
    double total = 0.0;
    double lagging = 0.0;
    std::size_t slot = 0;  // j mod (k + 1)
    for (int64_t j = 0; j < kMaxWaitingTime; ++j) {
        double q = 0.0;
        if (j == k) {
            q = c;
        } else if (j > k) {
            lagging += last_k_prob[slot];  // q(j - k - 1) leaves the buffer
            q = (1.0 - lagging) * d;
        }
        last_k_prob[slot] = q;
        if (++slot == last_k_prob.size()) slot = 0;
        const double grown = total + q;
        if (!(grown < target)) return static_cast<int32_t>(j + 1);
        // From step k on the q(j) never increase: a total that stopped growing stays put.
        if (j >= k && grown == total) rho_error();
        total = grown;
    }
    rho_error();
}

std::vector<double> randomwalk_probability_of_pos3(double x, int32_t n) {
    std::vector<double> out;
    if (n < 0) return out;
    const poly f = walk_distribution(x, n);
    checked_assign(out, 2 * static_cast<std::size_t>(n) + 1, 0.0, "f", "randomwalk_probability_of_pos3");
    for (std::size_t i = 0; i < f.c.size(); ++i) out[static_cast<std::size_t>(f.offset + n) + i] = f.c[i];
    return out;
}

int32_t randomwalk_quantile(double x, int32_t n, double alpha) {
    if (n <= 0) return 0;
    const double b = 1.0 - alpha;
    const poly f = walk_distribution(x, n);
    // Probability of ending at e; zero outside the stored range.
    auto at = [&f](int64_t e) {
        const int64_t i = e - f.offset;
        return (i >= 0 && i < static_cast<int64_t>(f.c.size())) ? f.c[static_cast<std::size_t>(i)] : 0.0;
    };
    double sum = at(0);
    if (sum >= b) return 0;
    // Beyond the stored range the sum cannot change any more.
    const int64_t reach = std::max(-f.offset, f.offset + static_cast<int64_t>(f.c.size()) - 1);
    for (int32_t e = 1; e <= n; ++e) {
        if (e > reach) return n;
        sum += at(-e) + at(e);
        if (sum >= b) return e;
    }
    return n;
}

// The 32 x 32 substitution score table: built from the four costs or from a full 4 x 4 table,
// and adjusted once to the nucleotide composition of the input.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "stats/stats.h"

namespace {

constexpr int kCodeU = 7;
constexpr int kCodeT = 3;
constexpr int kLower = 16;

// A, C, G, T, R, Y in either case; every other code is an ambiguity letter (U is copied from T).
bool scored(int code) { return (code & 15) <= 5; }

// |v| as a 32-bit value: -2147483648 has no positive twin, the largest value stands in for it.
int32_t magnitude(int32_t v) {
    const int64_t m = std::llabs(static_cast<int64_t>(v));
    return m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m);
}

void raise_max_cost(int32_t entry) {
    const int32_t m = magnitude(entry);
    if (m > gv_max_cost) gv_max_cost = m;
}

// U and u score exactly as T, as a row and as a column.
void copy_t_to_u() {
    for (int x = 0; x < 32; ++x) {
        gp_score_table[x][kCodeU] = gp_score_table[x][kCodeT];
        gp_score_table[x][kCodeU + kLower] = gp_score_table[x][kCodeT];
    }
    for (int y = 0; y < 32; ++y) {
        gp_score_table[kCodeU][y] = gp_score_table[kCodeT][y];
        gp_score_table[kCodeU + kLower][y] = gp_score_table[kCodeT][y];
    }
}

// s x factor + bias, truncated toward zero. A pair probability near 0.99 makes the factor of an
// off-diagonal entry huge or infinite; the result then saturates to the 32-bit range (0 stays 0).
int32_t scaled(int32_t s, double factor, double bias) {
    const double v = static_cast<double>(s) * factor + bias;
    if (std::isnan(v)) return s;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

void CreateScoreTable() {
    const int32_t match = gv_costs[0];
    const int32_t transversion = gv_costs[1];
    const int32_t transition = gv_costs[2];
    const int32_t other = gv_costs[3];
    for (int x = 0; x < 32; ++x) {
        for (int y = 0; y < 32; ++y) {
            int32_t entry;
            if (!scored(x) || !scored(y))
                entry = other;
            else if ((x & 15) == (y & 15))
                entry = match;
            else if ((x & 1) == (y & 1))  // A, G, R even; C, T, Y odd
                entry = transition;
            else
                entry = transversion;
            gp_score_table[x][y] = entry;
            raise_max_cost(entry);
        }
    }
    copy_t_to_u();
    gv_full_matrix = 0;
}

void CreateFullScoreTable(const int32_t values[16]) {
    for (int x = 0; x < 32; ++x) {
        for (int y = 0; y < 32; ++y) {
            // Filled row by row, so an unscored entry sees the maximum reached so far.
            const int32_t entry = (!scored(x) || !scored(y)) ? -gv_max_cost : values[4 * (x % 4) + (y % 4)];
            gp_score_table[x][y] = entry;
            raise_max_cost(entry);
        }
    }
    copy_t_to_u();
    gv_full_matrix = 1;
}

int AdjustScoreTableToComposition(const direct_table<double>& P) {
    const double uniform = std::log(1.0 / 16.0);
    int changed = 0;
    // Blocks: upper rows x upper columns, upper x lower, lower x upper, lower x lower.
    for (int row_base : {0, kLower}) {
        for (int col_base : {0, kLower}) {
            for (int j = 0; j < 4; ++j) {
                for (int k = 0; k < 4; ++k) {
                    const int32_t s = gp_score_table[row_base + j][col_base + k];
                    const double observed = std::log(0.01 + P[j][k]);
                    const int32_t v = (j == k) ? scaled(s, std::fabs(observed / uniform), 0.5)
                                               : scaled(s, std::fabs(uniform / observed), -0.5);
                    if (v != s) changed = 1;
                    gp_score_table[row_base + j][col_base + k] = v;
                    if (j == kCodeT) gp_score_table[row_base + kCodeU][col_base + k] = v;
                    if (k == kCodeT) gp_score_table[row_base + j][col_base + kCodeU] = v;
                    if (j == kCodeT && k == kCodeT) gp_score_table[row_base + kCodeU][col_base + kCodeU] = v;
                }
            }
        }
    }
    return changed;
}

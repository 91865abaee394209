// Scoring and statistics: the substitution score table and its composition adjustment, the
// Karlin-Altschul parameters and the seed-hit model that yields rho and delta.
#pragma once

#include <cstdint>
#include <vector>

#include "core/fatal.h"
#include "core/settings.h"
#include "core/tables.h"

// Score table (gp_score_table, 32 x 32).
void CreateScoreTable();
void CreateFullScoreTable(const int32_t values[16]);
// Adjusts the A, C, G, T blocks to the pair probabilities P (4 x 4); returns 1 if an entry changed.
int AdjustScoreTableToComposition(const direct_table<double>& P);

// Karlin-Altschul parameters.
direct_table<double> computeFrequencies(int32_t counts[2][4]);         // 2 x 4
direct_table<double> computePairProbabilities(const direct_table<double>& freq);  // 4 x 4
double computeLambda(const direct_table<double>& P);
double computeK(const direct_table<double>& P, double lambda);
int32_t computeScoreThreshold(double K, double lambda, int32_t query_len, int32_t subject_len,
                              double evalue);
double computeEvalue(double K, double lambda, int32_t query_len, int32_t subject_len, int32_t score);
double computeBitScore(double K, double lambda, int32_t score);

// Seed-hit model.
//
// Largest rho the waiting-time computation accepts: 2^27 steps, a fraction of a second of work.
// Usable settings stay far below it (-m 70 with the default seeds needs about 3 x 10^5 steps at
// the smallest tolerance) and every answer under 10^8 steps is accepted. Beyond it, as for -m 99
// with the default seeds (about 10^18 steps; the running total stops growing in double precision
// long before), the run ends with an error asking for a lower -m or a lighter seed. A setting
// whose answer provably exceeds the bound is refused before the loop starts.
constexpr int64_t kMaxWaitingTime = 134217728;
int32_t waiting_time_distrib_2(double p, int32_t k, double alpha);
std::vector<double> randomwalk_probability_of_pos3(double x, int32_t n);
int32_t randomwalk_quantile(double x, int32_t n, double alpha);

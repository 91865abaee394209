// Placeholder bodies until scoring and statistics land.
#include "stats/stats.h"

// Constant results that satisfy the declarations in stats.h: no body reads its inputs, touches the
// score table or ends the run with an error.
void CreateScoreTable() {}
void CreateFullScoreTable(const int32_t[16]) {}
// 0 tells the caller that no entry changed.
int AdjustScoreTableToComposition(const direct_table<double>&) { return 0; }
direct_table<double> computeFrequencies(int32_t[2][4]) { return double_directtable(2, 4); }
direct_table<double> computePairProbabilities(const direct_table<double>&) { return double_directtable(4, 4); }
double computeLambda(const direct_table<double>&) { return 0.0; }
double computeK(const direct_table<double>&, double) { return 0.0; }
int32_t computeScoreThreshold(double, double, int32_t, int32_t, double) { return 0; }
double computeEvalue(double, double, int32_t, int32_t, int32_t) { return 0.0; }
double computeBitScore(double, double, int32_t) { return 0.0; }
int32_t waiting_time_distrib_2(double, int32_t, double) { return 0; }
// One zero per end position -n .. n, position e at index e + n: n = 3 gives 7 entries.
std::vector<double> randomwalk_probability_of_pos3(double, int32_t n) { return std::vector<double>(2 * n + 1); }
int32_t randomwalk_quantile(double, int32_t, double) { return 0; }

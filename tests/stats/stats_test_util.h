// Shared helpers of the scoring and statistics tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "driver/driver.h"
#include "stats/stats.h"

namespace stats_test {

// Code of a letter of "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb".
inline int Code(char letter) { return static_cast<int>(std::strchr(kCodeLetters, letter) - kCodeLetters); }

inline int32_t Score(char row, char col) { return gp_score_table[Code(row)][Code(col)]; }

struct Outcome {
    bool exited = false;
    int status = -1;
    std::string err;
};

// Runs body with stderr captured, turning a fatal exit into its status.
inline Outcome Capture(const std::function<void()>& body) {
    Outcome o;
    testing::internal::CaptureStderr();
    try {
        body();
    } catch (const KofaExit& e) {
        o.exited = true;
        o.status = e.status;
    }
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// A 4 x 4 pair table from the two sides' frequencies (A, C, G, T).
inline direct_table<double> Pairs(const double query[4], const double subject[4]) {
    direct_table<double> P = double_directtable(4, 4);
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) P[j][k] = query[j] * subject[k];
    return P;
}

inline direct_table<double> UniformPairs() {
    const double u[4] = {0.25, 0.25, 0.25, 0.25};
    return Pairs(u, u);
}

// Every test starts from the program's own start-up state: default costs, default table.
class StatsTest : public testing::Test {
protected:
    void SetUp() override { ResetSettings(); }
    void TearDown() override { ResetSettings(); }
};

}  // namespace stats_test

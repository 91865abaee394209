// The seed indexes of one scan together: every seed may weigh up to 30 bits, but several heavy
// seeds are refused before anything is allocated when their key arrays would pass 2^32 entries
// (16 GiB), which a 24 GiB machine cannot hold next to the rest of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "seeds/seeds.h"

namespace {

void UseSeeds(const std::vector<std::string>& seeds) {
    ResetSettings();
    for (auto& m : gp_motif) m.clear();
    gv_nb_motifs = static_cast<int32_t>(seeds.size());
    for (std::size_t i = 0; i < seeds.size(); ++i) gp_motif[i] = seeds[i];
    InitMotifs();
}

struct Outcome {
    bool exited = false;
    int status = -1;
    std::string err;
};

Outcome Check() {
    Outcome o;
    testing::internal::CaptureStderr();
    try {
        CheckSeedWeights();
    } catch (const KofaExit& e) {
        o.exited = true;
        o.status = e.status;
    }
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

const std::string k30(15, '#');  // 30 bits
const std::string k27(13, '#');  // 26 bits; with one '@' 27
const std::string k27b = k27 + "@";

struct BudgetCase {
    const char* what;
    std::vector<std::string> seeds;
    int64_t entries;  // 2^w of every seed, plus 2^w of the heaviest
    bool refused;
    const char* message;
};

TEST(SeedWeightBudget, HeavySeedsTogetherAreRefusedBeforeAnyAllocation) {
    const std::vector<BudgetCase> cases = {
        {"default seeds", {"###-#@-##@##", "###--#-#--#-###"}, 3 * (int64_t{1} << 18), false, ""},
        {"one seed of 30 bits", {k30}, int64_t{1} << 31, false, ""},
        {"three seeds of 30 bits: exactly 16 GiB", {k30, k30, k30}, int64_t{1} << 32, false, ""},
        {"four seeds of 30 bits", {k30, k30, k30, "#-" + std::string(14, '#')}, 5 * (int64_t{1} << 30), true,
         "* Error : the 4 seeds need 20480 MiB of seed index keys together, more than the 16384 MiB a run can "
         "hold \n"},
        {"31 seeds of 27 bits: exactly 16 GiB", std::vector<std::string>(31, k27b), int64_t{1} << 32, false, ""},
        {"32 seeds of 27 bits", std::vector<std::string>(32, k27b), 33 * (int64_t{1} << 27), true,
         "* Error : the 32 seeds need 16896 MiB of seed index keys together, more than the 16384 MiB a run can "
         "hold \n"},
    };
    for (const BudgetCase& c : cases) {
        UseSeeds(c.seeds);
        EXPECT_EQ(SeedKeyEntries(), c.entries) << c.what;
        const Outcome o = Check();
        EXPECT_EQ(o.exited, c.refused) << c.what;
        EXPECT_EQ(o.status, c.refused ? 1 : -1) << c.what;
        EXPECT_EQ(o.err, c.message) << c.what;
    }
    ResetSettings();
}

TEST(SeedWeightBudget, ATooHeavySeedIsNamedFirst) {
    // The per-seed limit is reported before the total.
    UseSeeds({k30, k30, k30, k30, k30 + "@"});
    const Outcome o = Check();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("* Error : seed \"" + k30 + "@\" has a weight of 31 bits", 0), 0u) << o.err;
    ResetSettings();
}

}  // namespace

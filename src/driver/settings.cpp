// The defaults of every setting, including those that belong to the stages (seed exclusion of
// the letter codes, the score table).
#include "driver/driver.h"
#include "stats/stats.h"

void ResetSettings() {
    ResetSettingValues();
    ResetCodeTable();
    gp_score_table = int_directtable(32, 32);
    CreateScoreTable();
}

// Placeholder: the closing reports land with the statistics.
#include "driver/driver.h"

void DisplayParameters(const run_state&) {}
void DisplayStatistics(const run_state&) {}

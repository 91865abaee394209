// Output: the six result formats.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "input/input.h"

// Prints the run's result list in the format of -d to the -o file or stdout.
void print_results(const MA* head, const data& query, const std::vector<uint8_t>& query_rev,
                   const data& subject);

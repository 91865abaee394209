// Placeholder body until the output formats land.
#include "output/output.h"

void print_results(const MA*, const data&, const std::vector<uint8_t>&, const data&) {}

// The processor clock that the CPU-time report adds up per stage and strand.
#pragma once

#include <cstdint>
#include <ctime>

// Processor-clock reading, in ticks of CLOCKS_PER_SEC.
inline int64_t cpu_clock() { return static_cast<int64_t>(std::clock()); }

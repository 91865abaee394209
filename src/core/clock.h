// The processor clock that the CPU-time report adds up per stage and strand.
#pragma once

#include <cstdint>
#include <ctime>

// Processor time of the calling thread, in ticks of CLOCKS_PER_SEC. Per thread, so that a stage
// run by several threads adds up the time each of them spent on it.
inline int64_t cpu_clock() {
    timespec ts;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * CLOCKS_PER_SEC +
           static_cast<int64_t>(ts.tv_nsec) / (1000000000 / CLOCKS_PER_SEC);
}

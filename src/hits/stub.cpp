// Placeholder bodies until hit scanning lands: a scan finds nothing.
#include "hits/hits.h"

const int32_t* gp_dots = nullptr;
void ScanTwoSequences(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, const int32_t*, const int32_t*,
                      feature*) {}
void ScanSelfReverse(const uint8_t*, const uint8_t*, int32_t, feature*) {}
void ScanSelfForward(const uint8_t*, int32_t, feature*) {}

// Placeholder bodies until the extensions land.
#include "align/align.h"

// The score is 0 whatever the input, the same value an empty hit gets in xdrop.cpp.
int32_t alignment_ungapped_score(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t) { return 0; }
// Returns 1 without writing through the pointers, so the caller's best score and positions stay as
// they were.
int left_alignment_hop(const uint8_t*, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t*,
                       int32_t*, int32_t*) {
    return 1;
}
int right_alignment_hop(const uint8_t*, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t*,
                        int32_t*, int32_t*) {
    return 1;
}
// Returns 0 and leaves the outputs alone, as xdrop_extension does for an empty window.
int32_t left_alignment_xdrop(const uint8_t*, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t*,
                             int32_t*, int32_t*, feature*) {
    return 0;
}
int32_t right_alignment_xdrop(const uint8_t*, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t,
                              int32_t*, int32_t*, int32_t*, feature*) {
    return 0;
}
// 0 is also the score of a bridge between two hits that touch on one diagonal.
int32_t alignment_bridge_score(const uint8_t*, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t,
                               feature*) {
    return 0;
}
// The renderings print nothing until the re-alignment engine lands.
void display_alignment_SG_MA(const uint8_t*, const uint8_t*, const MA*) {}
void alignment_SG_PSL_MA(const uint8_t*, const uint8_t*, int32_t, const MA*, int32_t) {}

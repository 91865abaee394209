// Placeholder bodies until post-processing lands.
#include "post/post.h"

void group_alignments(feature*) {}

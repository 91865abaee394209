// Seed lookups ahead of the scan (see hit_feed.h).
#include "driver/hit_feed.h"

#include <algorithm>
#include <utility>

#include "core/fatal.h"

namespace {

// Positions per block: a block takes a fraction of a millisecond to look up and a few to scan,
// and holds a few hundred kilobytes of places.
constexpr int32_t kBlockPositions = 1024;
// Blocks queued ahead of the scan.
constexpr std::size_t kBlocksAhead = 4;

}  // namespace

hit_feed::hit_feed(worker_pool& pool)
    : queue_(pool, [](job& j) {
          // A failure's message travels in the exception, for the scan's thread to write in its
          // place of the sequential order.
          fatal_deferral defer;
          LookUpHits(*j.lookup, j.block, j.classify);
      }) {
    try {
        spare_.reserve(kBlocksAhead + 2);
    } catch (const std::bad_alloc&) {
        allocation_error("hit_block", "hit_feed");
    }
}

hit_feed::~hit_feed() { end_chunk(); }

void hit_feed::queue_next() {
    job j;
    j.lookup = lookup_;
    if (!spare_.empty()) {
        j.block = std::move(spare_.back());
        spare_.pop_back();
    }
    j.block.begin = queued_to_;
    j.block.end = static_cast<int32_t>(std::min<int64_t>(int64_t{queued_to_} + kBlockPositions, len2_));
    queued_to_ = j.block.end;
    queue_.push(std::move(j));
}

void hit_feed::begin_chunk(const hit_lookup& lookup, int32_t len2) {
    lookup_ = &lookup;
    len2_ = len2;
    queued_to_ = 0;
    while (queued_to_ < len2_ && queue_.pending() < kBlocksAhead) queue_next();
}

const hit_block& hit_feed::next() {
    if (current_.block.at.capacity() > 0 && spare_.size() < spare_.capacity()) spare_.push_back(std::move(current_.block));
    // A block that no other thread has started is looked up here, on the critical path: without
    // the hit classes, which would cost this thread more than they spare it.
    current_ = queue_.take([](job& j) { j.classify = false; });
    if (queued_to_ < len2_) queue_next();
    return current_.block;
}

void hit_feed::end_chunk() noexcept {
    queue_.cancel();
    lookup_ = nullptr;
    len2_ = queued_to_ = 0;
}

// The seed lookups of a scan run ahead of it on the pool's threads: the scan's thread is the
// critical path of a long record, and the key rolling and index probing, which depend on nothing
// the scan changes, are a good part of its work. Blocks of positions are looked up in order a
// few blocks ahead (urgent steps of the pool, so that they do not queue behind the alignment
// jobs), and the scan takes them in order; a block that no thread has started yet when the scan
// needs it is looked up by the scan's thread itself.
#pragma once

#include <cstdint>
#include <vector>

#include "core/workers.h"
#include "hits/hits.h"

class hit_feed final : public hit_source {
public:
    explicit hit_feed(worker_pool& pool);
    ~hit_feed();

    void begin_chunk(const hit_lookup& lookup, int32_t len2) override;
    const hit_block& next() override;
    void end_chunk() noexcept override;

private:
    struct job {
        const hit_lookup* lookup = nullptr;
        hit_block block;
        bool classify = true;
    };
    void queue_next();

    lookahead_queue<job> queue_;
    const hit_lookup* lookup_ = nullptr;
    int32_t len2_ = 0;
    int32_t queued_to_ = 0;  // positions before it are queued
    job current_;
    std::vector<hit_block> spare_;  // storage of blocks taken back, for the next ones
};

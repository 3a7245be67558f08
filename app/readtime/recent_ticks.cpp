/*
 * Overwrites the oldest tick once the ring is full; a capacity of zero becomes one, which keeps
 * the modulo valid.
 */
#include "recent_ticks.h"

#include <algorithm>

RecentTicks::RecentTicks(std::size_t capacity) : ring_(std::max<std::size_t>(1, capacity)) {}

void RecentTicks::add(Tick tick) {
  ring_[next_] = tick;
  next_ = (next_ + 1) % ring_.size();
  size_ = std::min(size_ + 1, ring_.size());
}

void RecentTicks::clear() { next_ = size_ = 0; }

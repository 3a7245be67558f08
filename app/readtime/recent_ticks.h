#pragma once

#include <cstdint>
#include <vector>

// The most recent ticks the strip chart shows, oldest first: the DT of each successful read,
// and a mark for each failed read and each failed write. A fixed ring, so it costs the same
// however long the run.
class RecentTicks {
 public:
  enum class Kind : std::uint8_t { Read, FailedRead, FailedWrite };
  struct Tick {
    Kind kind;
    std::uint32_t dtMs;  // 0 for failures
  };

  explicit RecentTicks(std::size_t capacity);

  void add(Tick tick);
  void clear();

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return ring_.size(); }
  // index 0 is the oldest tick kept.
  const Tick& at(std::size_t index) const {
    return ring_[(next_ + ring_.size() - size_ + index) % ring_.size()];
  }

 private:
  std::vector<Tick> ring_;
  std::size_t next_ = 0;
  std::size_t size_ = 0;
};

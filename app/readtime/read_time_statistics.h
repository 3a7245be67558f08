#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "opcua/com.h"

// The read durations (DT, whole milliseconds) of all read ticks since start or the last reset,
// kept as a histogram so that adding one costs O(1), memory stays bounded however long the run,
// and every percentile is exact. Failed reads and failed writes are only counted.
class ReadTimeStatistics {
 public:
  ReadTimeStatistics();

  void addRead(std::uint32_t dtMs);
  void addFailedRead() { ++failedReads_; }
  void addFailedWrite() { ++failedWrites_; }
  // What the component met in a tick's calls besides their results (the counts since the tick
  // began): calls that went through only on a second attempt, answers it discarded.
  void addCalls(bool write, const opcua::client::CallCounts& seen);
  void reset();

  std::uint64_t reads() const { return reads_; }
  std::uint64_t failedReads() const { return failedReads_; }
  std::uint64_t failedWrites() const { return failedWrites_; }
  std::uint64_t retriedReads() const { return retriedReads_; }
  std::uint64_t retriedWrites() const { return retriedWrites_; }
  std::uint64_t retried() const { return retriedReads_ + retriedWrites_; }
  std::uint64_t refused(opcua::channel::RefusalKind kind) const {
    return refused_[static_cast<std::size_t>(kind)];
  }
  std::uint64_t refusedAnswers() const;
  // Zero while no read was added.
  std::uint32_t minimum() const { return reads_ == 0 ? 0 : minimum_; }
  std::uint32_t maximum() const { return maximum_; }
  // Nearest rank: the smallest DT with at least ceil(percent / 100 * reads) reads at or below
  // it (percent from 0 to 100); the median is percentile(50). Zero while no read was added.
  std::uint32_t percentile(unsigned percent) const;
  // Number of reads that took exactly dtMs.
  std::uint64_t countOf(std::uint32_t dtMs) const;
  // Calls f(dtMs, count) for every DT that occurred, shortest first.
  template <class F>
  void forEachDuration(F&& f) const {
    for (std::uint32_t group = 0; group < groupCounts_.size(); ++group) {
      if (groupCounts_[group] == 0) continue;
      for (std::uint32_t dt = group * kGroupSize; dt < (group + 1) * kGroupSize; ++dt) {
        if (counts_[dt] != 0) f(dt, counts_[dt]);
      }
    }
    for (const auto& [dt, count] : longReads_) f(dt, count);
  }

  // DT from 0 to kDenseLimit - 1 ms is counted in an array, in groups of kGroupSize so that a
  // percentile walks at most kDenseLimit / kGroupSize + kGroupSize entries; longer reads, which
  // each took over a minute, are counted one entry per distinct value.
  static constexpr std::uint32_t kGroupSize = 256;
  static constexpr std::uint32_t kDenseLimit = 256 * kGroupSize;

 private:
  std::array<std::uint64_t, kDenseLimit> counts_;
  std::array<std::uint64_t, kDenseLimit / kGroupSize> groupCounts_;
  std::map<std::uint32_t, std::uint64_t> longReads_;
  std::uint64_t reads_ = 0;
  std::uint64_t failedReads_ = 0;
  std::uint64_t failedWrites_ = 0;
  std::uint64_t retriedReads_ = 0;
  std::uint64_t retriedWrites_ = 0;
  std::array<std::uint64_t, opcua::channel::kRefusalKinds> refused_{};
  std::uint32_t minimum_ = 0;
  std::uint32_t maximum_ = 0;
};

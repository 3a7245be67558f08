#pragma once

#include <QString>
#include <array>
#include <bit>
#include <cstdint>

#include "opcua/com.h"

// The read durations (DT, in microseconds) of all read ticks since start or the last reset, kept
// as a log-linear histogram: durations below kExact µs each in a bucket of their own, longer ones
// in buckets of 1/kExact of their power of two (under 0.8 % of the value). Adding one costs
// O(1) and no allocation, memory stays the same however long the run, the minimum and maximum
// are exact and every percentile lies within its bucket's width of the exact one. Failed reads
// and failed writes are only counted.
class ReadTimeStatistics {
 public:
  ReadTimeStatistics();

  void addRead(std::uint64_t dtUs);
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
  // In µs; zero while no read was added.
  std::uint64_t minimum() const { return reads_ == 0 ? 0 : minimum_; }
  std::uint64_t maximum() const { return maximum_; }
  // Nearest rank: the bucket holding the smallest DT with at least ceil(percent / 100 * reads)
  // reads at or below it (percent from 0 to 100), given as the middle of that bucket within the
  // minimum and maximum; exact below kExact µs. The median is percentile(50). Zero while no read
  // was added.
  std::uint64_t percentile(unsigned percent) const;
  // Calls f(dtUs, count) for every bucket that holds reads, shortest first; dtUs is the
  // bucket's lowest duration.
  template <class F>
  void forEachDuration(F&& f) const {
    for (std::size_t group = 0; group < kGroups; ++group) {
      if (groupCounts_[group] == 0) continue;
      for (std::size_t i = group * kExact; i < (group + 1) * kExact; ++i) {
        if (counts_[i] != 0) f(lowestOf(i), counts_[i]);
      }
    }
  }

  // Durations below kExact µs are counted exactly; a bucket above holds a 1/kExact part of a
  // power of two.
  static constexpr std::uint64_t kExact = 128;
  // A bucket's index: its lowest duration and its width.
  static std::size_t bucketOf(std::uint64_t dtUs) {
    if (dtUs < kExact) return static_cast<std::size_t>(dtUs);
    const auto shift = static_cast<int>(std::bit_width(dtUs) - std::bit_width(kExact));
    return static_cast<std::size_t>(shift + 1) * kExact + ((dtUs >> shift) - kExact);
  }
  static std::uint64_t lowestOf(std::size_t bucket);
  static std::uint64_t widthOf(std::size_t bucket);

 private:
  // One group of kExact buckets per power of two from kExact up to 2^64, and one below.
  static constexpr std::size_t kGroups = 64 - 7 + 1;
  static constexpr std::size_t kBuckets = kGroups * kExact;

  std::array<std::uint64_t, kBuckets> counts_;
  std::array<std::uint64_t, kGroups> groupCounts_;
  std::uint64_t reads_ = 0;
  std::uint64_t failedReads_ = 0;
  std::uint64_t failedWrites_ = 0;
  std::uint64_t retriedReads_ = 0;
  std::uint64_t retriedWrites_ = 0;
  std::array<std::uint64_t, opcua::channel::kRefusalKinds> refused_{};
  std::uint64_t minimum_ = 0;
  std::uint64_t maximum_ = 0;
};

// A duration as the read-time figures show it: below 10 ms to the hundredth of a millisecond
// ("0.42"), whole milliseconds from there ("17"); durationText adds the unit ("0.42 ms").
QString durationNumber(std::uint64_t microseconds);
QString durationText(std::uint64_t microseconds);

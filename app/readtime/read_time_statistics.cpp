#include "read_time_statistics.h"

#include <algorithm>

ReadTimeStatistics::ReadTimeStatistics() { reset(); }

void ReadTimeStatistics::addRead(std::uint32_t dtMs) {
  if (dtMs < kDenseLimit) {
    ++counts_[dtMs];
    ++groupCounts_[dtMs / kGroupSize];
  } else {
    ++longReads_[dtMs];
  }
  minimum_ = reads_ == 0 ? dtMs : std::min(minimum_, dtMs);
  maximum_ = std::max(maximum_, dtMs);
  ++reads_;
}

void ReadTimeStatistics::reset() {
  counts_.fill(0);
  groupCounts_.fill(0);
  longReads_.clear();
  reads_ = failedReads_ = failedWrites_ = retriedReads_ = retriedWrites_ = 0;
  refused_.fill(0);
  minimum_ = maximum_ = 0;
}

void ReadTimeStatistics::addCalls(bool write, const opcua::client::CallCounts& seen) {
  (write ? retriedWrites_ : retriedReads_) += seen.retried;
  for (std::size_t kind = 0; kind < refused_.size(); ++kind) refused_[kind] += seen.refused[kind];
}

std::uint64_t ReadTimeStatistics::refusedAnswers() const {
  std::uint64_t all = 0;
  for (const std::uint64_t count : refused_) all += count;
  return all;
}

std::uint64_t ReadTimeStatistics::countOf(std::uint32_t dtMs) const {
  if (dtMs < kDenseLimit) return counts_[dtMs];
  const auto it = longReads_.find(dtMs);
  return it == longReads_.end() ? 0 : it->second;
}

std::uint32_t ReadTimeStatistics::percentile(unsigned percent) const {
  if (reads_ == 0) return 0;
  // In integers: a rank in floating point can land one above the exact one.
  const std::uint64_t scaled = std::min(percent, 100u) * reads_;
  const std::uint64_t rank = std::max<std::uint64_t>(1, (scaled + 99) / 100);
  std::uint64_t seen = 0;
  for (std::uint32_t group = 0; group < groupCounts_.size(); ++group) {
    if (seen + groupCounts_[group] < rank) {
      seen += groupCounts_[group];
      continue;
    }
    for (std::uint32_t dt = group * kGroupSize;; ++dt) {
      seen += counts_[dt];
      if (seen >= rank) return dt;
    }
  }
  for (const auto& [dt, count] : longReads_) {
    seen += count;
    if (seen >= rank) return dt;
  }
  return maximum_;
}

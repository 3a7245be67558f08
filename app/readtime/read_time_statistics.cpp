/*
 * Turns a stream of durations into a fixed-size histogram and reads percentiles back from it.
 * addRead counts each duration twice, in its bucket and in that bucket's group, and percentile
 * relies on the two tallies agreeing: it skips whole groups first, then walks the buckets of a
 * single one. Failures, second attempts and refused answers are plain counters beside the
 * histogram. The duration functions at the end only format figures.
 */
#include "read_time_statistics.h"

#include <algorithm>

static_assert(ReadTimeStatistics::kExact == 128, "kGroups counts the powers of two above 2^7");

ReadTimeStatistics::ReadTimeStatistics() { reset(); }

void ReadTimeStatistics::addRead(std::uint64_t dtUs) {
  const std::size_t bucket = bucketOf(dtUs);
  ++counts_[bucket];
  ++groupCounts_[bucket / kExact];
  // reads_ must still hold the count before this read: the first read sets the minimum, which
  // reset left at 0 and std::min would keep there.
  minimum_ = reads_ == 0 ? dtUs : std::min(minimum_, dtUs);
  maximum_ = std::max(maximum_, dtUs);
  ++reads_;
}

std::uint64_t ReadTimeStatistics::lowestOf(std::size_t bucket) {
  if (bucket < kExact) return bucket;
  // Inverse of bucketOf: 1000 µs has shift 2 and lands in bucket 3 * 128 + 122 = 506; from 506,
  // (128 + 122) << 2 gives 1000 again, and the width of 4 covers 1000 to 1003.
  const std::size_t shift = bucket / kExact - 1;
  return (kExact + bucket % kExact) << shift;
}

std::uint64_t ReadTimeStatistics::widthOf(std::size_t bucket) {
  return bucket < kExact ? 1 : std::uint64_t{1} << (bucket / kExact - 1);
}

void ReadTimeStatistics::reset() {
  counts_.fill(0);
  groupCounts_.fill(0);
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

std::uint64_t ReadTimeStatistics::percentile(unsigned percent) const {
  if (reads_ == 0) return 0;
  // In integers: a rank in floating point can land one above the exact one.
  const std::uint64_t scaled = std::min(percent, 100u) * reads_;
  // Rounded up: 50 percent of 3 reads is rank 2, and 0 percent still asks for the first read.
  const std::uint64_t rank = std::max<std::uint64_t>(1, (scaled + 99) / 100);
  std::uint64_t seen = 0;
  for (std::size_t group = 0; group < kGroups; ++group) {
    if (seen + groupCounts_[group] < rank) {
      seen += groupCounts_[group];
      continue;
    }
    // Needs no upper bound: the group's count has shown that the rank is reached inside it.
    for (std::size_t bucket = group * kExact;; ++bucket) {
      seen += counts_[bucket];
      if (seen >= rank) {
        const std::uint64_t middle = lowestOf(bucket) + widthOf(bucket) / 2;
        // A single read of 1000 µs has the bucket middle 1002; the clamp brings it back to 1000.
        return std::clamp(middle, minimum_, maximum_);
      }
    }
  }
  return maximum_;
}

QString durationNumber(std::uint64_t microseconds) {
  // Rounded before the format is chosen, so 9994 µs gives "9.99" and 9995 µs gives "10", not
  // "10.00".
  const std::uint64_t hundredths = (microseconds + 5) / 10;
  if (hundredths < 1000) {
    return QStringLiteral("%1.%2")
        .arg(hundredths / 100)
        .arg(hundredths % 100, 2, 10, QLatin1Char('0'));
  }
  return QString::number((microseconds + 500) / 1000);
}

QString durationText(std::uint64_t microseconds) {
  return durationNumber(microseconds) + QStringLiteral(" ms");
}

/*
 * Matches acknowledged writes with arriving data changes to measure lags and find missed values,
 * and keeps the engine's counts continuous across resets and new subscriptions. Writes wait in
 * order of acknowledgement; a data change settles the one it shows and those before it.
 */
#include "subscription_figures.h"

#include <algorithm>
#include <cmath>

namespace {

std::uint64_t microsecondsOf(double ms) {
  return ms > 0 ? static_cast<std::uint64_t>(std::llround(ms * 1000)) : 0;
}

std::uint64_t microsecondsBetween(LagClock::time_point from, LagClock::time_point to) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, us));
}

}  // namespace

void SubscriptionFigures::setGrant(const opcua::client::SubscriptionGrant& grant) {
  // With 100 ms granted for both intervals, a value is owed a data change after 300000 µs.
  owedAfterUs_ = 2 * microsecondsOf(grant.revisedSamplingIntervalMs) +
                 microsecondsOf(grant.revisedPublishingIntervalMs);
}

void SubscriptionFigures::addWrite(const QString& valueText, Clock::time_point acknowledged) {
  if (!writes_.empty() && !writes_.back().replaced) writes_.back().replaced = acknowledged;
  // A write dropped here can no longer stop its clock or count as missed.
  if (writes_.size() == kRemembered) writes_.pop_front();
  writes_.push_back({nextSequence_++, valueText, acknowledged, std::nullopt});
}

std::optional<std::uint32_t> SubscriptionFigures::addDataChange(const QString& valueText,
                                                                Clock::time_point arrived) {
  ++notifications_;
  // The newest write of that value is the one the data change shows.
  const auto seen = std::find_if(writes_.rbegin(), writes_.rend(),
                                 [&](const Write& w) { return w.text == valueText; });
  // A value no remembered write carries, such as one another client wrote, counts as a
  // notification only.
  if (seen == writes_.rend()) return std::nullopt;
  seen->notified = true;
  std::optional<std::uint32_t> longest;
  for (Write& write : writes_) {
    if (write.sequence > seen->sequence) break;
    if (!write.clockStopped) {
      write.clockStopped = true;
      const std::uint64_t us = microsecondsBetween(write.acknowledged, arrived);
      lags_.addRead(us);
      // With A acknowledged at 0 ms, B at 50 ms and B arriving at 80 ms, the lags are 80 and 30
      // ms, and 80 is returned.
      longest = std::max(longest.value_or(0), static_cast<std::uint32_t>(us / 1000));
    }
    // A later value arrived: this one's own data change can no longer come.
    if (write.sequence < seen->sequence && !write.notified && !write.judged) {
      // Set even when the value stood too briefly, so that each write is judged once.
      write.judged = true;
      if (write.replaced &&
          microsecondsBetween(write.acknowledged, *write.replaced) >= owedAfterUs_) {
        ++missed_;
      }
    }
  }
  return longest;
}

void SubscriptionFigures::setTotals(const opcua::client::SubscriptionCounts& totals) {
  totals_ = totals;
}

void SubscriptionFigures::subscribedAgain() {
  // What is shown must be carried over before the totals are zeroed: totals 7 with base 2 carry 5,
  // and a new subscription's 3 then show as 8.
  for (std::uint64_t Counts::*count :
       {&Counts::missing, &Counts::recovered, &Counts::lost, &Counts::silences}) {
    carried_.*count = shown(count);
  }
  totals_ = {};
  base_ = {};
}

void SubscriptionFigures::reset() {
  writes_.clear();
  notifications_ = 0;
  lags_.reset();
  missed_ = 0;
  // The engine counts on from its own start, so its present totals become the new zero.
  base_ = totals_;
  carried_ = {};
}

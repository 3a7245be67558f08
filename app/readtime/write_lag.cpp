/*
 * Matches reads to remembered writes by their text. addRead first finds the newest write the value
 * can stand for, then visits the writes acknowledged by the read's start whose clocks still run,
 * and for each either stops the clock or marks the read stale.
 */
#include "write_lag.h"

#include <algorithm>

void WriteLag::addWrite(const QString& valueText, Clock::time_point acknowledged) {
  if (writes_.size() == kRemembered) writes_.pop_front();
  writes_.push_back({nextSequence_++, valueText, acknowledged, false});
  ++acknowledgedWrites_;
}

WriteLag::ReadOutcome WriteLag::addRead(Clock::time_point started, Clock::time_point returned,
                                        const QString& valueText) {
  // Searched from the back because a value can recur: after writes of 1, 2 and 1, a read of 1
  // counts as showing the third and can stop all three clocks.
  const auto seen = std::find_if(writes_.rbegin(), writes_.rend(),
                                 [&](const Write& w) { return w.text == valueText; });
  ReadOutcome outcome;
  for (Write& write : writes_) {
    if (write.shown || write.acknowledged > started) continue;
    // An unknown text, or one from an older write, leaves this clock running for a later read.
    if (seen == writes_.rend() || seen->sequence < write.sequence) {
      outcome.stale = true;
      continue;
    }
    write.shown = true;
    const auto lag =
        std::chrono::duration_cast<std::chrono::microseconds>(returned - write.acknowledged);
    const auto us = static_cast<std::uint64_t>(std::max<std::int64_t>(0, lag.count()));
    const auto ms = static_cast<std::uint32_t>(us / 1000);
    lags_.addRead(us);
    outcome.lagMs = std::max(outcome.lagMs.value_or(0), ms);
  }
  if (outcome.stale) ++staleReads_;
  return outcome;
}

void WriteLag::reset() {
  writes_.clear();
  lags_.reset();
  staleReads_ = 0;
  acknowledgedWrites_ = 0;
}

#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "lag_clock.h"
#include "read_time_statistics.h"

// How long an acknowledged write takes to show in the reads ("Nachlauf"), for a server that
// caches a device. Write k, once acknowledged, starts a clock; the first read that started after
// that acknowledgement and returns the value of write k or of a later write stops it, at the
// moment the read returned. A read that started after the acknowledgement of a write whose clock
// still runs, and returned something older, counts once as stale ("veraltet"). Values are
// compared as the pane shows them, so the node's type does not matter: the newest remembered
// write with the text read is the one the read shows.
class WriteLag {
 public:
  using Clock = LagClock;

  void addWrite(const QString& valueText, Clock::time_point acknowledged);
  struct ReadOutcome {
    // The longest of the clocks this read stopped, in whole ms; none when it stopped none.
    std::optional<std::uint32_t> lagMs;
    bool stale = false;
  };
  ReadOutcome addRead(Clock::time_point started, Clock::time_point returned,
                      const QString& valueText);
  void reset();

  // The stopped clocks in µs: count, median, maximum.
  const ReadTimeStatistics& lags() const { return lags_; }
  std::uint64_t staleReads() const { return staleReads_; }
  std::uint64_t acknowledgedWrites() const { return acknowledgedWrites_; }

  // Writes remembered for telling newer from older, the oldest forgotten first: far more than a
  // read tick can fall behind at one write a second.
  static constexpr std::size_t kRemembered = 512;

 private:
  struct Write {
    std::uint64_t sequence;
    QString text;
    Clock::time_point acknowledged;
    bool shown;
  };

  std::deque<Write> writes_;
  std::uint64_t nextSequence_ = 0;
  ReadTimeStatistics lags_;
  std::uint64_t staleReads_ = 0;
  std::uint64_t acknowledgedWrites_ = 0;
};

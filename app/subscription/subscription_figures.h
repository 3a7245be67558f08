#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "lag_clock.h"
#include "opcua/com.h"
#include "read_time_statistics.h"

// The subscription's figures as the panel line and the summary show them, since its start or
// the last "Statistik zurücksetzen":
// - "Meldungen": the data changes that arrived;
// - "Nachlauf": each acknowledged write starts a clock; the first data change that carries its
//   value or a later write's stops it at the data change's arrival (arrivedAt, when its bytes
//   were read from the socket, not when the window took it);
// - "verpasst": written values that stood (until the next write's acknowledgement) at least two
//   revised sampling intervals plus one revised publishing interval, and never arrived in a data
//   change of their own although a later value did: a server that reports every change would
//   have sent it;
// - "Lücken", "nachgeholt", "stumm": the engine's own counts (SubscriptionCounts).
// Values are compared as the pane shows them, so the node's type does not matter.
class SubscriptionFigures {
 public:
  using Clock = LagClock;

  // What the server granted: how long a value must stand to be owed a data change.
  void setGrant(const opcua::client::SubscriptionGrant& grant);
  void addWrite(const QString& valueText, Clock::time_point acknowledged);
  // The longest of the clocks the data change stopped, in whole ms; none when it stopped none.
  std::optional<std::uint32_t> addDataChange(const QString& valueText, Clock::time_point arrived);
  // The engine's counts since Subscribe; the figures show them since the last reset.
  void setTotals(const opcua::client::SubscriptionCounts& totals);
  // Before a new Subscribe, whose counts start at zero: the figures keep what they showed.
  void subscribedAgain();
  void reset();

  std::uint64_t notifications() const { return notifications_; }
  // The stopped clocks in µs: count, median, maximum.
  const ReadTimeStatistics& lags() const { return lags_; }
  std::uint64_t missed() const { return missed_; }
  std::uint64_t gaps() const { return shown(&Counts::missing); }
  std::uint64_t recovered() const { return shown(&Counts::recovered); }
  std::uint64_t lost() const { return shown(&Counts::lost); }
  std::uint64_t silences() const { return shown(&Counts::silences); }
  // A change lost (by the server's word or missed) or a silence: what fails a run.
  bool lostOrSilent() const { return lost() + missed() + silences() > 0; }
  // The time a value must stand to be owed a data change, in µs.
  std::uint64_t owedAfterUs() const { return owedAfterUs_; }

  // Writes remembered, the oldest forgotten first: far more than a data change can fall behind.
  static constexpr std::size_t kRemembered = 512;

 private:
  struct Write {
    std::uint64_t sequence;
    QString text;
    Clock::time_point acknowledged;
    // Until the next write's acknowledgement; empty while it stands.
    std::optional<Clock::time_point> replaced;
    bool clockStopped = false;
    bool notified = false;
    bool judged = false;
  };

  std::deque<Write> writes_;
  std::uint64_t nextSequence_ = 0;
  std::uint64_t notifications_ = 0;
  ReadTimeStatistics lags_;
  std::uint64_t missed_ = 0;
  std::uint64_t owedAfterUs_ = 0;
  using Counts = opcua::client::SubscriptionCounts;
  std::uint64_t shown(std::uint64_t Counts::*count) const {
    return carried_.*count + totals_.*count - base_.*count;
  }
  // The engine's counts now and at the last reset, and what earlier subscriptions counted since.
  Counts totals_;
  Counts base_;
  Counts carried_;
};

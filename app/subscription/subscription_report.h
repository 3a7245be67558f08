#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "opcua/com.h"
#include "subscription_figures.h"
#include "subscription_line.h"

class TickRecord;

// What the window shows of the events a subscription met: a pane line per data change, the
// figures of the panel line, a message list entry for each event a tester must see (once each:
// a failure that repeats while the subscription does not stand is said once), a tick record row
// per event.
class SubscriptionReport {
 public:
  struct Outlets {
    std::function<void(const QString&)> paneLine;
    std::function<void(const QString&)> message;
    // After the figures changed.
    std::function<void()> figuresChanged;
  };

  SubscriptionReport(TickRecord& record, Outlets outlets);

  // Before each Subscribe: the figures go on across it.
  void subscribing();
  // A Subscribe that failed.
  void subscribeFailed(const QString& message);
  // Events as the engine handed them out, with what it granted and counted since Subscribe.
  // The panel's figures are told first; the pane lines, tick record rows and messages follow.
  void take(std::span<const opcua::client::SubscriptionEvent> events,
            const std::optional<opcua::client::SubscriptionGrant>& grant,
            const opcua::client::SubscriptionCounts& totals);
  // An acknowledged write, its value as the pane shows it, for the "Nachlauf".
  void addWrite(const QString& valueText, SubscriptionFigures::Clock::time_point acknowledged);

  SubscriptionFigures& figures() { return figures_; }
  const SubscriptionFigures& figures() const { return figures_; }
  const SubscriptionLine& line() const { return line_; }
  // What the server granted last, for the summary.
  const std::optional<opcua::client::SubscriptionGrant>& grant() const { return grant_; }

 private:
  // What a data change shows, taken for the figures and used again for its pane line and row.
  struct Shown {
    QString valueText;
    std::optional<std::uint32_t> lagMs;
  };

  void log(const opcua::client::SubscriptionEvent& event, const Shown* shown);
  void say(const QString& message);

  TickRecord& record_;
  const Outlets outlets_;
  SubscriptionFigures figures_;
  SubscriptionLine line_;
  std::optional<opcua::client::SubscriptionGrant> grant_;
  // The subscription's first creation after Subscribe is its start, not news.
  bool created_ = false;
  // The data changes of the events being taken, in their order; kept for its capacity.
  std::vector<Shown> shown_;
  // The failure said last while the subscription does not stand, so that a retry that fails
  // the same way says nothing new.
  QString failureSaid_;
};

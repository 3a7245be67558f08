/*
 * Passes a batch of subscription events on to the pane, the message list, the figures and the tick
 * record. A batch is walked twice: first its data changes go into the figures and the panel is
 * told, then each event is logged with the lag found in the first walk. Failures pass through a
 * filter that holds back a repeat until an event shows that the subscription stands again.
 */
#include "subscription_report.h"

#include <chrono>

#include "subscription_texts.h"
#include "tick_record.h"

namespace {

using Kind = opcua::client::SubscriptionEvent::Kind;

// The wall-clock moment of a steady arrival, for the tick record's local time.
std::chrono::system_clock::time_point wallTimeOf(opcua::transport::Clock::time_point arrived) {
  // The two clocks share no zero point, so the age is carried over: an arrival 40 ms ago becomes
  // the wall time 40 ms before now.
  const auto ago = opcua::transport::Clock::now() - arrived;
  return std::chrono::system_clock::now() -
         std::chrono::duration_cast<std::chrono::system_clock::duration>(ago);
}

}  // namespace

SubscriptionReport::SubscriptionReport(TickRecord& record, Outlets outlets)
    : record_(record), outlets_(std::move(outlets)), line_(figures_) {}

void SubscriptionReport::subscribing() {
  // Must come before the new subscription's first totals, which would otherwise replace the old
  // counts before they are carried over.
  figures_.subscribedAgain();
  created_ = false;
}

void SubscriptionReport::subscribeFailed(const QString& message) {
  say(subscription_texts::subscribeFailed(message));
}

void SubscriptionReport::say(const QString& message) {
  // Only the last failure is compared, so two that alternate are both said each time.
  if (message == failureSaid_) return;
  failureSaid_ = message;
  outlets_.message(message);
}

void SubscriptionReport::take(std::span<const opcua::client::SubscriptionEvent> events,
                              const std::optional<opcua::client::SubscriptionGrant>& grant,
                              const opcua::client::SubscriptionCounts& totals) {
  // The grant first, so that the events of the creation are read against it.
  if (grant) {
    grant_ = grant;
    figures_.setGrant(*grant);
  }
  shown_.clear();
  for (const opcua::client::SubscriptionEvent& event : events) {
    if (event.kind != Kind::DataChange) continue;
    QString text = subscription_texts::valueTextOf(event);
    const std::optional<std::uint32_t> lagMs = figures_.addDataChange(text, event.arrivedAt);
    shown_.push_back({std::move(text), lagMs});
  }
  figures_.setTotals(totals);
  if (!events.empty()) outlets_.figuresChanged();
  // Counts data changes only, as shown_ has no entry for other events: for a keep-alive and two
  // data changes, log gets null, entry 0 and entry 1.
  std::size_t change = 0;
  for (const opcua::client::SubscriptionEvent& event : events) {
    log(event, event.kind == Kind::DataChange ? &shown_[change++] : nullptr);
  }
}

void SubscriptionReport::log(const opcua::client::SubscriptionEvent& event, const Shown* shown) {
  std::optional<std::uint32_t> lagMs;
  QString status;
  if (shown != nullptr) {
    outlets_.paneLine(subscription_texts::dataChangeLine(event, shown->valueText));
    lagMs = shown->lagMs;
    status = QString::fromStdU16String(
        opcua::com::UAStatusCode(event.value.status.value_or(opcua::StatusCode{}).value)
            .toString());
  } else if (event.kind != Kind::KeepAlive && event.status.value != 0) {
    status = QString::fromStdU16String(opcua::com::UAStatusCode(event.status.value).toString());
  }
  // Written before the returns below, so that events without a message get their row too.
  record_.addSubscriptionEvent(wallTimeOf(event.arrivedAt),
                               subscription_texts::recordKindOf(event.kind), event.sequenceNumber,
                               status, lagMs);
  // These events show that the subscription works, so the same failure later on is news and is
  // said again.
  switch (event.kind) {
    case Kind::DataChange:
    case Kind::KeepAlive:
    case Kind::Transferred:
      failureSaid_.clear();
      break;
    case Kind::Created:
      failureSaid_.clear();
      // Only the first creation after subscribing() stays silent; a further one goes on to its
      // message.
      if (!created_) {
        created_ = true;
        return;
      }
      break;
    default:
      break;
  }
  const QString message = subscription_texts::messageOf(event);
  if (message.isEmpty()) return;
  if (event.kind == Kind::Failed) {
    say(message);
  } else {
    outlets_.message(message);
  }
}

void SubscriptionReport::addWrite(const QString& valueText,
                                  SubscriptionFigures::Clock::time_point acknowledged) {
  figures_.addWrite(valueText, acknowledged);
}

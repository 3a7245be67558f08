#include "subscription_report.h"

#include <chrono>

#include "subscription_texts.h"
#include "tick_record.h"

namespace {

using Kind = opcua::client::SubscriptionEvent::Kind;

// The wall-clock moment of a steady arrival, for the tick record's local time.
std::chrono::system_clock::time_point wallTimeOf(opcua::transport::Clock::time_point arrived) {
  const auto ago = opcua::transport::Clock::now() - arrived;
  return std::chrono::system_clock::now() -
         std::chrono::duration_cast<std::chrono::system_clock::duration>(ago);
}

}  // namespace

SubscriptionReport::SubscriptionReport(TickRecord& record, Outlets outlets)
    : record_(record), outlets_(std::move(outlets)), line_(figures_) {}

void SubscriptionReport::subscribing() {
  figures_.subscribedAgain();
  created_ = false;
}

void SubscriptionReport::subscribeFailed(const QString& message) {
  say(subscription_texts::subscribeFailed(message));
}

void SubscriptionReport::say(const QString& message) {
  if (message == failureSaid_) return;
  failureSaid_ = message;
  outlets_.message(message);
}

void SubscriptionReport::add(std::span<const opcua::client::SubscriptionEvent> events) {
  for (const opcua::client::SubscriptionEvent& event : events) addOne(event);
  added_ = added_ || !events.empty();
}

void SubscriptionReport::count(const std::optional<opcua::client::SubscriptionGrant>& grant,
                               const opcua::client::SubscriptionCounts& totals) {
  if (grant) {
    grant_ = grant;
    figures_.setGrant(*grant);
  }
  figures_.setTotals(totals);
  if (added_) outlets_.figuresChanged();
  added_ = false;
}

void SubscriptionReport::addOne(const opcua::client::SubscriptionEvent& event) {
  std::optional<std::uint32_t> lagMs;
  QString status;
  if (event.kind == Kind::DataChange) {
    outlets_.paneLine(subscription_texts::dataChangeLine(event));
    lagMs = figures_.addDataChange(subscription_texts::valueTextOf(event), event.arrivedAt);
    status = QString::fromStdU16String(
        opcua::com::UAStatusCode(event.value.status.value_or(opcua::StatusCode{}).value)
            .toString());
  } else if (event.kind != Kind::KeepAlive && event.status.value != 0) {
    status = QString::fromStdU16String(opcua::com::UAStatusCode(event.status.value).toString());
  }
  record_.addSubscriptionEvent(wallTimeOf(event.arrivedAt),
                               subscription_texts::recordKindOf(event.kind), event.sequenceNumber,
                               status, lagMs);
  switch (event.kind) {
    case Kind::DataChange:
    case Kind::KeepAlive:
    case Kind::Transferred:
      failureSaid_.clear();
      break;
    case Kind::Created:
      failureSaid_.clear();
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

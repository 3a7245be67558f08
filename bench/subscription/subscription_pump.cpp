/*
 * Alternates taking a client's queued events with waiting for the next reason to take again.
 * runUntil loops over takeNow and wait; wait only sleeps and counts why it woke, so events reach
 * the handler solely through takeNow. A Failed event or a poll error leaves the loop as an
 * exception.
 */
#include "subscription_pump.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench::subscription {

namespace {

// Clamps a wake time already past to zero, because ppoll rejects a negative timeout; 1.5 s becomes
// {1, 500000000}.
timespec timespecOf(Clock::duration left) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::max<Clock::duration>(left, Clock::duration::zero()));
  return {static_cast<time_t>(nanos.count() / 1'000'000'000),
          static_cast<long>(nanos.count() % 1'000'000'000)};
}

}  // namespace

void SubscriptionPump::takeNow(const EventHandler& handler) {
  for (const opcua::client::SubscriptionEvent& event : client_.TakeSubscriptionEvents()) {
    if (event.kind == opcua::client::SubscriptionEvent::Kind::Failed) {
      throw std::runtime_error("subscription failed: " + event.text);
    }
    handler(event);
  }
}

void SubscriptionPump::runUntil(Clock::time_point deadline, const EventHandler& handler,
                                const std::function<bool()>& done) {
  while (true) {
    takeNow(handler);
    // Tested after the take, so even an expired deadline gets one take, and done sees a whole
    // batch handled.
    if ((done && done()) || Clock::now() >= deadline) return;
    wait(deadline);
  }
}

void SubscriptionPump::wait(Clock::time_point deadline) {
  const Clock::time_point dueAt = client_.SubscriptionDueAt();
  const Clock::time_point wakeAt = std::min(deadline, dueAt);
  const int fd = client_.SubscriptionSocket();
  if (fd < 0) {
    std::this_thread::sleep_until(wakeAt);
    return;
  }
  pollfd watched{fd, POLLIN, 0};
  const timespec timeout = timespecOf(wakeAt - Clock::now());
  const int ready = ::ppoll(&watched, 1, &timeout, nullptr);
  // An interrupted wait counts as neither kind of wakeup; runUntil simply takes and waits again.
  if (ready < 0 && errno != EINTR) {
    throw std::runtime_error("ppoll on the subscription's socket failed: " + std::to_string(errno));
  }
  if (ready > 0) {
    ++wakeups_.bySocket;
  } else if (ready == 0 && wakeAt == dueAt) {
    ++wakeups_.byDueAt;
  }
}

// Leaves value untouched when it returns false.
bool goodInt32(const opcua::client::SubscriptionEvent& event, std::int32_t& value) {
  if (event.kind != opcua::client::SubscriptionEvent::Kind::DataChange) return false;
  if (event.value.status && !event.value.status->isGood()) return false;
  if (!event.value.value) return false;
  const auto* scalar = event.value.value->scalarIf<std::int32_t>();
  if (!scalar) return false;
  value = *scalar;
  return true;
}

}  // namespace bench::subscription

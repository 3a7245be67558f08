#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "opcua/com.h"

// Takes a subscription's events as the program does: waits on SubscriptionSocket() with poll()
// until bytes arrive or SubscriptionDueAt() comes, then TakeSubscriptionEvents(). A Failed
// event ends the run (std::runtime_error with its text).
namespace bench::subscription {

using Clock = std::chrono::steady_clock;
using EventHandler = std::function<void(const opcua::client::SubscriptionEvent&)>;

struct Wakeups {
  std::uint64_t bySocket = 0;  // poll() returned with the socket readable
  std::uint64_t byDueAt = 0;   // poll() returned at SubscriptionDueAt() without bytes
};

class SubscriptionPump {
 public:
  explicit SubscriptionPump(opcua::com::TEasyUAClient& client) : client_(client) {}

  // Hands every event to handler until the deadline; returns early once done() holds after
  // a take.
  void runUntil(Clock::time_point deadline, const EventHandler& handler,
                const std::function<bool()>& done = {});
  // One take without waiting, as after a read or write.
  void takeNow(const EventHandler& handler);
  // Waits until the socket has bytes, SubscriptionDueAt() comes or the deadline passes,
  // whichever is first; takes nothing.
  void wait(Clock::time_point deadline);

  const Wakeups& wakeups() const { return wakeups_; }

 private:
  opcua::com::TEasyUAClient& client_;
  Wakeups wakeups_;
};

// The Int32 a DataChange carries, if it carries one with a Good (or absent) status.
bool goodInt32(const opcua::client::SubscriptionEvent& event, std::int32_t& value);

}  // namespace bench::subscription

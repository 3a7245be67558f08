#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "opcua/encoding/status_code.h"
#include "opcua/encoding/variant.h"
#include "opcua/transport/engine_clock.h"

namespace opcua::client {

// What the server granted for a subscription and its one monitored item (OPC 10000-4, 5.13.2
// and 5.14.2), beside what was asked: a tester needs to see both.
struct SubscriptionGrant {
  std::uint32_t subscriptionId = 0;
  std::uint32_t monitoredItemId = 0;
  double requestedPublishingIntervalMs = 0;
  double revisedPublishingIntervalMs = 0;
  std::uint32_t requestedLifetimeCount = 0;
  std::uint32_t revisedLifetimeCount = 0;
  std::uint32_t requestedMaxKeepAliveCount = 0;
  std::uint32_t revisedMaxKeepAliveCount = 0;
  double requestedSamplingIntervalMs = 0;
  double revisedSamplingIntervalMs = 0;
  std::uint32_t requestedQueueSize = 0;
  std::uint32_t revisedQueueSize = 0;
};

// One thing the subscription met, as it was taken from the wire. Events are handed out in
// the order they happened; arrivedAt is when the bytes of the answer that carried it were
// read from the socket (not when the event was handed out).
struct SubscriptionEvent {
  enum class Kind : std::uint8_t {
    // A data change of the monitored item: value holds it, sequenceNumber its message's.
    DataChange,
    // A keep-alive: sequenceNumber is the number of the next notification (no gap).
    KeepAlive,
    // Sequence numbers went missing: sequenceNumber the first missing one, count how many.
    Gap,
    // Republish brought a missing message back: sequenceNumber the recovered one.
    Recovered,
    // Republish answered BadMessageNotAvailable: that message is lost for good.
    Lost,
    // Neither data nor keep-alive within keep-alive count × publishing interval plus one
    // interval since the last answer: counted once per silence.
    Silent,
    // The subscription was made afresh (first start, after BadTimeout, after a new session
    // whose transfer failed): text says why.
    Created,
    // TransferSubscriptions moved the subscription to a new session.
    Transferred,
    // TransferSubscriptions was refused (status) and the subscription was made afresh.
    TransferRefused,
    // The server's StatusChangeNotification (status), BadTimeout among them.
    StatusChange,
    // The monitored item's own result was bad (status): the subscription stands, the item
    // reports nothing.
    ItemFailed,
    // A subscription service failed (status, text): the subscription is retried at the next
    // take after the endpoint's hold-off.
    Failed,
  };
  Kind kind = Kind::DataChange;
  transport::Clock::time_point arrivedAt{};
  std::uint32_t sequenceNumber = 0;
  std::uint32_t count = 0;
  StatusCode status{};
  DataValue value;
  // German, for the message list and the trace; empty for DataChange and KeepAlive.
  std::string text;
};

// The subscription's counts since it was started, across every recreation.
struct SubscriptionCounts {
  std::uint64_t notifications = 0;  // data changes handed out
  std::uint64_t keepAlives = 0;
  std::uint64_t missing = 0;    // sequence numbers found missing
  std::uint64_t recovered = 0;  // of them, brought back by Republish
  std::uint64_t lost = 0;       // of them, BadMessageNotAvailable
  std::uint64_t silences = 0;
  std::uint64_t recreated = 0;    // made afresh after its first creation
  std::uint64_t transferred = 0;  // moved to a new session
  // The longest time without an answer of the subscription across a reconnect.
  std::chrono::microseconds longestOutage{0};
};

}  // namespace opcua::client

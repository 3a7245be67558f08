#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "opcua/encoding/status_code.h"
#include "secured_peer.h"

namespace testsupport {

// The strict server's subscriptions, as a correct server keeps them (OPC 10000-4, 5.13 and
// 5.14): CreateSubscription, CreateMonitoredItems, Publish held until a publishing interval
// has passed and answered with the next value of a counter (a keep-alive while no item is
// monitored), acknowledgements taken off the retransmission queue, Republish from it,
// TransferSubscriptions to another session and DeleteSubscriptions. Beyond publishLimit held
// Publish requests of a session it answers the oldest BadTooManyPublishRequests (0: no limit).
class StrictSubscriptions {
 public:
  explicit StrictSubscriptions(std::size_t publishLimit) : publishLimit_(publishLimit) {}

  // The answer to a subscription service of session (its authentication token's number, 0 for
  // a session the server does not know); nullopt for any other request.
  std::optional<PeerReply> answer(const SeenRequest& request, std::uint32_t session);
  // The held answer due now on connection.
  std::optional<LateReply> late(int connection);
  // The session closed; its subscriptions go with it when the client asked so.
  void sessionClosed(std::uint32_t session, bool deleteSubscriptions);

  // Data changes sent, Publish requests answered BadTooManyPublishRequests.
  int dataChanges() const;
  int tooManyPublish() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Subscription {
    std::uint32_t session = 0;
    double intervalMs = 0;
    std::uint32_t keepAliveCount = 0;
    std::uint32_t clientHandle = 0;
    bool monitored = false;
    std::uint32_t nextSequence = 1;
    std::map<std::uint32_t, std::int32_t> retransmission;  // value by sequence number
    Clock::time_point lastSent{};
    int quietCycles = 0;
  };
  struct Held {
    int connection = 0;
    std::uint32_t requestId = 0;
    std::uint32_t requestHandle = 0;
    std::uint32_t session = 0;
    std::vector<opcua::StatusCode> results;
  };

  PeerReply publish(const SeenRequest& request, std::uint32_t session);
  LateReply publishResponse(Held held, std::uint32_t id, Subscription& subscription, bool data);

  std::size_t publishLimit_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Subscription> subscriptions_;
  std::deque<Held> held_;
  std::deque<LateReply> faults_;  // BadTooManyPublishRequests due at once
  std::uint32_t nextId_ = 501;
  std::int32_t value_ = 100;
  int dataChanges_ = 0;
  int tooManyPublish_ = 0;
};

}  // namespace testsupport

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "bad_server.h"
#include "opcua/encoding/status_code.h"

namespace testsupport {

// One answer of the scripted subscription to a Publish it holds, in the order of the plan.
struct PublishStep {
  enum class Kind {
    Data,          // a data change of value in message sequenceNumber
    KeepAlive,     // no data; sequenceNumber names the next message
    Withheld,      // message sequenceNumber is made and kept for Republish, but never sent
    StatusChange,  // a StatusChangeNotification of status; with BadTimeout the subscription ends
    Foreign,       // a data change of value for a subscription id the client never had
    Silence,       // nothing at all for three times the client's silence limit
    Restart,       // the server forgets its sessions and ends the connection unanswered
  };
  Kind kind = Kind::Data;
  std::uint32_t sequenceNumber = 0;  // 0: the next one
  std::int32_t value = 0;
  std::uint32_t status = 0;
};

struct SubscriptionPlan {
  std::vector<PublishStep> steps;
  // Republish of a withheld message answers BadMessageNotAvailable instead of the message.
  bool republishLost = false;
  // A Publish beyond this many held at once: the oldest is answered BadTooManyPublishRequests,
  // as OPC 10000-4, 5.14.5 has a server do (0: no limit). No step is played before that.
  std::size_t publishLimit = 0;
  // TransferSubscriptions is answered with a ServiceFault of this status (0: transferred).
  std::uint32_t transferFault = 0;
  // The least time between two answers to Publish.
  std::chrono::milliseconds pace{20};
};

// What the scripted subscription saw of the client.
struct SubscriptionLog {
  std::vector<std::uint32_t> services;  // every request's type id, in order
  std::vector<std::pair<std::uint32_t, std::uint32_t>> acknowledged;  // subscription, number
  std::vector<std::uint32_t> republished;                             // numbers asked for
  std::vector<std::uint32_t> created;                                 // subscription ids, in order
  std::vector<std::uint32_t> deleted;      // subscription ids DeleteSubscriptions named
  std::vector<std::uint32_t> transferred;  // ids TransferSubscriptions named
  std::uint32_t requestedLifetimeCount = 0;
  std::uint32_t requestedMaxKeepAliveCount = 0;
  std::uint32_t requestedQueueSize = 0;
  // The most Publish requests held at once before the first BadTooManyPublishRequests and
  // after it, and the data changes sent after it (the client kept on publishing).
  std::size_t mostHeldBeforeFault = 0;
  std::size_t mostHeldAfterFault = 0;
  bool faulted = false;
  int dataAfterFault = 0;
};

// The server side of a subscription on the bad server: CreateSubscription,
// CreateMonitoredItems, Publish (held and answered step by step from its thread), Republish,
// TransferSubscriptions and DeleteSubscriptions, each as a real server answers it, until the
// plan says otherwise. Keeps every data message until it is acknowledged. Once the plan is
// played it sends keep-alives. The grant revises the keep-alive count down to kKeepAliveCount.
class ScriptedSubscription {
 public:
  static constexpr std::uint32_t kKeepAliveCount = 5;
  static constexpr std::uint32_t kForeignId = 4711;

  explicit ScriptedSubscription(SubscriptionPlan plan) : plan_(std::move(plan)) {}

  // The hooks for the server, and the server a Restart step makes forget its sessions.
  Behaviour behaviour();
  void serveOn(BadServer& server) { server_ = &server; }

  SubscriptionLog log() const;
  // The plan is played to its end.
  bool played() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Held {
    RequestFrame frame;
    std::vector<opcua::StatusCode> results;  // of the acknowledgements it carried
  };
  struct Message {
    std::uint32_t sequenceNumber = 0;
    std::int32_t value = 0;
  };

  std::optional<BadReply> request(const Request& request);
  std::optional<BadReply> unasked(const RequestFrame& connection);
  BadReply publish(const Request& request);
  BadReply republish(const Request& request);
  BadReply transfer(const Request& request);
  BadReply answer(Held held, const PublishStep& step);
  BadReply dataMessage(const RequestFrame& frame, std::vector<opcua::StatusCode> results,
                       std::uint32_t subscriptionId, std::uint32_t sequenceNumber,
                       std::int32_t value);
  std::vector<std::uint32_t> available() const;
  // The client's silence limit under the grant.
  Clock::duration silenceLimit() const;

  SubscriptionPlan plan_;
  std::atomic<BadServer*> server_{nullptr};
  mutable std::mutex mutex_;
  SubscriptionLog log_;
  std::size_t next_ = 0;  // the plan's next step
  Clock::time_point lastAnswer_{};
  Clock::time_point silentUntil_{};
  std::deque<Held> held_;
  std::uint32_t subscriptionId_ = 0;  // 0: none stands
  std::uint32_t session_ = 0;         // the session it belongs to
  std::uint32_t nextSubscriptionId_ = 1001;
  double intervalMs_ = 0;
  std::uint32_t clientHandle_ = 0;
  std::uint32_t nextSequence_ = 1;
  std::int32_t lastValue_ = 0;
  bool initialValue_ = false;                        // a transfer asked for the current value
  std::map<std::uint32_t, Message> retransmission_;  // by sequence number
};

}  // namespace testsupport

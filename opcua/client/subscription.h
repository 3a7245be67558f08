#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "opcua/client/client_options.h"
#include "opcua/client/sequence_book.h"
#include "opcua/client/subscription_events.h"
#include "opcua/encoding/node_id.h"
#include "opcua/services/subscription_service.h"

namespace opcua::client {

class Connection;

// One subscription with one monitored item on a node's Value, run on the session of the
// connection the engine hands it at each step (OPC 10000-4, 5.13 and 5.14). It keeps Publish
// requests in flight, acknowledges exactly what arrived, republishes what is missing, notes
// silence, and goes on over a new channel, transfers to a new session or is made afresh, and
// says all of it as SubscriptionEvents. Its storage is kept from answer to answer: a scalar
// data change in steady state allocates nothing.
class Subscription {
 public:
  // Publish requests in flight: normally, at most, and at least.
  static constexpr std::size_t kPublishesInFlight = 2;
  static constexpr std::size_t kMostPublishesInFlight = 3;
  // The longest publishing interval a server may grant: a day.
  static constexpr double kLongestIntervalMs = 86'400'000;
  static constexpr std::uint32_t kMaxKeepAliveCount = 10;
  static constexpr std::uint32_t kLifetimeCount = 3 * kMaxKeepAliveCount;
  static constexpr std::uint32_t kQueueSize = 10;
  static constexpr std::uint32_t kClientHandle = 1;
  // Answers taken in one step at most, so that a flood cannot hold the caller.
  static constexpr std::size_t kMaxAnswersPerStep = 32;

  Subscription(std::string url, std::string nodeText, std::chrono::milliseconds interval,
               const ClientOptions& options);

  const std::string& url() const { return url_; }
  const std::string& nodeText() const { return nodeText_; }

  // Whether the subscription runs on connection's session over its present channel.
  bool runsOn(const Connection& connection) const;
  // Makes the subscription run on connection: created at first, over a new channel of the same
  // session it goes on, on a new session it is transferred or else made afresh. Sends the
  // Publish requests. Throws StackError as a service call does.
  void attach(Connection& connection, const NodeId& node, transport::Clock::time_point deadline);
  // Takes the answers that have arrived on connection (it runs there), keeps the Publish
  // requests in flight, republishes what is missing and notes silence. Throws StackError when
  // the connection fails; what fails within the subscription becomes an event.
  void serve(Connection& connection);
  // The connection was lost: its requests are gone, the time without answers runs on.
  void detach();
  // A step failed with this text and status: an event of Kind::Failed, and a retry not before
  // retryAt.
  void failed(std::uint32_t status, std::string text, transport::Clock::time_point retryAt);
  // DeleteSubscriptions on connection (null: none left), by deadline; never throws.
  void remove(Connection* connection, transport::Clock::time_point deadline) noexcept;

  // Starts a step: the events handed out by the last take go.
  void beginStep();
  // The events since the step began, handed out.
  std::span<const SubscriptionEvent> take();
  // When a step must run without a byte arriving, answersKept saying whether answers to its
  // requests wait in the channel; time_point::max() while nothing is due.
  transport::Clock::time_point dueAt(bool running, bool answersKept) const;
  const std::optional<SubscriptionGrant>& grant() const { return grant_; }
  const SubscriptionCounts& counts() const { return counts_; }
  // The Publish requests in flight, by request id.
  std::span<const std::uint32_t> inFlight() const { return inFlight_; }
  // Not before this may a failed step be tried again.
  transport::Clock::time_point retryAt() const { return retryAt_; }

 private:
  void create(Connection& connection, const NodeId& node, transport::Clock::time_point deadline,
              std::string why);
  void topUp(Connection& connection);
  void handle(Connection& connection, const channel::TakenAnswer& answer);
  void handleMessage(const NotificationMessage& message, transport::Clock::time_point arrivedAt,
                     bool recovered);
  void noteGap(const SequenceBook::Verdict& verdict, transport::Clock::time_point at);
  void republishMissing(Connection& connection);
  void noteAnswer(transport::Clock::time_point at);
  SubscriptionEvent& add(SubscriptionEvent::Kind kind, transport::Clock::time_point at);
  // Recreates after the server dropped the subscription (why says what it said).
  transport::Clock::duration silenceLimit() const;
  std::chrono::milliseconds publishTimeoutHint() const;

  std::string url_;
  std::string nodeText_;
  const ClientOptions& options_;
  services::SubscriptionWish wish_;
  services::SubscriptionCalls calls_;
  DataChangeNotification dataChange_;
  SequenceBook book_;
  std::optional<SubscriptionGrant> grant_;
  SubscriptionCounts counts_;
  std::vector<SubscriptionEvent> events_;
  bool handedOut_ = false;
  bool createdOnce_ = false;
  // Where it runs: the connection's number and the session's token.
  std::uint32_t connectionNumber_ = 0;
  std::optional<NodeId> sessionToken_;
  std::optional<NodeId> node_;
  std::vector<std::uint32_t> inFlight_;
  std::size_t wanted_ = kPublishesInFlight;
  std::size_t base_ = kPublishesInFlight;
  bool mustRecreate_ = false;
  // Publish requests up to this id went out before the subscription was last made: their
  // BadNoSubscription speaks of the one before (ids rise on a channel; 0 after a new one).
  std::uint32_t staleUpTo_ = 0;
  std::string recreateWhy_;
  transport::Clock::time_point retryAt_{};
  std::optional<transport::Clock::time_point> lastAnswerAt_;
  bool outageRunning_ = false;
  // Of the book's numbers given up, those already said as Lost.
  std::uint64_t givenUpSaid_ = 0;
};

}  // namespace opcua::client

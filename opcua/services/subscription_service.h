#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "opcua/messages/subscription_messages.h"
#include "opcua/session/session.h"

// A subscription with one monitored item on the Value attribute (OPC 10000-4, 5.13 and 5.14),
// its requests and responses kept from call to call, so that a Publish in steady state
// allocates nothing once their storage has grown.
namespace opcua::services {

// What a subscription asks the server for.
struct SubscriptionWish {
  double publishingIntervalMs = 100;
  std::uint32_t maxKeepAliveCount = 10;
  // At least three keep-alive counts (OPC 10000-4, 5.13.2.2).
  std::uint32_t lifetimeCount = 30;
  double samplingIntervalMs = 100;
  std::uint32_t queueSize = 10;
  std::uint32_t clientHandle = 1;
};

class SubscriptionCalls {
 public:
  // Room for what a Publish answer lists that varies from answer to answer (the numbers
  // still available, the results of the acknowledgements), so that the first answers
  // with more of them do not grow it in steady state.
  static constexpr std::size_t kListedAtFirst = 32;
  SubscriptionCalls();
  // CreateSubscription; the response holds the server's id and revised figures.
  const CreateSubscriptionResponse& create(session::Session& session, const SubscriptionWish& wish,
                                           transport::Clock::time_point deadline);
  // CreateMonitoredItems for the node's Value, reporting, discarding the oldest; the one
  // result, whatever its status.
  const MonitoredItemCreateResult& monitor(session::Session& session, std::uint32_t subscriptionId,
                                           const NodeId& node, const SubscriptionWish& wish,
                                           transport::Clock::time_point deadline);
  // The acknowledgements the next Publish carries; publish() empties them.
  void acknowledge(std::uint32_t subscriptionId, std::uint32_t sequenceNumber);
  std::span<const SubscriptionAcknowledgement> acknowledgements() const {
    return publishRequest_.subscriptionAcknowledgements;
  }
  // Sends a Publish with the acknowledgements gathered and returns at once.
  channel::SentRequest publish(session::Session& session, std::chrono::milliseconds timeoutHint,
                               transport::Clock::time_point deadline);
  // A Publish answer's body, decoded into the kept response; throws as a service call does.
  const PublishResponse& publishAnswer(std::span<const std::uint8_t> body,
                                       const transport::Trace* trace);
  // Republish of one sequence number; throws with the server's status (BadMessageNotAvailable).
  const NotificationMessage& republish(session::Session& session, std::uint32_t subscriptionId,
                                       std::uint32_t sequenceNumber,
                                       transport::Clock::time_point deadline);
  // TransferSubscriptions of one subscription to this session, initial values sent; the one
  // result, whatever its status.
  const TransferResult& transfer(session::Session& session, std::uint32_t subscriptionId,
                                 transport::Clock::time_point deadline);
  // DeleteSubscriptions of one; its result, whatever its status.
  StatusCode remove(session::Session& session, std::uint32_t subscriptionId,
                    transport::Clock::time_point deadline);

 private:
  CreateSubscriptionRequest createRequest_;
  CreateSubscriptionResponse createResponse_;
  CreateMonitoredItemsRequest monitorRequest_;
  CreateMonitoredItemsResponse monitorResponse_;
  PublishRequest publishRequest_;
  PublishResponse publishResponse_;
  RepublishRequest republishRequest_;
  RepublishResponse republishResponse_;
  TransferSubscriptionsRequest transferRequest_;
  TransferSubscriptionsResponse transferResponse_;
  DeleteSubscriptionsRequest deleteRequest_;
  DeleteSubscriptionsResponse deleteResponse_;
};

// A notification's body decoded into kept storage when it is a DataChangeNotification; false
// for any other. Throws DecodeError for a body that does not decode.
bool decodeDataChange(const ExtensionObject& data, DataChangeNotification& kept);
// The status of a StatusChangeNotification; nullopt for any other notification.
std::optional<StatusCode> statusChangeOf(const ExtensionObject& data);

}  // namespace opcua::services

/*
 * Fills the kept request of a subscription service, sends it and, for most services, returns a
 * reference into the kept response, which the next call of the same method overwrites. create
 * comes first unless a subscription is taken over with transfer, since the other services take a
 * subscription id. Publish is split in two: publish only sends, and publishAnswer decodes a body
 * the caller has received in the meantime. acknowledge fills the list that the next publish
 * carries. The status inside a single result is passed on unjudged.
 */
#include "opcua/services/subscription_service.h"

#include "opcua/services/one_result.h"

namespace opcua::services {

SubscriptionCalls::SubscriptionCalls() {
  publishRequest_.subscriptionAcknowledgements.reserve(kListedAtFirst);
  publishResponse_.availableSequenceNumbers.reserve(kListedAtFirst);
  publishResponse_.results.reserve(kListedAtFirst);
}

const CreateSubscriptionResponse& SubscriptionCalls::create(session::Session& session,
                                                            const SubscriptionWish& wish,
                                                            transport::Clock::time_point deadline) {
  createRequest_.requestedPublishingInterval = wish.publishingIntervalMs;
  createRequest_.requestedLifetimeCount = wish.lifetimeCount;
  createRequest_.requestedMaxKeepAliveCount = wish.maxKeepAliveCount;
  // Zero sets no limit on the notifications in one Publish answer.
  createRequest_.maxNotificationsPerPublish = 0;
  createRequest_.publishingEnabled = true;
  createRequest_.priority = 0;
  session.call(createRequest_, createResponse_, deadline);
  return createResponse_;
}

const MonitoredItemCreateResult& SubscriptionCalls::monitor(session::Session& session,
                                                            std::uint32_t subscriptionId,
                                                            const NodeId& node,
                                                            const SubscriptionWish& wish,
                                                            transport::Clock::time_point deadline) {
  monitorRequest_.subscriptionId = subscriptionId;
  monitorRequest_.timestampsToReturn = TimestampsToReturn::Both;
  // From the second call on, the item of the last call is still there with its storage. The fields
  // assigned below replace the last node's, and a field not assigned here keeps what it held.
  monitorRequest_.itemsToCreate.resize(1);
  MonitoredItemCreateRequest& item = monitorRequest_.itemsToCreate.front();
  item.itemToMonitor.nodeId = node;
  item.itemToMonitor.attributeId = attribute::Value;
  item.monitoringMode = MonitoringMode::Reporting;
  item.requestedParameters.clientHandle = wish.clientHandle;
  item.requestedParameters.samplingInterval = wish.samplingIntervalMs;
  item.requestedParameters.queueSize = wish.queueSize;
  item.requestedParameters.discardOldest = true;
  session.call(monitorRequest_, monitorResponse_, deadline);
  // Must stand before front(), which has no defined result on an empty list; 0 or 2 results end in
  // an exception instead.
  expectOneResult(monitorResponse_.results, "CreateMonitoredItems");
  return monitorResponse_.results.front();
}

void SubscriptionCalls::acknowledge(std::uint32_t subscriptionId, std::uint32_t sequenceNumber) {
  // Duplicates are not looked for: the same pair given twice before a publish is sent twice.
  publishRequest_.subscriptionAcknowledgements.push_back({subscriptionId, sequenceNumber});
}

channel::SentRequest SubscriptionCalls::publish(session::Session& session,
                                                std::chrono::milliseconds timeoutHint,
                                                transport::Clock::time_point deadline) {
  const channel::SentRequest sent = session.send(publishRequest_, timeoutHint, deadline);
  // Emptied only after the send has returned. If send throws, the acknowledgements stay listed and
  // go out with the next publish. clear() keeps the capacity, so gathering the next ones need not
  // allocate.
  publishRequest_.subscriptionAcknowledgements.clear();
  return sent;
}

const PublishResponse& SubscriptionCalls::publishAnswer(std::span<const std::uint8_t> body,
                                                        const transport::Trace* trace) {
  // Decodes over the previous answer: a reference from an earlier publishAnswer shows the new
  // content from here on, so what is still needed must be copied out first.
  channel::decodeResponseInto(body, publishResponse_, trace);
  return publishResponse_;
}

const NotificationMessage& SubscriptionCalls::republish(session::Session& session,
                                                        std::uint32_t subscriptionId,
                                                        std::uint32_t sequenceNumber,
                                                        transport::Clock::time_point deadline) {
  republishRequest_.subscriptionId = subscriptionId;
  republishRequest_.retransmitSequenceNumber = sequenceNumber;
  session.call(republishRequest_, republishResponse_, deadline);
  return republishResponse_.notificationMessage;
}

const TransferResult& SubscriptionCalls::transfer(session::Session& session,
                                                  std::uint32_t subscriptionId,
                                                  transport::Clock::time_point deadline) {
  // Replaces the list with this one id, whatever the last call left in it, and reuses its storage.
  transferRequest_.subscriptionIds.assign(1, subscriptionId);
  transferRequest_.sendInitialValues = true;
  session.call(transferRequest_, transferResponse_, deadline);
  expectOneResult(transferResponse_.results, "TransferSubscriptions");
  return transferResponse_.results.front();
}

StatusCode SubscriptionCalls::remove(session::Session& session, std::uint32_t subscriptionId,
                                     transport::Clock::time_point deadline) {
  deleteRequest_.subscriptionIds.assign(1, subscriptionId);
  session.call(deleteRequest_, deleteResponse_, deadline);
  expectOneResult(deleteResponse_.results, "DeleteSubscriptions");
  return deleteResponse_.results.front();
}

bool decodeDataChange(const ExtensionObject& data, DataChangeNotification& kept) {
  // Encoding and type id must both match before the body is decoded; on false, kept still holds
  // what it held before.
  if (data.encoding != BodyEncoding::ByteString ||
      data.typeId != encodingIdOf<DataChangeNotification>()) {
    return false;
  }
  Cursor c(data.body);
  decode(c, kept);
  return true;
}

std::optional<StatusCode> statusChangeOf(const ExtensionObject& data) {
  const auto change = fromExtensionObject<StatusChangeNotification>(data);
  if (!change) return std::nullopt;
  return change->status;
}

}  // namespace opcua::services

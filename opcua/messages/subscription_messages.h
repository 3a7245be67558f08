/*
 * Declares the bodies for creating subscriptions and monitored items, fetching their
 * notifications, and transferring or deleting subscriptions. A client creates a subscription, adds
 * items under the subscriptionId returned, then keeps sending PublishRequests, whose responses
 * carry a NotificationMessage. Values in it are tied to their items by clientHandle, and received
 * messages are confirmed by sequence number in a later PublishRequest. The list in each
 * TERVALO_STRUCTURE sets the wire order for the generic encode and decode, so reordering it breaks
 * the exchange with the other side.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "opcua/messages/attribute_messages.h"
#include "opcua/messages/enums.h"
#include "opcua/messages/headers.h"

// Subscriptions and monitored items (OPC 10000-4, 5.12 to 5.14; the parameter types of 7.21,
// 7.22 and 7.25).
namespace opcua {

struct CreateSubscriptionRequest {
  RequestHeader requestHeader;
  double requestedPublishingInterval = 0.0;  // milliseconds
  // Both counts are in publishing intervals: at 500 ms, a keep-alive count of 10 means a
  // keep-alive after 5 s without notifications, and a lifetime count of 30 ends the subscription
  // after 15 s without a PublishRequest from the client.
  std::uint32_t requestedLifetimeCount = 0;
  std::uint32_t requestedMaxKeepAliveCount = 0;
  std::uint32_t maxNotificationsPerPublish = 0;  // 0: no limit
  bool publishingEnabled = true;
  std::uint8_t priority = 0;
  TERVALO_STRUCTURE(CreateSubscriptionRequest, 787, requestHeader, requestedPublishingInterval,
                    requestedLifetimeCount, requestedMaxKeepAliveCount, maxNotificationsPerPublish,
                    publishingEnabled, priority);
};

struct CreateSubscriptionResponse {
  ResponseHeader responseHeader;
  std::uint32_t subscriptionId = 0;
  // The server may adjust the values asked for; timers on the client have to follow the revised
  // ones.
  double revisedPublishingInterval = 0.0;
  std::uint32_t revisedLifetimeCount = 0;
  std::uint32_t revisedMaxKeepAliveCount = 0;
  TERVALO_STRUCTURE(CreateSubscriptionResponse, 790, responseHeader, subscriptionId,
                    revisedPublishingInterval, revisedLifetimeCount, revisedMaxKeepAliveCount);
};

struct MonitoringParameters {
  // Chosen by the client and echoed in each MonitoredItemNotification, which carries no node id,
  // so two items sharing a handle could not be told apart.
  std::uint32_t clientHandle = 0;
  double samplingInterval = 0.0;  // milliseconds; -1 asks for the publishing interval
  ExtensionObject filter;         // none: a data change of the value or its status
  // With one slot and discardOldest set, a value sampled twice between two publishes is reported
  // only in its latest state.
  std::uint32_t queueSize = 1;
  bool discardOldest = true;
  TERVALO_STRUCTURE(MonitoringParameters, 742, clientHandle, samplingInterval, filter, queueSize,
                    discardOldest);
};

struct MonitoredItemCreateRequest {
  ReadValueId itemToMonitor;
  MonitoringMode monitoringMode = MonitoringMode::Reporting;
  MonitoringParameters requestedParameters;
  TERVALO_STRUCTURE(MonitoredItemCreateRequest, 745, itemToMonitor, monitoringMode,
                    requestedParameters);
};

// Answers the entry at the same index of itemsToCreate; statusCode has to be checked first, since
// one item can fail while others succeed.
struct MonitoredItemCreateResult {
  StatusCode statusCode;
  std::uint32_t monitoredItemId = 0;
  double revisedSamplingInterval = 0.0;
  std::uint32_t revisedQueueSize = 0;
  ExtensionObject filterResult;
  TERVALO_STRUCTURE(MonitoredItemCreateResult, 748, statusCode, monitoredItemId,
                    revisedSamplingInterval, revisedQueueSize, filterResult);
};

struct CreateMonitoredItemsRequest {
  RequestHeader requestHeader;
  std::uint32_t subscriptionId = 0;
  TimestampsToReturn timestampsToReturn = TimestampsToReturn::Both;
  std::vector<MonitoredItemCreateRequest> itemsToCreate;
  TERVALO_STRUCTURE(CreateMonitoredItemsRequest, 751, requestHeader, subscriptionId,
                    timestampsToReturn, itemsToCreate);
};

struct CreateMonitoredItemsResponse {
  ResponseHeader responseHeader;
  std::vector<MonitoredItemCreateResult> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
  TERVALO_STRUCTURE(CreateMonitoredItemsResponse, 754, responseHeader, results, diagnosticInfos);
};

// The notifications a NotificationMessage carries, each in an ExtensionObject.
struct MonitoredItemNotification {
  std::uint32_t clientHandle = 0;
  DataValue value;
  TERVALO_STRUCTURE(MonitoredItemNotification, 808, clientHandle, value);
};

struct DataChangeNotification {
  std::vector<MonitoredItemNotification> monitoredItems;
  std::vector<DiagnosticInfo> diagnosticInfos;
  TERVALO_STRUCTURE(DataChangeNotification, 811, monitoredItems, diagnosticInfos);
};

// The subscription's state changed; BadTimeout says its lifetime ran out (OPC 10000-4, 7.25.4).
struct StatusChangeNotification {
  StatusCode status;
  DiagnosticInfo diagnosticInfo;
  TERVALO_STRUCTURE(StatusChangeNotification, 820, status, diagnosticInfo);
};

// A keep-alive carries no notification data and the sequence number of the next
// NotificationMessage (OPC 10000-4, 5.14.1.1).
struct NotificationMessage {
  std::uint32_t sequenceNumber = 0;
  DateTime publishTime;
  // Entries differ in type: fromExtensionObject<DataChangeNotification> yields a value only for
  // type id 811 and nullopt for a StatusChangeNotification with 820, so a reader tries the types
  // in turn.
  std::vector<ExtensionObject> notificationData;
  TERVALO_STRUCTURE(NotificationMessage, 805, sequenceNumber, publishTime, notificationData);
};

// Lets the server drop the message it keeps for retransmission; both numbers are needed because
// sequence numbers run per subscription.
struct SubscriptionAcknowledgement {
  std::uint32_t subscriptionId = 0;
  std::uint32_t sequenceNumber = 0;
  TERVALO_STRUCTURE(SubscriptionAcknowledgement, 823, subscriptionId, sequenceNumber);
};

// Names no subscription to publish for: the server picks one with something to report and says
// which in the response's subscriptionId.
struct PublishRequest {
  RequestHeader requestHeader;
  std::vector<SubscriptionAcknowledgement> subscriptionAcknowledgements;
  TERVALO_STRUCTURE(PublishRequest, 826, requestHeader, subscriptionAcknowledgements);
};

struct PublishResponse {
  ResponseHeader responseHeader;
  std::uint32_t subscriptionId = 0;
  // Messages the server still holds for a RepublishRequest.
  std::vector<std::uint32_t> availableSequenceNumbers;
  bool moreNotifications = false;
  NotificationMessage notificationMessage;
  std::vector<StatusCode> results;  // one per acknowledgement sent
  std::vector<DiagnosticInfo> diagnosticInfos;
  TERVALO_STRUCTURE(PublishResponse, 829, responseHeader, subscriptionId, availableSequenceNumbers,
                    moreNotifications, notificationMessage, results, diagnosticInfos);
};

struct RepublishRequest {
  RequestHeader requestHeader;
  std::uint32_t subscriptionId = 0;
  std::uint32_t retransmitSequenceNumber = 0;
  TERVALO_STRUCTURE(RepublishRequest, 832, requestHeader, subscriptionId, retransmitSequenceNumber);
};

struct RepublishResponse {
  ResponseHeader responseHeader;
  NotificationMessage notificationMessage;
  TERVALO_STRUCTURE(RepublishResponse, 835, responseHeader, notificationMessage);
};

struct TransferResult {
  StatusCode statusCode;
  std::vector<std::uint32_t> availableSequenceNumbers;
  TERVALO_STRUCTURE(TransferResult, 838, statusCode, availableSequenceNumbers);
};

struct TransferSubscriptionsRequest {
  RequestHeader requestHeader;
  std::vector<std::uint32_t> subscriptionIds;
  // True asks for the current values of the monitored items after the transfer; false sends only
  // changes.
  bool sendInitialValues = false;
  TERVALO_STRUCTURE(TransferSubscriptionsRequest, 841, requestHeader, subscriptionIds,
                    sendInitialValues);
};

struct TransferSubscriptionsResponse {
  ResponseHeader responseHeader;
  // One per entry of subscriptionIds, in the same order; its sequence numbers show what the new
  // session can still fetch by Republish.
  std::vector<TransferResult> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
  TERVALO_STRUCTURE(TransferSubscriptionsResponse, 844, responseHeader, results, diagnosticInfos);
};

struct DeleteSubscriptionsRequest {
  RequestHeader requestHeader;
  std::vector<std::uint32_t> subscriptionIds;
  TERVALO_STRUCTURE(DeleteSubscriptionsRequest, 847, requestHeader, subscriptionIds);
};

struct DeleteSubscriptionsResponse {
  ResponseHeader responseHeader;
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
  TERVALO_STRUCTURE(DeleteSubscriptionsResponse, 850, responseHeader, results, diagnosticInfos);
};

}  // namespace opcua

/*
 * Answers the subscription services from memory, with one mutex over all the state. answer()
 * replies at once, except to a Publish that passes its checks: publish() queues that in held_ and
 * marks the reply as held. late() is the other half and hands back at most one answer per call,
 * first a queued fault, then a notification that publishResponse() builds for a subscription whose
 * interval has passed. The values come from one counter shared by the subscriptions, and each
 * stays in its subscription's retransmission map, where Republish finds it, until it is
 * acknowledged or the subscription is deleted.
 */
#include "strict_subscriptions.h"

#include <algorithm>

#include "peer_messages.h"

namespace testsupport {
namespace {

using namespace opcua;

// The number wraps past 0, which OPC UA does not use for notification messages: after(0xFFFFFFFF)
// is 1, after(1) is 2.
std::uint32_t after(std::uint32_t number) { return number == 0xFFFFFFFFu ? 1 : number + 1; }

}  // namespace

int StrictSubscriptions::dataChanges() const {
  std::lock_guard lock(mutex_);
  return dataChanges_;
}

int StrictSubscriptions::tooManyPublish() const {
  std::lock_guard lock(mutex_);
  return tooManyPublish_;
}

void StrictSubscriptions::sessionClosed(std::uint32_t session, bool deleteSubscriptions) {
  std::lock_guard lock(mutex_);
  // Held requests of the session are dropped without an answer. Subscriptions that survive keep
  // the closed session's number, so late() finds no request for them until TransferSubscriptions
  // gives them a new session.
  std::erase_if(held_, [&](const Held& h) { return h.session == session; });
  if (deleteSubscriptions) {
    std::erase_if(subscriptions_,
                  [&](const auto& entry) { return entry.second.session == session; });
  }
}

std::optional<PeerReply> StrictSubscriptions::answer(const SeenRequest& r, std::uint32_t session) {
  // Sorting by type comes before the session check, so that a request of another service gets
  // nullopt even with session 0 and the caller can handle it itself.
  switch (r.typeId) {
    case CreateSubscriptionRequest::kEncodingId:
    case CreateMonitoredItemsRequest::kEncodingId:
    case PublishRequest::kEncodingId:
    case RepublishRequest::kEncodingId:
    case TransferSubscriptionsRequest::kEncodingId:
    case DeleteSubscriptionsRequest::kEncodingId:
      break;
    default:
      return std::nullopt;
  }
  if (session == 0) return fault(r, status::BadSessionIdInvalid);
  // publish() relies on this lock and must not take it again, since std::mutex is not recursive.
  std::lock_guard lock(mutex_);
  switch (r.typeId) {
    case CreateSubscriptionRequest::kEncodingId: {
      const auto request = decoded<CreateSubscriptionRequest>(r);
      CreateSubscriptionResponse response;
      response.subscriptionId = nextId_++;
      // The client's wishes are revised into range: an interval of 5 ms becomes 20, a keep-alive
      // count of 0 becomes 1 and one of 50 becomes 20. The lifetime is at least three keep-alive
      // counts, so 10 asked with a keep-alive count of 20 becomes 60.
      response.revisedPublishingInterval = std::max(request.requestedPublishingInterval, 20.0);
      response.revisedMaxKeepAliveCount = std::clamp(request.requestedMaxKeepAliveCount, 1u, 20u);
      response.revisedLifetimeCount =
          std::max(request.requestedLifetimeCount, 3 * response.revisedMaxKeepAliveCount);
      Subscription& s = subscriptions_[response.subscriptionId];
      s.session = session;
      s.intervalMs = response.revisedPublishingInterval;
      s.keepAliveCount = response.revisedMaxKeepAliveCount;
      // The first interval runs from creation; the default time point would make the subscription
      // due at once.
      s.lastSent = Clock::now();
      return encoded(response, r);
    }
    case CreateMonitoredItemsRequest::kEncodingId: {
      const auto request = decoded<CreateMonitoredItemsRequest>(r);
      const auto found = subscriptions_.find(request.subscriptionId);
      if (found == subscriptions_.end() || found->second.session != session) {
        return fault(r, status::BadSubscriptionIdInvalid);
      }
      CreateMonitoredItemsResponse response;
      for (const auto& item : request.itemsToCreate) {
        // A subscription has one client handle, so the last item created sets the one its data
        // changes carry.
        found->second.clientHandle = item.requestedParameters.clientHandle;
        found->second.monitored = true;
        MonitoredItemCreateResult result;
        result.statusCode = StatusCode{};
        result.monitoredItemId = 1;
        // Sampling is never faster than publishing: with an interval of 100 ms, a request for 20
        // or for -1 both give 100.
        result.revisedSamplingInterval =
            std::max(item.requestedParameters.samplingInterval, found->second.intervalMs);
        result.revisedQueueSize = std::clamp(item.requestedParameters.queueSize, 1u, 100u);
        response.results.push_back(result);
      }
      return encoded(response, r);
    }
    case PublishRequest::kEncodingId:
      return publish(r, session);
    case RepublishRequest::kEncodingId: {
      const auto request = decoded<RepublishRequest>(r);
      const auto found = subscriptions_.find(request.subscriptionId);
      if (found == subscriptions_.end() || found->second.session != session) {
        return fault(r, status::BadSubscriptionIdInvalid);
      }
      // Looking the message up leaves it in the queue, so it can be republished again until it is
      // acknowledged. Only number and value are stored; the rest of the message is built anew,
      // with the current time.
      const auto message = found->second.retransmission.find(request.retransmitSequenceNumber);
      if (message == found->second.retransmission.end()) {
        return fault(r, status::BadMessageNotAvailable);
      }
      RepublishResponse response;
      response.notificationMessage.sequenceNumber = message->first;
      response.notificationMessage.publishTime = dateTimeNow();
      DataChangeNotification change;
      change.monitoredItems.push_back(
          {found->second.clientHandle,
           {Variant::scalar(message->second), StatusCode{}, dateTimeNow(), {}, {}, {}}});
      response.notificationMessage.notificationData.push_back(toExtensionObject(change));
      return encoded(response, r);
    }
    case TransferSubscriptionsRequest::kEncodingId: {
      const auto request = decoded<TransferSubscriptionsRequest>(r);
      TransferSubscriptionsResponse response;
      // Each id gets its own result in request order, so an unknown one does not stop the others
      // from moving.
      for (const std::uint32_t id : request.subscriptionIds) {
        TransferResult result;
        const auto found = subscriptions_.find(id);
        if (found == subscriptions_.end()) {
          result.statusCode = StatusCode{status::BadSubscriptionIdInvalid};
        } else {
          found->second.session = session;
          // Tells the new session which messages were never acknowledged, in ascending order, so
          // that it can ask for them by Republish.
          for (const auto& [number, value] : found->second.retransmission) {
            result.availableSequenceNumbers.push_back(number);
          }
        }
        response.results.push_back(result);
      }
      return encoded(response, r);
    }
    // Only DeleteSubscriptions arrives here, because the first switch let just six types through
    // and five have their own case.
    default: {
      const auto request = decoded<DeleteSubscriptionsRequest>(r);
      DeleteSubscriptionsResponse response;
      for (const std::uint32_t id : request.subscriptionIds) {
        const auto found = subscriptions_.find(id);
        // A subscription of another session is answered just like an unknown id and stays in
        // place.
        const bool ours = found != subscriptions_.end() && found->second.session == session;
        if (ours) subscriptions_.erase(found);
        response.results.push_back(StatusCode{ours ? 0 : status::BadSubscriptionIdInvalid});
      }
      // With its last subscription gone, the session's queued Publish requests come back
      // BadNoSubscription (OPC 10000-4, 5.14.8).
      if (std::ranges::none_of(
              subscriptions_, [&](const auto& entry) { return entry.second.session == session; })) {
        // The faults are made before the entries are erased, as they need each entry's request id
        // and handle. late() sends them one by one.
        for (const Held& h : held_) {
          if (h.session == session) {
            faults_.push_back({h.requestId, faultFor(h.requestHandle, status::BadNoSubscription)});
          }
        }
        std::erase_if(held_, [&](const Held& h) { return h.session == session; });
      }
      return encoded(response, r);
    }
  }
}

PeerReply StrictSubscriptions::publish(const SeenRequest& r, std::uint32_t session) {
  const auto request = decoded<PublishRequest>(r);
  Held held{r.connection, r.requestId, request.requestHeader.requestHandle, session, {}};
  // Acknowledgements are applied before the request can be refused below, so they count even when
  // the answer is a fault. Their results wait in the held entry and go out with the response that
  // finally uses it.
  for (const auto& ack : request.subscriptionAcknowledgements) {
    const auto found = subscriptions_.find(ack.subscriptionId);
    if (found == subscriptions_.end() || found->second.session != session) {
      held.results.push_back(StatusCode{status::BadSubscriptionIdInvalid});
      continue;
    }
    // erase() returns how many entries went, 0 or 1: acknowledging number 7 twice gives a good
    // result first, then BadSequenceNumberUnknown.
    const bool kept = found->second.retransmission.erase(ack.sequenceNumber) != 0;
    held.results.push_back(StatusCode{kept ? 0 : status::BadSequenceNumberUnknown});
  }
  const bool any = std::ranges::any_of(
      subscriptions_, [&](const auto& entry) { return entry.second.session == session; });
  if (!any) return fault(r, status::BadNoSubscription);
  const auto ofSession = std::ranges::count_if(
      held_, [&](const Held& h) { return h.session == session && h.connection == r.connection; });
  // The new request is not yet in the queue. With a limit of 2 and two held, the third pushes out
  // the oldest and the count stays at 2.
  if (publishLimit_ != 0 && static_cast<std::size_t>(ofSession) >= publishLimit_) {
    // The oldest of the session goes (OPC 10000-4, 5.14.5).
    const auto oldest = std::ranges::find_if(
        held_, [&](const Held& h) { return h.session == session && h.connection == r.connection; });
    // The fault goes through the queue because this call's own reply belongs to the new request.
    // It is built before the erase, which invalidates the iterator.
    faults_.push_back(
        {oldest->requestId, faultFor(oldest->requestHandle, status::BadTooManyPublishRequests)});
    held_.erase(oldest);
    ++tooManyPublish_;
  }
  held_.push_back(std::move(held));
  PeerReply later;
  later.hold = true;
  return later;
}

// Called with the mutex held. A keep-alive carries the next sequence number without using it up:
// after data change 4 it says 5, and the next data change is 5 as well.
LateReply StrictSubscriptions::publishResponse(Held held, std::uint32_t id,
                                               Subscription& subscription, bool data) {
  PublishResponse response;
  response.subscriptionId = id;
  response.results = std::move(held.results);
  NotificationMessage& message = response.notificationMessage;
  message.publishTime = dateTimeNow();
  message.sequenceNumber = subscription.nextSequence;
  if (data) {
    const std::int32_t value = value_++;
    DataChangeNotification change;
    change.monitoredItems.push_back(
        {subscription.clientHandle,
         {Variant::scalar(value), StatusCode{}, dateTimeNow(), {}, {}, {}}});
    message.notificationData.push_back(toExtensionObject(change));
    // Stored before the available numbers are listed below, so that the list includes the message
    // being sent.
    subscription.retransmission[subscription.nextSequence] = value;
    subscription.nextSequence = after(subscription.nextSequence);
    ++dataChanges_;
  }
  for (const auto& [number, value] : subscription.retransmission) {
    response.availableSequenceNumbers.push_back(number);
  }
  return {held.requestId, encodedFor(response, held.requestHandle)};
}

std::optional<LateReply> StrictSubscriptions::late(int connection) {
  std::lock_guard lock(mutex_);
  // Requests that came over another connection can no longer be answered on this one, so they are
  // forgotten.
  std::erase_if(held_, [&](const Held& h) { return h.connection != connection; });
  // Faults are due at once and go ahead of notifications, whatever the intervals say.
  if (!faults_.empty()) {
    LateReply out = std::move(faults_.front());
    faults_.pop_front();
    return out;
  }
  const Clock::time_point now = Clock::now();
  for (auto& [id, subscription] : subscriptions_) {
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(subscription.intervalMs));
    if (now < subscription.lastSent + interval) continue;
    const auto request = std::ranges::find_if(
        held_, [&](const Held& h) { return h.session == subscription.session; });
    // Without a held request lastSent stays as it is, so the subscription remains due and is
    // served once a Publish comes. Such a wait does not count as a quiet cycle.
    if (request == held_.end()) continue;
    subscription.lastSent = now;
    // Only a subscription without a monitored item counts quiet cycles. With a keep-alive count of
    // 3, two due cycles pass silently and the third is answered; lastSent moves each time, which
    // keeps them an interval apart.
    const bool keepAlive =
        !subscription.monitored &&
        ++subscription.quietCycles >= static_cast<int>(subscription.keepAliveCount);
    if (!subscription.monitored && !keepAlive) continue;
    subscription.quietCycles = 0;
    Held held = std::move(*request);
    held_.erase(request);
    // Returning from inside the loop leaves other due subscriptions for the next call. This one is
    // no longer due then, so a lower id does not starve a higher one.
    return publishResponse(std::move(held), id, subscription, subscription.monitored);
  }
  return std::nullopt;
}

}  // namespace testsupport

/*
 * Plays the server end of one OPC UA subscription for client tests, following a plan of steps that
 * may misbehave on purpose. Requests enter through request(), which answers them at once, except
 * that a Publish is normally queued in held_. unasked(), polled by the server for a connection,
 * later pairs the oldest queued Publish with the next plan step, and with keep-alives once the
 * steps run out. Both hooks take mutex_ and share the subscription id, its session, the next
 * sequence number and the retransmission store. The private helpers rely on that lock being held
 * and must not call log() or played(), which take it again.
 */
#include "scripted_subscription.h"

#include <algorithm>

#include "opcua/encoding/cursor.h"
#include "opcua/messages/messages.h"

namespace testsupport {
namespace {

using namespace opcua;

BadReply fault(const RequestFrame& frame, std::uint32_t status) {
  return BadReply{{serviceFault(frame, status)}};
}

template <class Response>
BadReply answered(const Response& response, const RequestFrame& frame) {
  return BadReply{{msgChunk(frame, responseBody(response, frame))}};
}

// Sequence numbers wrap from UInt32 max to 1; 0 is never one (OPC 10000-4, 5.14.1.1).
std::uint32_t after(std::uint32_t number) { return number == 0xFFFFFFFFu ? 1 : number + 1; }

}  // namespace

// Both hooks capture this, so the object must outlive the returned Behaviour and every copy of it.
Behaviour ScriptedSubscription::behaviour() {
  Behaviour b;
  b.intercept = [this](const Request& r) { return request(r); };
  b.unasked = [this](const RequestFrame& connection) { return unasked(connection); };
  return b;
}

// Returns a copy made under the lock, so a test can read it while the hooks go on writing.
SubscriptionLog ScriptedSubscription::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// True as soon as the last step has been taken up, which is when its answer is built, not when the
// client has received it. An empty plan counts as played from the start.
bool ScriptedSubscription::played() const {
  std::lock_guard lock(mutex_);
  return next_ >= plan_.steps.size();
}

// One interval more than the granted keep-alive count: at 100 ms the limit is 100 * (5 + 1) = 600
// ms.
ScriptedSubscription::Clock::duration ScriptedSubscription::silenceLimit() const {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(intervalMs_ * (kKeepAliveCount + 1)));
}

// The map yields the numbers in ascending order, so after a wrap 1 is listed before 4294967295.
std::vector<std::uint32_t> ScriptedSubscription::available() const {
  std::vector<std::uint32_t> out;
  for (const auto& [number, message] : retransmission_) out.push_back(number);
  return out;
}

std::optional<BadReply> ScriptedSubscription::request(const Request& r) {
  std::lock_guard lock(mutex_);
  // Logged before any check, so refused requests and services not handled here show up too.
  log_.services.push_back(r.typeId);
  const bool subscriptionService = r.typeId == CreateSubscriptionRequest::kEncodingId ||
                                   r.typeId == CreateMonitoredItemsRequest::kEncodingId ||
                                   r.typeId == PublishRequest::kEncodingId ||
                                   r.typeId == RepublishRequest::kEncodingId ||
                                   r.typeId == TransferSubscriptionsRequest::kEncodingId ||
                                   r.typeId == DeleteSubscriptionsRequest::kEncodingId;
  // An empty optional means no reply from here; it differs from the empty BadReply that publish()
  // returns for a request it has queued.
  if (!subscriptionService) return std::nullopt;
  if (!r.sessionOpen) return fault(r.frame, status::BadSessionIdInvalid);
  switch (r.typeId) {
    case CreateSubscriptionRequest::kEncodingId: {
      const auto create = decodedRequest<CreateSubscriptionRequest>(r);
      log_.requestedLifetimeCount = create.requestedLifetimeCount;
      log_.requestedMaxKeepAliveCount = create.requestedMaxKeepAliveCount;
      // Only one subscription stands at a time: a new one takes the place of the last, restarts
      // numbering at 1 and drops the unacknowledged messages. Ids are not reused, the first being
      // 1001, so requests that name an old id are refused. Publish requests already held stay
      // queued and serve the new subscription.
      subscriptionId_ = nextSubscriptionId_++;
      session_ = r.session;
      intervalMs_ = create.requestedPublishingInterval;
      nextSequence_ = 1;
      retransmission_.clear();
      log_.created.push_back(subscriptionId_);
      CreateSubscriptionResponse response;
      response.subscriptionId = subscriptionId_;
      response.revisedPublishingInterval = intervalMs_;
      // The lifetime is kept at three keep-alive counts or more. A client asking for keep-alive 10
      // and lifetime 12 gets 5 and max(12, 3 * 5) = 15.
      response.revisedMaxKeepAliveCount =
          std::min(create.requestedMaxKeepAliveCount, kKeepAliveCount);
      response.revisedLifetimeCount =
          std::max(create.requestedLifetimeCount, 3 * response.revisedMaxKeepAliveCount);
      return answered(response, r.frame);
    }
    case CreateMonitoredItemsRequest::kEncodingId: {
      const auto create = decodedRequest<CreateMonitoredItemsRequest>(r);
      if (create.subscriptionId != subscriptionId_ || session_ != r.session) {
        return fault(r.frame, status::BadSubscriptionIdInvalid);
      }
      CreateMonitoredItemsResponse response;
      for (const auto& item : create.itemsToCreate) {
        // Data changes carry a single handle, so with several items the last one's handle is used.
        clientHandle_ = item.requestedParameters.clientHandle;
        log_.requestedQueueSize = item.requestedParameters.queueSize;
        MonitoredItemCreateResult result;
        result.statusCode = StatusCode{};
        result.monitoredItemId = 1;
        // A negative sampling interval asks for the publishing interval.
        result.revisedSamplingInterval = item.requestedParameters.samplingInterval < 0
                                             ? intervalMs_
                                             : item.requestedParameters.samplingInterval;
        result.revisedQueueSize = item.requestedParameters.queueSize;
        response.results.push_back(result);
      }
      return answered(response, r.frame);
    }
    case PublishRequest::kEncodingId:
      return publish(r);
    case RepublishRequest::kEncodingId:
      return republish(r);
    case TransferSubscriptionsRequest::kEncodingId:
      return transfer(r);
    // Only DeleteSubscriptions can get here, as the check before the switch lets just these six
    // services through.
    default: {
      const auto remove = decodedRequest<DeleteSubscriptionsRequest>(r);
      DeleteSubscriptionsResponse response;
      for (const std::uint32_t id : remove.subscriptionIds) {
        log_.deleted.push_back(id);
        const bool ours = id == subscriptionId_ && session_ == r.session;
        response.results.push_back(StatusCode{ours ? 0 : status::BadSubscriptionIdInvalid});
        // Clearing the id inside the loop makes a second mention of it in the same request fail
        // with BadSubscriptionIdInvalid. It also stops unasked() from answering until another
        // subscription is created.
        if (ours) subscriptionId_ = 0;
      }
      return answered(response, r.frame);
    }
  }
}

// Acknowledgements take effect on arrival, but their results wait with the request and go out in
// whatever PublishResponse later answers it.
BadReply ScriptedSubscription::publish(const Request& r) {
  const auto publish = decodedRequest<PublishRequest>(r);
  std::vector<StatusCode> results;
  for (const auto& ack : publish.subscriptionAcknowledgements) {
    log_.acknowledged.emplace_back(ack.subscriptionId, ack.sequenceNumber);
    const bool known =
        ack.subscriptionId == subscriptionId_ && retransmission_.erase(ack.sequenceNumber) != 0;
    results.push_back(StatusCode{known ? 0 : status::BadSequenceNumberUnknown});
  }
  held_.push_back({r.frame, std::move(results)});
  // The peak is taken before the limit is applied and before faulted is set. With a limit of 2,
  // the third Publish records 3 in mostHeldBeforeFault and then triggers the fault.
  std::size_t& most = log_.faulted ? log_.mostHeldAfterFault : log_.mostHeldBeforeFault;
  most = std::max(most, held_.size());
  if (plan_.publishLimit == 0 || held_.size() <= plan_.publishLimit) return BadReply{};
  // The oldest goes, answered now on this connection's next sequence number.
  RequestFrame oldest = held_.front().frame;
  held_.pop_front();
  oldest.nextSequenceNumber = r.frame.nextSequenceNumber;
  log_.faulted = true;
  return fault(oldest, status::BadTooManyPublishRequests);
}

BadReply ScriptedSubscription::republish(const Request& r) {
  const auto request = decodedRequest<RepublishRequest>(r);
  log_.republished.push_back(request.retransmitSequenceNumber);
  if (request.subscriptionId != subscriptionId_) {
    return fault(r.frame, status::BadSubscriptionIdInvalid);
  }
  const auto found = retransmission_.find(request.retransmitSequenceNumber);
  if (found == retransmission_.end() || plan_.republishLost) {
    // A message reported lost is really dropped: available() stops listing it, and a later
    // acknowledgement gets BadSequenceNumberUnknown.
    if (found != retransmission_.end()) retransmission_.erase(found);
    return fault(r.frame, status::BadMessageNotAvailable);
  }
  RepublishResponse response;
  // The message goes out under its old number and value but with fresh timestamps. It stays stored
  // until acknowledged, so it can be asked for again.
  response.notificationMessage.sequenceNumber = found->first;
  response.notificationMessage.publishTime = dateTimeNow();
  DataChangeNotification change;
  MonitoredItemNotification item;
  item.clientHandle = clientHandle_;
  item.value.value = Variant::scalar(found->second.value);
  item.value.sourceTimestamp = dateTimeNow();
  change.monitoredItems.push_back(item);
  response.notificationMessage.notificationData.push_back(toExtensionObject(change));
  return answered(response, r.frame);
}

BadReply ScriptedSubscription::transfer(const Request& r) {
  const auto request = decodedRequest<TransferSubscriptionsRequest>(r);
  log_.transferred.insert(log_.transferred.end(), request.subscriptionIds.begin(),
                          request.subscriptionIds.end());
  // This refuses the request as a whole, whereas an unknown id below fails only its own entry in
  // the results.
  if (plan_.transferFault != 0) return fault(r.frame, plan_.transferFault);
  TransferSubscriptionsResponse response;
  for (const std::uint32_t id : request.subscriptionIds) {
    TransferResult result;
    if (id == subscriptionId_) {
      result.availableSequenceNumbers = available();
      // Moving to the new session is what lets unasked() resume after a Restart step, which set
      // session_ to 0.
      session_ = r.session;
      initialValue_ = request.sendInitialValues;
    } else {
      result.statusCode = StatusCode{status::BadSubscriptionIdInvalid};
    }
    response.results.push_back(result);
  }
  return answered(response, r.frame);
}

BadReply ScriptedSubscription::dataMessage(const RequestFrame& frame,
                                           std::vector<StatusCode> results,
                                           std::uint32_t subscriptionId,
                                           std::uint32_t sequenceNumber, std::int32_t value) {
  PublishResponse response;
  response.subscriptionId = subscriptionId;
  response.results = std::move(results);
  NotificationMessage& message = response.notificationMessage;
  message.sequenceNumber = sequenceNumber;
  message.publishTime = dateTimeNow();
  DataChangeNotification change;
  MonitoredItemNotification item;
  item.clientHandle = clientHandle_;
  item.value.value = Variant::scalar(value);
  item.value.status = StatusCode{};
  item.value.sourceTimestamp = dateTimeNow();
  change.monitoredItems.push_back(item);
  message.notificationData.push_back(toExtensionObject(change));
  // A foreign message leaves our state alone. If it borrowed nextSequence_, say 4, our next data
  // change still goes out as 4.
  if (subscriptionId == subscriptionId_) {
    // Stored before available() is called, so the list includes the message being sent.
    retransmission_[sequenceNumber] = {sequenceNumber, value};
    // Numbering follows the number actually sent: a step that jumps to 7 makes the next default 8.
    nextSequence_ = after(sequenceNumber);
    lastValue_ = value;
    if (log_.faulted) ++log_.dataAfterFault;
    response.availableSequenceNumbers = available();
  } else {
    response.availableSequenceNumbers = {sequenceNumber};
  }
  return answered(response, frame);
}

BadReply ScriptedSubscription::answer(Held held, const PublishStep& step) {
  const std::uint32_t number = step.sequenceNumber != 0 ? step.sequenceNumber : nextSequence_;
  switch (step.kind) {
    case PublishStep::Kind::Data:
      return dataMessage(held.frame, std::move(held.results), subscriptionId_, number, step.value);
    case PublishStep::Kind::Foreign:
      return dataMessage(held.frame, std::move(held.results), kForeignId, number, step.value);
    case PublishStep::Kind::StatusChange: {
      PublishResponse response;
      response.subscriptionId = subscriptionId_;
      response.results = std::move(held.results);
      response.notificationMessage.sequenceNumber = number;
      response.notificationMessage.publishTime = dateTimeNow();
      StatusChangeNotification change;
      change.status = StatusCode{step.status};
      response.notificationMessage.notificationData.push_back(toExtensionObject(change));
      // Unlike a keep-alive, a status change uses up its number.
      nextSequence_ = after(number);
      if (step.status == status::BadTimeout) {
        // Its lifetime ran out: the subscription is gone on the server.
        subscriptionId_ = 0;
        retransmission_.clear();
      }
      return answered(response, held.frame);
    }
    // Reached by KeepAlive alone, since unasked() deals with Withheld, Silence and Restart itself.
    // The number announces the next message without consuming it, so a keep-alive with 4 is
    // followed by data with 4.
    default: {
      PublishResponse response;
      response.subscriptionId = subscriptionId_;
      response.results = std::move(held.results);
      response.availableSequenceNumbers = available();
      response.notificationMessage.sequenceNumber = number;
      response.notificationMessage.publishTime = dateTimeNow();
      return answered(response, held.frame);
    }
  }
}

std::optional<BadReply> ScriptedSubscription::unasked(const RequestFrame& connection) {
  std::lock_guard lock(mutex_);
  // A held request can only be answered on the connection it came in on, so those of other
  // connections are dropped before one is picked.
  std::erase_if(held_, [&](const Held& h) { return h.frame.connection != connection.connection; });
  const Clock::time_point now = Clock::now();
  // A subscription that does not stand holds its Publish requests until one does; one with a
  // Publish limit holds them until the client went past it once, so that every change of the
  // plan comes after the fault, however the client's requests and the answers interleave.
  if (held_.empty() || subscriptionId_ == 0 || session_ == 0 || now < silentUntil_ ||
      now < lastAnswer_ + plan_.pace || (plan_.publishLimit != 0 && !log_.faulted)) {
    return std::nullopt;
  }
  // Needs a non-empty queue, which the check above ensures. The number stored with the frame dates
  // from its arrival and may have been used since, so the connection's current one replaces it.
  // Setting lastAnswer_ here restarts both the pace and the keep-alive wait.
  const auto take = [&] {
    Held h = std::move(held_.front());
    held_.pop_front();
    h.frame.nextSequenceNumber = connection.nextSequenceNumber;
    lastAnswer_ = now;
    return h;
  };
  // Sent ahead of the plan and without advancing it, but as a real message: it takes the next
  // sequence number and is kept for Republish.
  if (initialValue_) {
    // The transfer asked for the current value.
    initialValue_ = false;
    Held h = take();
    return dataMessage(h.frame, std::move(h.results), subscriptionId_, nextSequence_, lastValue_);
  }
  while (next_ < plan_.steps.size()) {
    const PublishStep& step = plan_.steps[next_];
    // Consumes no Publish; the loop goes straight on to the next step. Withholding 5 makes the
    // following default number 6, so the client sees a gap it can fill through Republish.
    if (step.kind == PublishStep::Kind::Withheld) {
      retransmission_[step.sequenceNumber] = {step.sequenceNumber, step.value};
      nextSequence_ = after(step.sequenceNumber);
      ++next_;
      continue;
    }
    if (step.kind == PublishStep::Kind::Silence) {
      // The step is met twice. The first time it sets the deadline, at 100 ms 3 * 600 = 1800 ms
      // ahead, and stays current while the check above holds everything back. Once that has
      // passed, the deadline is cleared, so a later Silence step starts afresh, and the plan moves
      // on.
      if (silentUntil_ == Clock::time_point{}) {
        silentUntil_ = now + 3 * silenceLimit();
        return std::nullopt;
      }
      silentUntil_ = {};
      ++next_;
      continue;
    }
    if (step.kind == PublishStep::Kind::Restart) {
      ++next_;
      held_.clear();
      // The subscription and its stored messages survive, so the client can transfer it to a new
      // session. Until a transfer or a new subscription sets session_, nothing more is played.
      session_ = 0;
      // Called with mutex_ held, so forgetSessions() must not lead back into these hooks. Without
      // a prior serveOn() only the connection is closed.
      if (BadServer* server = server_) server->forgetSessions();
      return BadReply{{}, AfterReply::Close};
    }
    // Advancing first is fine for the reference, as plan_.steps is not changed while playing.
    ++next_;
    return answer(take(), step);
  }
  // The plan is played: keep-alives, two publishing intervals apart.
  if (now < lastAnswer_ + std::chrono::milliseconds(static_cast<int>(2 * intervalMs_))) {
    return std::nullopt;
  }
  return answer(take(), PublishStep{PublishStep::Kind::KeepAlive});
}

}  // namespace testsupport

/*
 * Holds a client to protocol rules by watching its traffic, and notes each departure as text
 * without stopping the exchange. A chunk is judged on arrival by size, channel and token, then
 * once opened by sequence number and request id; a whole request is judged by its header and type.
 * Requests of type Message are kept until answered, because some later checks depend on what the
 * server replied, such as which numbers may be acknowledged. State is held per connection, per
 * subscription and per session, all behind one mutex that the public methods take.
 */
#include "strict_rules.h"

#include <algorithm>

#include "opcua/crypto/certificate.h"
#include "opcua/messages/messages.h"
#include "peer_messages.h"

namespace testsupport {
namespace {

using opcua::transport::ChunkType;
using opcua::transport::MessageType;

constexpr std::uint32_t kWrapThreshold = 0xFFFFFFFFu - 1024;  // OPC 10000-6, 6.7.2.4
constexpr std::int64_t kTicksPerHour = opcua::kTicksPerDay / 24;

std::string requestName(std::uint32_t typeId) {
  switch (typeId) {
    case opcua::OpenSecureChannelRequest::kEncodingId:
      return "OpenSecureChannel";
    case opcua::CloseSecureChannelRequest::kEncodingId:
      return "CloseSecureChannel";
    case opcua::GetEndpointsRequest::kEncodingId:
      return "GetEndpoints";
    case opcua::CreateSessionRequest::kEncodingId:
      return "CreateSession";
    case opcua::ActivateSessionRequest::kEncodingId:
      return "ActivateSession";
    case opcua::CloseSessionRequest::kEncodingId:
      return "CloseSession";
    case opcua::ReadRequest::kEncodingId:
      return "Read";
    case opcua::WriteRequest::kEncodingId:
      return "Write";
    case opcua::CreateSubscriptionRequest::kEncodingId:
      return "CreateSubscription";
    case opcua::PublishRequest::kEncodingId:
      return "Publish";
    case opcua::RepublishRequest::kEncodingId:
      return "Republish";
    case opcua::DeleteSubscriptionsRequest::kEncodingId:
      return "DeleteSubscriptions";
    case opcua::TransferSubscriptionsRequest::kEncodingId:
      return "TransferSubscriptions";
    default:
      return "request " + std::to_string(typeId);
  }
}

// An absent byte string counts as length 0, so a missing nonce is measured like an empty one.
std::size_t lengthOf(const opcua::UaByteString& bytes) { return bytes ? bytes->size() : 0; }

}  // namespace

// Expects the caller to hold mutex_, which is not recursive, so locking here again would deadlock.
// The list keeps repeats of a rule, the set keeps the rule once.
void StrictRules::breach(const std::string& rule, const std::string& message) {
  breaches_.push_back(rule + ": " + message);
  rules_.insert(rule);
}

// Reads the running chunk count, so chunkArrived must have counted the chunk first. A request sent
// in several chunks is placed at the last one counted, e.g. "connection 2, chunk 3
// (CreateSession)".
std::string StrictRules::where(const Channel& channel, int connection,
                               const std::string& what) const {
  return "connection " + std::to_string(connection) + ", chunk " +
         std::to_string(channel.messages) + " (" + what + ")";
}

// Takes effect for a HEL that comes after it; one already judged is not looked at again.
void StrictRules::expectEndpointUrl(std::string url) {
  std::lock_guard lock(mutex_);
  expected_.endpointUrl = std::move(url);
}

void StrictRules::hello(const SeenHello& h) {
  std::lock_guard lock(mutex_);
  const std::string at = "connection " + std::to_string(h.connection) + ", HEL";
  // Both ends are included: 8192 and 65535 pass, 8191 does not.
  const auto inRange = [](std::uint32_t size) { return size >= 8192 && size <= 65535; };
  if (!inRange(h.receiveBufferSize) || !inRange(h.sendBufferSize)) {
    breach("HEL buffers of 8192 to 65535 bytes",
           at + ": ReceiveBufferSize " + std::to_string(h.receiveBufferSize) + ", SendBufferSize " +
               std::to_string(h.sendBufferSize));
  }
  // In HEL a 0 means no limit, so a 0 in either field counts as not stated.
  if (h.maxMessageSize == 0 || h.maxChunkCount == 0) {
    breach("HEL states MaxMessageSize and MaxChunkCount",
           at + ": MaxMessageSize " + std::to_string(h.maxMessageSize) + ", MaxChunkCount " +
               std::to_string(h.maxChunkCount));
  }
  const bool named = expected_.endpointUrl.empty() ? h.endpointUrl.starts_with("opc.tcp://")
                                                   : h.endpointUrl == expected_.endpointUrl;
  if (!named || h.endpointUrl.size() > 4096) {
    breach("HEL names the EndpointUrl", at + ": \"" + h.endpointUrl + "\"");
  }
}

void StrictRules::chunkArrived(const SeenChunk& chunk) {
  std::lock_guard lock(mutex_);
  // The first chunk of a connection creates its entry. Counting before the position is built makes
  // that chunk number 1.
  Channel& ch = channels_[chunk.connection];
  ++ch.messages;
  const std::string at = where(ch, chunk.connection, opcua::transport::lettersOf(chunk.type));
  if (chunk.size > expected_.receiveBufferSize) {
    breach("chunk size within the ACK", at + ": " + std::to_string(chunk.size) +
                                            " bytes, the ACK takes " +
                                            std::to_string(expected_.receiveBufferSize));
  }
  // An OpenSecureChannel chunk carries no token, and its channel id depends on Issue or Renew,
  // which only the decoded body tells; request() judges that.
  if (chunk.type == MessageType::OpenSecureChannel) return;
  if (!ch.issued || chunk.channelId != ch.channelId) {
    breach("issued SecureChannelId",
           at + ": SecureChannelId " + std::to_string(chunk.channelId) +
               (ch.issued ? " instead of the issued " + std::to_string(ch.channelId)
                          : " before any was issued"));
  }
  // issued() replaces the token at once: after a renewal from token 1 to 2, a chunk that still
  // names 1 is a breach. The lifetime is looked at only when the token is the current one, so a
  // chunk gets one token breach at most.
  if (chunk.tokenId != ch.token) {
    breach("current token", at + ": token " + std::to_string(chunk.tokenId) +
                                " instead of the current " + std::to_string(ch.token));
  } else if (ch.issued && Clock::now() > ch.tokenEnds) {
    breach("renewal before the lifetime ends",
           at + ": token " + std::to_string(chunk.tokenId) + " used after its lifetime");
  }
}

// Follows the client's chunks in order, as both the sequence check and the message totals build on
// the chunk before.
void StrictRules::chunkOpened(const SeenChunk& chunk) {
  std::lock_guard lock(mutex_);
  Channel& ch = channels_[chunk.connection];
  const std::string at = where(ch, chunk.connection, opcua::transport::lettersOf(chunk.type));
  const std::uint32_t number = chunk.sequenceNumber;
  // A first number may be 0 to 1023. Later ones rise by one, and unsigned arithmetic already lets
  // 0 follow 0xFFFFFFFF. An earlier wrap is allowed too, once the last number is above the
  // threshold: 5 may follow 4294966272 but not 4294966271.
  if (!ch.sequenceStarted) {
    if (number >= 1024) {
      breach("first sequence number below 1024", at + ": " + std::to_string(number));
    }
  } else if (number != ch.lastSequence + 1 &&
             !(ch.lastSequence > kWrapThreshold && number < 1024)) {
    breach("sequence number rises by one",
           at + ": " + std::to_string(number) + " after " + std::to_string(ch.lastSequence));
  }
  // The number is taken over even after a breach, so one gap is reported once: 5, 7, 8 blames only
  // the 7.
  ch.sequenceStarted = true;
  ch.lastSequence = number;

  // The first chunk of a message claims its request id. Ids are not dropped when the answer comes,
  // so a second use on the same connection is a breach however late it is.
  if (!ch.inMessage) {
    if (!ch.requestIds.insert(chunk.requestId).second) {
      breach("request id unique",
             at + ": request id " + std::to_string(chunk.requestId) + " used before");
    }
    ch.messageRequestId = chunk.requestId;
    ch.messageChunks = 0;
    ch.messageBody = 0;
  } else if (chunk.requestId != ch.messageRequestId) {
    breach("request id unique", at + ": a chunk of request " + std::to_string(ch.messageRequestId) +
                                    " names " + std::to_string(chunk.requestId));
  }
  // A chunk that names another request still counts towards the message in progress.
  ++ch.messageChunks;
  ch.messageBody += chunk.bodySize;
  // Anything but an intermediate chunk ends the message. The two limits below wait for that end,
  // so with a maximum of 2 chunks, a message of 4 gives one breach and not two.
  ch.inMessage = chunk.chunkType == ChunkType::Intermediate;
  if (ch.inMessage) return;
  if (expected_.maxChunkCount != 0 && ch.messageChunks > expected_.maxChunkCount) {
    breach("chunk count within the ACK", at + ": " + std::to_string(ch.messageChunks) +
                                             " chunks, the ACK takes " +
                                             std::to_string(expected_.maxChunkCount));
  }
  if (expected_.maxMessageSize != 0 && ch.messageBody > expected_.maxMessageSize) {
    breach("message size within the ACK", at + ": " + std::to_string(ch.messageBody) +
                                              " bytes, the ACK takes " +
                                              std::to_string(expected_.maxMessageSize));
  }
}

void StrictRules::request(const SeenRequest& r) {
  std::lock_guard lock(mutex_);
  Channel& ch = channels_[r.connection];
  const std::string at = where(ch, r.connection, requestName(r.typeId));
  const RequestHead head = requestHead(r.message);
  const opcua::RequestHeader& header = head.header;
  // Gaps are fine, repeats are not: 9 may follow 7, another 7 may not. As lastHandle starts at 0,
  // a first handle of 0 is a breach as well.
  if (header.requestHandle <= ch.lastHandle) {
    breach("rising request handle", at + ": " + std::to_string(header.requestHandle) + " after " +
                                        std::to_string(ch.lastHandle));
  }
  ch.lastHandle = header.requestHandle;
  // Applies in both directions; a clock exactly one hour off still passes.
  if (std::abs(header.timestamp.ticks - opcua::dateTimeNow().ticks) > kTicksPerHour) {
    breach("timestamp in the request header",
           at + ": " + std::to_string(header.timestamp.ticks) + " ticks");
  }

  const std::uint32_t session = head.session();
  // The entry must exist before subscriptionRequest runs, which adds the subscriptions to it.
  // Opening and closing a channel leave no entry, so answered() passes over their replies.
  if (r.type == MessageType::Message) {
    asked_[{r.connection, r.requestId}] = {r.typeId, session, {}};
    subscriptionRequest(ch, r, session, at);
  }
  // Null for an unsecured request, which turns off the nonce length and certificate checks below;
  // CreateSession keeps its minimum of 32 bytes.
  const opcua::crypto::SecurityPolicy* policy = r.secured ? expected_.policy : nullptr;
  switch (r.typeId) {
    case opcua::OpenSecureChannelRequest::kEncodingId: {
      const auto open = decoded<opcua::OpenSecureChannelRequest>(r);
      const bool issue = open.requestType == opcua::SecurityTokenRequestType::Issue;
      // An Issue asks for a new channel and so has no id to name yet, while a Renew must name the
      // one issued on this connection.
      if (issue && r.channelId != 0) {
        breach("Issue names SecureChannelId 0",
               at + ": SecureChannelId " + std::to_string(r.channelId));
      }
      if (!issue && (!ch.issued || r.channelId != ch.channelId)) {
        breach("issued SecureChannelId",
               at + ": Renew names SecureChannelId " + std::to_string(r.channelId));
      }
      if (!issue && ch.issued && Clock::now() > ch.tokenEnds) {
        breach("renewal before the lifetime ends", at + ": Renew after the token's lifetime");
      }
      // The length must match exactly here, whereas CreateSession accepts a longer nonce.
      if (policy && lengthOf(open.clientNonce) != policy->nonceLength) {
        breach("nonce lengths of the policy",
               at + ": client nonce of " + std::to_string(lengthOf(open.clientNonce)) +
                   " bytes instead of " + std::to_string(policy->nonceLength));
      }
      if (policy) {
        // Key size in bits, e.g. 256 bytes give 2048; both bounds of the policy are allowed
        // values.
        const std::size_t bits =
            opcua::crypto::Certificate::fromDer(r.senderCertificate).publicKey().sizeBytes() * 8;
        if (bits < policy->minAsymmetricKeyBits || bits > policy->maxAsymmetricKeyBits) {
          breach("client certificate of the policy",
                 at + ": key of " + std::to_string(bits) + " bits");
        }
        // Kept so that CreateSession can be compared with it, even if the key size was a breach.
        ch.certificate = r.senderCertificate;
      }
      break;
    }
    case opcua::CreateSessionRequest::kEncodingId: {
      const auto create = decoded<opcua::CreateSessionRequest>(r);
      // The larger of 32 and the policy's length: a policy length of 16 still asks for 32, one of
      // 64 asks for 64.
      const std::size_t least = std::max<std::size_t>(32, policy ? policy->nonceLength : 0);
      if (lengthOf(create.clientNonce) < least) {
        breach("nonce lengths of the policy", at + ": client nonce of " +
                                                  std::to_string(lengthOf(create.clientNonce)) +
                                                  " bytes, fewer than " + std::to_string(least));
      }
      // A missing certificate compares as an empty one, so it differs from any the channel was
      // opened with.
      if (policy &&
          create.clientCertificate.value_or(std::vector<std::uint8_t>{}) != ch.certificate) {
        breach("client certificate of the policy",
               at + ": another certificate than the OpenSecureChannel's");
      }
      ch.sessionHeld = true;
      break;
    }
    case opcua::ActivateSessionRequest::kEncodingId:
      // Needed apart from CreateSession, since a session made on one connection can be activated
      // on another, which then has to close it.
      ch.sessionHeld = true;
      break;
    case opcua::CloseSessionRequest::kEncodingId:
      ch.sessionHeld = false;
      break;
    case opcua::CloseSecureChannelRequest::kEncodingId:
      if (ch.sessionHeld) {
        breach("CloseSession before CloseSecureChannel", at + ": the session was not closed");
      }
      break;
    default:
      break;
  }
}

// The subscription rules on the client's side (OPC 10000-4, 5.14).
void StrictRules::subscriptionRequest(Channel& ch, const SeenRequest& r, std::uint32_t session,
                                      const std::string& at) {
  // Finds the entry request() has just stored; ids written through this reference are what
  // answered() reads later.
  Asked& asked = asked_[{r.connection, r.requestId}];
  switch (r.typeId) {
    case opcua::CreateSubscriptionRequest::kEncodingId: {
      // OPC 10000-4, 5.14.2.2: the lifetime count is at least three keep-alive counts.
      const auto create = decoded<opcua::CreateSubscriptionRequest>(r);
      // The 3ull makes the product 64 bits wide, so a huge keep-alive count cannot wrap round and
      // pass. With a keep-alive of 10, a lifetime of 30 passes and 29 does not.
      if (create.requestedLifetimeCount < 3ull * create.requestedMaxKeepAliveCount) {
        breach("lifetime count at least three keep-alive counts",
               at + ": lifetime " + std::to_string(create.requestedLifetimeCount) +
                   ", keep-alive " + std::to_string(create.requestedMaxKeepAliveCount));
      }
      break;
    }
    case opcua::PublishRequest::kEncodingId: {
      // OPC 10000-4, 5.14.5.2: an acknowledgement names a message the client received; a
      // keep-alive's number is that of the next message, not one sent (5.14.1.1).
      const auto publish = decoded<opcua::PublishRequest>(r);
      for (const auto& ack : publish.subscriptionAcknowledgements) {
        const std::string which = std::to_string(ack.sequenceNumber) + " of subscription " +
                                  std::to_string(ack.subscriptionId);
        // Both maps go by subscription id and not by connection, so a number sent on one
        // connection may be acknowledged on another. A number never sent is not entered as
        // acknowledged.
        if (sent_[ack.subscriptionId].count(ack.sequenceNumber) == 0) {
          breach("acknowledgement of a number sent", at + ": " + which + ", never sent");
        } else if (!acknowledged_[ack.subscriptionId].insert(ack.sequenceNumber).second) {
          breach("each number acknowledged once", at + ": " + which + " again");
        }
      }
      // OPC 10000-4, 5.14.5.1: after BadTooManyPublishRequests no Publish before one of those
      // outstanding returns; and never more than the three a client of ours keeps.
      if (ch.publishBarred) {
        breach("Publish requests in flight within the limit",
               at + ": sent after BadTooManyPublishRequests before any Publish returned");
      }
      // Counts a barred Publish too, because its answer will lower the count like any other. The
      // fourth one outstanding is the first breach.
      if (++ch.publishInFlight > 3) {
        breach("Publish requests in flight within the limit",
               at + ": " + std::to_string(ch.publishInFlight) + " in flight");
      }
      break;
    }
    case opcua::RepublishRequest::kEncodingId:
      // The response does not name the subscription, so the id is kept from the request.
      asked.subscriptions = {decoded<opcua::RepublishRequest>(r).subscriptionId};
      break;
    case opcua::TransferSubscriptionsRequest::kEncodingId:
      asked.subscriptions = decoded<opcua::TransferSubscriptionsRequest>(r).subscriptionIds;
      break;
    case opcua::DeleteSubscriptionsRequest::kEncodingId:
      // Takes the ids out of every session's set on the request itself, without waiting for the
      // answer, so a CloseSession sent right behind it is not blamed.
      for (const std::uint32_t id : decoded<opcua::DeleteSubscriptionsRequest>(r).subscriptionIds) {
        for (auto& [owner, ids] : subscriptionsOf_) ids.erase(id);
      }
      break;
    case opcua::CloseSessionRequest::kEncodingId: {
      // Ours: the client deletes what it made before it leaves (OPC 10000-4, 5.7.4 would let
      // the server do it).
      const auto& left = subscriptionsOf_[session];
      // One breach for the session however many subscriptions remain; the set is ordered, so the
      // lowest id is named.
      if (!left.empty()) {
        breach("DeleteSubscriptions before CloseSession",
               at + ": subscription " + std::to_string(*left.begin()) + " still stands");
      }
      break;
    }
    default:
      break;
  }
}

void StrictRules::answered(int connection, std::uint32_t requestId,
                           std::span<const std::uint8_t> message) {
  std::lock_guard lock(mutex_);
  const auto found = asked_.find({connection, requestId});
  if (found == asked_.end()) return;
  // Moved out before the entry is erased, so the data outlives the entry and a request is matched
  // with one answer only.
  const Asked asked = std::move(found->second);
  asked_.erase(found);
  Channel& ch = channels_[connection];
  const std::uint32_t answer = typeIdOf(message);
  if (asked.typeId == opcua::PublishRequest::kEncodingId) {
    // A fault also returns the Publish, so the count falls before the answer's type is looked at.
    --ch.publishInFlight;
    if (answer == opcua::ServiceFault::kEncodingId) {
      const auto fault = decodedMessage<opcua::ServiceFault>(message);
      if (fault.responseHeader.serviceResult.value == opcua::status::BadTooManyPublishRequests) {
        ch.publishBarred = true;
      }
      return;
    }
    // Reached only when the Publish got something other than a ServiceFault, which lifts the bar.
    ch.publishBarred = false;
  }
  switch (answer) {
    case opcua::PublishResponse::kEncodingId: {
      const auto publish = decodedMessage<opcua::PublishResponse>(message);
      // A keep-alive has no notification data. Its number stays out of sent_, so acknowledging it
      // is a breach until a data message uses that number.
      if (!publish.notificationMessage.notificationData.empty()) {
        sent_[publish.subscriptionId].insert(publish.notificationMessage.sequenceNumber);
      }
      break;
    }
    case opcua::RepublishResponse::kEncodingId: {
      const auto republish = decodedMessage<opcua::RepublishResponse>(message);
      sent_[asked.subscriptions.at(0)].insert(republish.notificationMessage.sequenceNumber);
      break;
    }
    case opcua::CreateSubscriptionResponse::kEncodingId: {
      const auto create = decodedMessage<opcua::CreateSubscriptionResponse>(message);
      // The server chooses the id, so ownership can only be noted from the response.
      subscriptionsOf_[asked.session].insert(create.subscriptionId);
      break;
    }
    case opcua::TransferSubscriptionsResponse::kEncodingId: {
      const auto transfer = decodedMessage<opcua::TransferSubscriptionsResponse>(message);
      // Results stand in the order of the ids asked for; the shorter list sets the end.
      for (std::size_t i = 0; i < transfer.results.size() && i < asked.subscriptions.size(); ++i) {
        // A refused id stays with its old owner. A moved one is first removed from every session:
        // if 7 goes from session A to B, closing A is no longer blamed for it, closing B is.
        if (transfer.results[i].statusCode.isBad()) continue;
        for (auto& [owner, ids] : subscriptionsOf_) ids.erase(asked.subscriptions[i]);
        subscriptionsOf_[asked.session].insert(asked.subscriptions[i]);
      }
      break;
    }
    default:
      break;
  }
}

void StrictRules::issued(int connection, std::uint32_t channelId, std::uint32_t tokenId,
                         std::uint32_t lifetimeMs) {
  // A renewal overwrites id, token and end time but leaves sequence numbers, request ids and
  // handles running on. The lifetime is counted from this call on a steady clock, which changes of
  // the system time do not move.
  std::lock_guard lock(mutex_);
  Channel& ch = channels_[connection];
  ch.issued = true;
  ch.channelId = channelId;
  ch.token = tokenId;
  ch.tokenEnds = Clock::now() + std::chrono::milliseconds(lifetimeMs);
}

std::vector<std::string> StrictRules::breaches() const {
  // The copy is made under the lock, so a test can read it while the peer is still reporting.
  std::lock_guard lock(mutex_);
  return breaches_;
}

std::set<std::string> StrictRules::rulesBroken() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

}  // namespace testsupport

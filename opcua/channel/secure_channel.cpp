/*
 * Runs the client side of an OPC UA secure channel: an OPN exchange gets a token, requests go out
 * as chunks, and answers are matched to them by request id. The order is configure(), open(), then
 * prepareCall() and sendRequest() for a request, and close() at the end. receive() takes checked
 * chunks from nextChecked(), joins them in assembler_ and returns the awaited answer, while
 * settleOther() keeps or drops those of other requests. An id stays in pending_ until its answer
 * is taken or given up. A chunk that fails a check closes the connection, and a new open() is
 * needed.
 */
#include "opcua/channel/secure_channel.h"

#include <algorithm>

#include "opcua/channel/service_call.h"
#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/secure_channel_messages.h"

namespace opcua::channel {

using transport::Clock;
using transport::MessageType;

namespace {

[[noreturn]] void misconfigured(const std::string& detail) {
  throw StackError(status::BadConfigurationError, detail);
}

// A wait of ours that ran out, not an ERR of the server saying BadTimeout.
bool timedOut(const StackError& e) {
  return e.status() == status::BadTimeout && !transport::saidByServer(e);
}

bool holds(const std::vector<std::uint32_t>& ids, std::uint32_t requestId) {
  return std::find(ids.begin(), ids.end(), requestId) != ids.end();
}

}  // namespace

// The new settings are checked before security_ changes, so a StackError from these checks leaves
// the earlier configuration in place. The test is on open_ and not isOpen(): if the connection
// dropped while the flag was set, close() has to clear it first.
void SecureChannel::configure(ChannelSecurity security) {
  if (open_) throw StackError(status::BadInvalidState, "Sicherer Kanal ist schon offen");
  if (!security.policy) misconfigured("Keine Sicherheitsrichtlinie angegeben");
  const bool securedPolicy = security.policy->id != crypto::SecurityPolicyId::None;
  const bool securedMode = security.mode != MessageSecurityMode::None;
  if (securedMode && security.mode != MessageSecurityMode::Sign &&
      security.mode != MessageSecurityMode::SignAndEncrypt) {
    misconfigured("Ungültiger Sicherheitsmodus");
  }
  // Policy and mode must both be None or both be secured: policy None with mode Sign compares
  // false with true and is turned down.
  if (securedPolicy != securedMode) {
    misconfigured(std::string("Sicherheitsrichtlinie ") + std::string(security.policy->name) +
                  " passt nicht zum Modus " + (securedMode ? "Sign/SignAndEncrypt" : "None"));
  }
  if (securedPolicy &&
      (!security.ownCertificate || !security.ownKey || !security.serverCertificate)) {
    misconfigured(
        "Gesicherter Kanal braucht eigenes Zertifikat, eigenen Schlüssel und das "
        "Serverzertifikat");
  }
  security_ = std::move(security);
  asymmetric_.reset();
  if (securedPolicy) asymmetric_.emplace(security_);
}

[[gnu::hot]] void SecureChannel::stampRequestHeader(RequestHeader& header,
                                                    std::chrono::milliseconds timeoutHint) {
  header.timestamp = dateTimeNow();
  // Counted up before use, so the first handle is 1. sendRequest() reports this counter as the
  // handle of its request, so no other header may be stamped between stamping a request and
  // sending it.
  header.requestHandle = ++lastRequestHandle_;
  header.timeoutHint = static_cast<std::uint32_t>(timeoutHint.count());
}

void SecureChannel::warnAnswerHandle(std::uint32_t sent, std::uint32_t answered) {
  if (connection_.trace().on()) {
    connection_.trace().note("Warnung", "Antwort nennt RequestHandle " + std::to_string(answered) +
                                            " statt " + std::to_string(sent));
  }
  connection_.warn(
      "Server verletzt OPC 10000-4, 7.33: Antworten nennen nicht den RequestHandle ihrer Anfrage");
}

void SecureChannel::open(Clock::time_point deadline) {
  // Each channel numbers its chunks and tokens afresh, and its Issue request names no channel
  // yet: the server gives it its id (OPC 10000-6, 6.7.4).
  open_ = false;
  prepared_ = false;
  channelId_ = 0;
  // lastRequestId_ and lastRequestHandle_ are not reset: they run on from channel to channel. An
  // id from before this open() is no longer in pending_, so waiting for it throws
  // BadInvalidArgument.
  sendSequence_ = 1;
  receiveSequence_ = SequenceCheck{};
  assembler_.clear();
  assembling_ = 0;
  pending_.clear();
  abandoned_.clear();
  kept_.clear();
  keptBytes_ = 0;
  droppedAnswers_ = 0;
  symmetric_.reset(*security_.policy, security_.mode);
  openOrRenew(TokenRequest::Issue, deadline);
}

void SecureChannel::openOrRenew(TokenRequest kind, Clock::time_point deadline) {
  const bool renew = kind == TokenRequest::Renew;
  const crypto::SecurityPolicy& policy = *security_.policy;
  const transport::Trace& trace = connection_.trace();
  const Clock::time_point started = trace.start();
  OpenSecureChannelRequest request;
  stampRequestHeader(request.requestHeader, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                deadline - clock_.steadyNow()));
  request.requestType = renew ? SecurityTokenRequestType::Renew : SecurityTokenRequestType::Issue;
  request.securityMode = security_.mode;
  // Each token gets keys from new nonces (OPC 10000-6, 6.7.5).
  request.clientNonce =
      secured() ? crypto::randomBytes(policy.nonceLength) : std::vector<std::uint8_t>{};
  request.requestedLifetime = kRequestedLifetimeMs;
  Writer w;
  encodeMessage(w, request);
  // Taken before sending, so the time the exchange takes counts against the lifetime and the
  // renewal falls early, not late.
  const auto sentAt = clock_.steadyNow();
  const std::uint32_t requestId = sendMessage(MessageType::OpenSecureChannel, w.data(), deadline);
  std::span<const std::uint8_t> answer;
  try {
    std::uint32_t answered = 0;
    answer = receive(MessageType::OpenSecureChannel, {&requestId, 1}, answered, deadline);
  } catch (const StackError& e) {
    // A channel whose token request went unanswered has no keys to go on with.
    if (timedOut(e)) connection_.close();
    throw;
  }
  const auto response = decodeResponse<OpenSecureChannelResponse>(answer, &trace);
  const ChannelSecurityToken& token = response.securityToken;
  // A first token may name any channel id, which is adopted below; a renewed one must keep the id
  // the channel already has.
  if (renew && token.channelId != channelId_) {
    fail(status::BadSecureChannelIdInvalid, "Erneuertes Token nennt einen anderen Kanal");
  }
  if (token.revisedLifetime == 0) fail(status::BadSecureChannelClosed, "Token ohne Lebensdauer");
  TokenKeys keys{token.tokenId, {}, {}};
  if (secured()) {
    // A short nonce would weaken the keys; a longer one only breaks the rule of its length
    // (OPC 10000-6, 6.7.4: SecureChannelNonceLength of the policy).
    const std::size_t nonceLength = response.serverNonce ? response.serverNonce->size() : 0;
    // A missing nonce counts as 0 bytes: with a policy that asks for 32, it is turned down like a
    // short one, before the keys are derived from it.
    if (nonceLength < policy.nonceLength) {
      fail(status::BadNonceInvalid, "Server-Nonce hat " + std::to_string(nonceLength) + " statt " +
                                        std::to_string(policy.nonceLength) + " Bytes");
    }
    if (nonceLength > policy.nonceLength) {
      connection_.warn("Server verletzt OPC 10000-6, 6.7.4: Server-Nonce hat " +
                       std::to_string(nonceLength) + " statt " +
                       std::to_string(policy.nonceLength) + " Bytes");
    }
    keys = deriveTokenKeys(policy, token.tokenId, *request.clientNonce, *response.serverNonce);
  }
  channelId_ = token.channelId;
  symmetric_.addToken(std::move(keys));
  // With the full 3,600,000 ms granted, the renewal is due 2,700,000 ms after sentAt. Multiplying
  // comes before dividing, so a lifetime of 10 ms gives 30 / 4 = 7 ms, where the other order would
  // give 2 * 3 = 6.
  lifetime_ = std::chrono::milliseconds(token.revisedLifetime);
  // Renew at three quarters of the lifetime, counted from when the request left.
  renewAt_ = sentAt + lifetime_ * 3 / 4;
  open_ = true;
  if (trace.on()) {
    trace.step(renew ? "Erneuerung" : "OpenSecureChannel",
               crypto::policyLabel(policy) + ", " + securityModeName(security_.mode) + ", Kanal " +
                   std::to_string(channelId_) + ", Token " + std::to_string(token.tokenId) +
                   ", Lebensdauer " + std::to_string(token.revisedLifetime) + " ms (erbeten " +
                   std::to_string(kRequestedLifetimeMs) + " ms)",
               started);
  }
}

// A renewal stamps a header of its own, so this has to run before the caller stamps the request.
// Had the caller stamped handle 7 and a renewal followed, the OPN would take 8, and sendRequest()
// would report 8 for the request.
[[gnu::hot]] void SecureChannel::prepareCall(Clock::time_point deadline) {
  if (!isOpen()) throw StackError(status::BadSecureChannelClosed, "Sicherer Kanal ist geschlossen");
  // The server may have ended the connection since the last answer: found now, before
  // anything goes out, the call can go to a new connection whatever it does.
  try {
    connection_.expectIdle(deadline);
  } catch (const transport::ClosedWhileIdle&) {
    open_ = false;
    throw;
  }
  if (clock_.steadyNow() >= renewAt_) {
    try {
      // Requests may be in flight here: receive() keeps their answers for their owners when they
      // arrive ahead of the OPN answer.
      openOrRenew(TokenRequest::Renew, deadline);
    } catch (const StackError& e) {
      // A refused renewal leaves a token that is about to expire: close the channel so the
      // next attempt builds a new one instead of asking for a renewal again.
      open_ = false;
      connection_.close();
      // throwAs() keeps the refusal kind if e has one. The text of e then already holds the prefix
      // of a discarded answer, and RefusedAnswer does not add it a second time.
      throwAs(e, e.status(),
              std::string("Erneuerung des sicheren Kanals fehlgeschlagen: ") + e.what());
    }
  }
  prepared_ = true;
}

[[gnu::hot]] std::span<const std::uint8_t> SecureChannel::call(
    std::span<const std::uint8_t> request, Clock::time_point deadline) {
  // Sending stands outside the try, as the handler is for an answer that did not come. By then
  // awaitResponse() has abandoned the id, which alone would let the channel go on; this method
  // closes it instead.
  const SentRequest sent = sendRequest(request, deadline);
  try {
    return awaitResponse(sent.requestId, deadline);
  } catch (const StackError& e) {
    // The answer did not come: whether the server still works on it is unknown, so the channel
    // is given up, and with it whatever else was in flight.
    if (timedOut(e)) {
      open_ = false;
      connection_.close();
    }
    throw;
  }
}

[[gnu::hot]] SentRequest SecureChannel::sendRequest(std::span<const std::uint8_t> request,
                                                    Clock::time_point deadline) {
  if (!prepared_) prepareCall(deadline);
  // One prepareCall() serves one request. The flag is cleared before the checks below, so an
  // attempt they turn down uses it up too.
  prepared_ = false;
  if (!isOpen()) throw StackError(status::BadSecureChannelClosed, "Sicherer Kanal ist geschlossen");
  // An answer kept but not yet taken still counts, as its id stays in pending_: with 16 ids there,
  // the next request is turned down until one is taken or abandoned. The OPN of a renewal goes
  // through sendMessage() directly and is not held to this limit, so pending_ can reach 17.
  if (pending_.size() >= kMaxPendingRequests) {
    throw StackError(status::BadTooManyOperations,
                     "Schon " + std::to_string(kMaxPendingRequests) + " Anfragen unterwegs");
  }
  return {sendMessage(MessageType::Message, request, deadline), lastRequestHandle_};
}

[[gnu::hot]] std::span<const std::uint8_t> SecureChannel::awaitResponse(
    std::uint32_t requestId, Clock::time_point deadline) {
  // Looked up without asking whether the channel is open, so an answer read earlier can still be
  // taken after the connection has gone.
  if (!kept_.empty()) {
    const auto kept = std::find_if(kept_.begin(), kept_.end(), [requestId](const KeptAnswer& k) {
      return k.requestId == requestId;
    });
    if (kept != kept_.end()) return takeKept(kept);
  }
  if (!holds(pending_, requestId)) {
    throw StackError(status::BadInvalidArgument,
                     "Auf Anfrage " + std::to_string(requestId) + " wartet keine Antwort");
  }
  try {
    std::uint32_t answered = 0;
    return receive(MessageType::Message, {&requestId, 1}, answered, deadline);
  } catch (const StackError& e) {
    // Its answer may still come: it is dropped then, and the others go on.
    if (timedOut(e)) abandon(requestId);
    throw;
  }
}

// The iterator is invalid after erase(), so what is needed later is moved out first. taken_ owns
// the body afterwards, and the returned span holds until the next kept answer is taken.
std::span<const std::uint8_t> SecureChannel::takeKept(std::vector<KeptAnswer>::iterator kept) {
  forget(pending_, kept->requestId);
  // Must precede the swap, after which kept->body is the buffer of the answer taken before. With
  // 5000 bytes kept and a body of 2000, 3000 remain.
  keptBytes_ -= kept->body.size();
  taken_.swap(kept->body);
  spare(std::move(kept->body));
  const std::uint32_t abortStatus = kept->abortStatus;
  const std::string abortText = std::move(kept->abortText);
  kept_.erase(kept);
  if (abortStatus != 0) throw MessageAborted(abortStatus, abortText);
  return taken_;
}

TakenAnswer SecureChannel::awaitAnyResponse(std::span<const std::uint32_t> requestIds,
                                            Clock::time_point deadline) {
  TakenAnswer taken;
  const auto wanted = [requestIds](std::uint32_t id) {
    return std::find(requestIds.begin(), requestIds.end(), id) != requestIds.end();
  };
  const auto kept = std::find_if(kept_.begin(), kept_.end(),
                                 [&wanted](const KeptAnswer& k) { return wanted(k.requestId); });
  try {
    if (kept != kept_.end()) {
      taken.requestId = kept->requestId;
      taken.arrivedAt = kept->arrivedAt;
      taken.body = takeKept(kept);
      return taken;
    }
    if (!std::any_of(requestIds.begin(), requestIds.end(),
                     [this](std::uint32_t id) { return holds(pending_, id); })) {
      throw StackError(status::BadInvalidArgument, "Auf keine der Anfragen wartet eine Antwort");
    }
    taken.body = receive(MessageType::Message, requestIds, taken.requestId, deadline);
    taken.arrivedAt = clock_.steadyNow();
  } catch (const MessageAborted& aborted) {
    taken.abortStatus = aborted.status();
    taken.arrivedAt = clock_.steadyNow();
  }
  return taken;
}

void SecureChannel::abandon(std::uint32_t requestId) {
  const auto kept = std::find_if(kept_.begin(), kept_.end(), [requestId](const KeptAnswer& k) {
    return k.requestId == requestId;
  });
  if (kept != kept_.end()) {
    // Answered already: nothing more comes for it.
    keptBytes_ -= kept->body.size();
    spare(std::move(kept->body));
    kept_.erase(kept);
    forget(pending_, requestId);
    return;
  }
  // An id that is neither kept nor pending, such as one abandoned before, is left alone, so
  // abandoned_ does not get it twice.
  if (!forget(pending_, requestId)) return;
  // With 16 ids remembered, the oldest gives way. Should its answer still come, awaitedElsewhere()
  // no longer knows the id, and receive() refuses the channel over it.
  if (abandoned_.size() == kMaxAbandonedRequests) abandoned_.erase(abandoned_.begin());
  abandoned_.push_back(requestId);
}

bool SecureChannel::keeps(std::span<const std::uint32_t> requestIds) const {
  return std::any_of(kept_.begin(), kept_.end(), [requestIds](const KeptAnswer& k) {
    return std::find(requestIds.begin(), requestIds.end(), k.requestId) != requestIds.end();
  });
}

// A kept answer settles it without touching the connection, so a closed connection shows up here
// only when nothing is kept. Waiting bytes may be just part of an answer, and a following wait can
// still block for the rest.
bool SecureChannel::answerWaiting() { return !kept_.empty() || connection_.bytesWaiting(); }

void SecureChannel::close(Clock::time_point deadline) noexcept {
  const bool sendable = isOpen();
  // Closed also when its connection went first, so that it can be configured again.
  open_ = false;
  if (!sendable) return;
  try {
    CloseSecureChannelRequest request;
    stampRequestHeader(request.requestHeader, std::chrono::milliseconds(0));
    Writer w;
    encodeMessage(w, request);
    // Uses send() and not sendMessage(): no answer to a CLO is awaited, so its id must not enter
    // pending_.
    send(MessageType::CloseSecureChannel, nextRequestId(), w.data(), deadline);
    if (connection_.trace().on()) {
      connection_.trace().note("CloseSecureChannel", "Kanal " + std::to_string(channelId_));
    }
  } catch (const std::exception&) {
    // Closing is best effort: the socket goes away right after.
  }
}

[[gnu::hot]] std::uint32_t SecureChannel::sendMessage(MessageType messageType,
                                                      std::span<const std::uint8_t> body,
                                                      Clock::time_point deadline) {
  const std::uint32_t requestId = nextRequestId();
  send(messageType, requestId, body, deadline);
  // Added after the send, so an id whose send threw takes no place among the pending ones. The id
  // itself is used up.
  pending_.push_back(requestId);
  return requestId;
}

// One counter serves OPN, MSG and CLO, so their ids do not collide. After 4294967295 the next id
// is 1.
[[gnu::hot]] std::uint32_t SecureChannel::nextRequestId() {
  // 0 names no request: the ids skip it when they wrap.
  if (++lastRequestId_ == 0) ++lastRequestId_;
  return lastRequestId_;
}

bool SecureChannel::awaitedElsewhere(std::uint32_t requestId) const {
  const bool answered = std::any_of(kept_.begin(), kept_.end(), [requestId](const KeptAnswer& k) {
    return k.requestId == requestId;
  });
  // An id stays in pending_ while its answer is kept, so both lists are needed to tell a first
  // answer from a second: with 7 pending and kept, another message for 7 yields false and is
  // refused.
  return (holds(pending_, requestId) && !answered) || holds(abandoned_, requestId);
}

[[gnu::hot]] void SecureChannel::send(MessageType messageType, std::uint32_t requestId,
                                      std::span<const std::uint8_t> body,
                                      Clock::time_point deadline) {
  ChunkFrame frame{messageType, channelId_, tokenId(), requestId};
  ChunkSealer* sealer = symmetric_.sealer();
  // The OPN exchange is what brings the token keys, so an OPN is sealed by asymmetric_, or not at
  // all under policy None.
  if (messageType == MessageType::OpenSecureChannel) {
    sealer = secured() ? &*asymmetric_ : nullptr;
    if (secured()) frame.asymmetricHeader = asymmetric_->securityHeader();
  }
  buildChunks(frame, body, connection_.limits(), sendSequence_, sendChunks_, sealer);
  for (const auto& chunk : sendChunks_) connection_.sendChunk(chunk, deadline);
}

[[gnu::hot]] std::span<const std::uint8_t> SecureChannel::unsecured(const transport::Chunk& raw,
                                                                    const ReceivedChunk& chunk) {
  if (raw.messageType == MessageType::OpenSecureChannel) {
    if (!secured()) return chunk.body;
    return asymmetric_->open(raw, chunk.senderCertificate, chunk.receiverThumbprint, chunk.body);
  }
  // The chunk's own token id is passed on, not the current one, as the server may have used
  // another token around a renewal.
  return symmetric_.open(raw, chunk.tokenId, chunk.body);
}

template <class Check>
[[gnu::hot]] auto SecureChannel::checked(RefusalKind kind, Check&& check) -> decltype(check()) {
  try {
    return check();
  } catch (const MessageAborted&) {
    throw;  // that one message is lost; the channel goes on
  } catch (const StackError& e) {
    // refuse() does not return, so a value comes back only from a check that passed. Unreadable
    // bytes found during the security step are reported as Decoding, not as Security.
    refuse(e.status() == status::BadDecodingError ? RefusalKind::Decoding : kind, e.status(),
           e.what());
  }
}

[[gnu::hot]] ReceivedChunk SecureChannel::nextChecked(bool opening, Clock::time_point deadline) {
  // Stands outside checked(): a timeout or a lost connection says nothing about an answer, and the
  // callers must see it unchanged to abandon the request or close.
  const transport::Chunk raw = connection_.receiveChunk(deadline);
  ReceivedChunk chunk = checked(
      RefusalKind::Decoding, [&]() __attribute__((hot)) { return parseSecurityHeader(raw); });
  const bool opn = raw.messageType == MessageType::OpenSecureChannel;
  // A MSG is accepted during a renewal too, when answers to earlier requests can come first. An
  // OPN passes only while one is awaited.
  if (raw.messageType != MessageType::Message && !(opening && opn)) {
    refuse(RefusalKind::Decoding, status::BadUnknownResponse,
           "Unerwartete Nachricht " + transport::lettersOf(raw.messageType));
  }
  if (opn && chunk.securityPolicyUri != security_.policy->uri) {
    refuse(RefusalKind::Security, status::BadSecurityPolicyRejected,
           "Server antwortet mit Sicherheitsrichtlinie " + chunk.securityPolicyUri);
  }
  // The answer to the first OPN names the channel the server made.
  if ((open_ || !opn) && chunk.channelId != channelId_) {
    refuse(RefusalKind::Decoding, status::BadSecureChannelIdInvalid,
           "Antwort für einen anderen Kanal");
  }
  // A chunk that fails its security, is unreadable or breaks the sequence leaves the
  // channel unusable (OPC 10000-6, 6.7.2.4), whichever request it answers.
  const std::span<const std::uint8_t> plain = checked(
      RefusalKind::Security, [&]() __attribute__((hot)) { return unsecured(raw, chunk); });
  checked(
      RefusalKind::Decoding, [&]() __attribute__((hot)) { parseSequenceHeader(chunk, plain); });
  checked(
      RefusalKind::SequenceNumber, [&]() __attribute__((hot)) {
        receiveSequence_.accept(chunk.sequenceNumber);
      });
  return chunk;
}

[[gnu::hot]] std::span<const std::uint8_t> SecureChannel::receive(
    MessageType messageType, std::span<const std::uint32_t> requestIds, std::uint32_t& answered,
    Clock::time_point deadline) {
  const bool opening = messageType == MessageType::OpenSecureChannel;
  while (true) {
    const ReceivedChunk chunk = nextChecked(opening, deadline);
    const bool ours =
        std::find(requestIds.begin(), requestIds.end(), chunk.requestId) != requestIds.end();
    // While an OPN answer is awaited, own id and OPN type must go together. An OPN for a foreign
    // id or a MSG for the own id is refused; a MSG for a foreign id passes and is handled as
    // another request's answer.
    if (opening && ours != (chunk.messageType == MessageType::OpenSecureChannel)) {
      refuse(RefusalKind::Decoding, status::BadUnknownResponse,
             "Unerwartete Nachricht " + transport::lettersOf(chunk.messageType) + " für Anfrage " +
                 std::to_string(chunk.requestId));
    }
    // assembling_ is a member, so a message half read when a deadline passed is carried on by the
    // next receive(). The id is looked up for the first chunk; later ones have to match it.
    if (assembling_ == 0) {
      // Each chunk of a request's answer carries its id (OPC 10000-6, 6.7.2.4): one that
      // names no request of ours cannot be given to any.
      if (!ours && !awaitedElsewhere(chunk.requestId)) {
        refuse(RefusalKind::RequestId, status::BadUnknownResponse,
               chunk.requestId == 0 || chunk.requestId > lastRequestId_
                   ? "Antwort auf Anfrage " + std::to_string(chunk.requestId) +
                         ", die nie gesendet wurde"
                   : "Zweite Antwort auf Anfrage " + std::to_string(chunk.requestId));
      }
      // Cleared when the next message begins and not when one ends, so the span receive() returned
      // stays valid until then.
      assembler_.clear();
      assembling_ = chunk.requestId;
    } else if (chunk.requestId != assembling_) {
      // The rest of the message would still arrive; the stream cannot be resynchronised.
      refuse(RefusalKind::RequestId, status::BadUnknownResponse,
             "Chunk für Anfrage " + std::to_string(chunk.requestId) +
                 " mitten in der Antwort auf Anfrage " + std::to_string(assembling_));
    }
    bool whole = false;
    try {
      whole = checked(
          RefusalKind::Decoding, [&]() __attribute__((hot)) { return assembler_.add(chunk); });
    } catch (const MessageAborted& aborted) {
      assembling_ = 0;
      if (ours) {
        answered = chunk.requestId;
        forget(pending_, answered);
        throw;
      }
      settleOther(chunk.requestId, &aborted);
      continue;
    }
    if (!whole) continue;
    assembling_ = 0;
    if (ours) {
      answered = chunk.requestId;
      forget(pending_, answered);
      return assembler_.message();
    }
    settleOther(chunk.requestId, nullptr);
  }
}

void SecureChannel::settleOther(std::uint32_t requestId, const MessageAborted* aborted) {
  const transport::Trace& trace = connection_.trace();
  // The id leaves abandoned_ with its late answer, so a second answer to it is refused.
  if (forget(abandoned_, requestId)) {
    ++droppedAnswers_;
    if (trace.on()) {
      trace.note("Späte Antwort", "Antwort auf Anfrage " + std::to_string(requestId) +
                                      " nach Ablauf ihrer Frist verworfen");
    }
    return;
  }
  const std::span<const std::uint8_t> body =
      aborted ? std::span<const std::uint8_t>{} : assembler_.message();
  if (keptBytes_ + body.size() > kMaxKeptBytes) {
    refuse(RefusalKind::Decoding, status::BadResponseTooLarge,
           "Zurückgehaltene Antworten anderer Anfragen überschreiten " +
               std::to_string(kMaxKeptBytes) + " Bytes");
  }
  KeptAnswer& kept = kept_.emplace_back();
  kept.requestId = requestId;
  kept.arrivedAt = clock_.steadyNow();
  if (!spareBodies_.empty()) {
    kept.body = std::move(spareBodies_.back());
    spareBodies_.pop_back();
  }
  kept.body.assign(body.begin(), body.end());
  if (aborted) {
    kept.abortStatus = aborted->status();
    kept.abortText = aborted->what();
  }
  keptBytes_ += body.size();
}

void SecureChannel::spare(std::vector<std::uint8_t>&& body) {
  // body is moved from only when it is stored, and otherwise stays with the caller. Four spares of
  // at most 65536 bytes bound this reserve at 256 KiB.
  if (spareBodies_.size() == kSpareBodies || body.capacity() > kSpareBodyCapacity) return;
  spareBodies_.push_back(std::move(body));
}

[[gnu::hot]] bool SecureChannel::forget(std::vector<std::uint32_t>& ids, std::uint32_t requestId) {
  const auto found = std::find(ids.begin(), ids.end(), requestId);
  if (found == ids.end()) return false;
  // erase() keeps the order of the rest, which abandon() relies on to push out the oldest id.
  ids.erase(found);
  return true;
}

void SecureChannel::fail(std::uint32_t status, const std::string& detail) {
  open_ = false;
  connection_.close();
  throw StackError(status, detail);
}

// Closes before it throws, so callers have nothing left to shut down. pending_ and kept_ stay as
// they are until the next open().
void SecureChannel::refuse(RefusalKind kind, std::uint32_t status, const std::string& detail) {
  open_ = false;
  connection_.close();
  if (connection_.trace().on()) {
    connection_.trace().note("Antwort verworfen", std::string(refusalKindName(kind)) + ": " +
                                                      detail + ", Status " +
                                                      formatStatusCode(status));
  }
  throw RefusedAnswer(kind, status, detail);
}

}  // namespace opcua::channel

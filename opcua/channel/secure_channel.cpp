#include "opcua/channel/secure_channel.h"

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

}  // namespace

void SecureChannel::configure(ChannelSecurity security) {
  if (open_) throw StackError(status::BadInvalidState, "Sicherer Kanal ist schon offen");
  if (!security.policy) misconfigured("Keine Sicherheitsrichtlinie angegeben");
  const bool securedPolicy = security.policy->id != crypto::SecurityPolicyId::None;
  const bool securedMode = security.mode != MessageSecurityMode::None;
  if (securedMode && security.mode != MessageSecurityMode::Sign &&
      security.mode != MessageSecurityMode::SignAndEncrypt) {
    misconfigured("Ungültiger Sicherheitsmodus");
  }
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
  header.requestHandle = ++lastRequestHandle_;
  header.timeoutHint = static_cast<std::uint32_t>(timeoutHint.count());
}

void SecureChannel::open(Clock::time_point deadline) {
  // Each channel numbers its chunks and tokens afresh, and its Issue request names no channel
  // yet: the server gives it its id (OPC 10000-6, 6.7.4).
  open_ = false;
  prepared_ = false;
  channelId_ = 0;
  sendSequence_ = 1;
  receiveSequence_ = SequenceCheck{};
  symmetric_.reset(*security_.policy, security_.mode);
  openOrRenew(false, deadline);
}

void SecureChannel::openOrRenew(bool renew, Clock::time_point deadline) {
  const crypto::SecurityPolicy& policy = *security_.policy;
  const transport::Trace& trace = connection_.trace();
  const Clock::time_point started = trace.start();
  OpenSecureChannelRequest request;
  stampRequestHeader(request.requestHeader, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                deadline - Clock::now()));
  request.requestType = renew ? SecurityTokenRequestType::Renew : SecurityTokenRequestType::Issue;
  request.securityMode = security_.mode;
  // Each token gets keys from new nonces (OPC 10000-6, 6.7.5).
  request.clientNonce =
      secured() ? crypto::randomBytes(policy.nonceLength) : std::vector<std::uint8_t>{};
  request.requestedLifetime = kRequestedLifetimeMs;
  Writer w;
  encodeMessage(w, request);
  const auto sentAt = clock_.steadyNow();
  const auto response = decodeResponse<OpenSecureChannelResponse>(
      exchange(MessageType::OpenSecureChannel, w.data(), deadline), &trace);
  const ChannelSecurityToken& token = response.securityToken;
  if (renew && token.channelId != channelId_) {
    fail(status::BadSecureChannelIdInvalid, "Erneuertes Token nennt einen anderen Kanal");
  }
  if (token.revisedLifetime == 0) fail(status::BadSecureChannelClosed, "Token ohne Lebensdauer");
  TokenKeys keys{token.tokenId, {}, {}};
  if (secured()) {
    const std::size_t nonceLength = response.serverNonce ? response.serverNonce->size() : 0;
    if (nonceLength != policy.nonceLength) {
      fail(status::BadNonceInvalid, "Server-Nonce hat " + std::to_string(nonceLength) + " statt " +
                                        std::to_string(policy.nonceLength) + " Bytes");
    }
    keys = deriveTokenKeys(policy, token.tokenId, *request.clientNonce, *response.serverNonce);
  }
  channelId_ = token.channelId;
  symmetric_.addToken(std::move(keys));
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
      openOrRenew(true, deadline);
    } catch (const StackError& e) {
      // A refused renewal leaves a token that is about to expire: close the channel so the
      // next attempt builds a new one instead of asking for a renewal again.
      open_ = false;
      connection_.close();
      throwAs(e, e.status(),
              std::string("Erneuerung des sicheren Kanals fehlgeschlagen: ") + e.what());
    }
  }
  prepared_ = true;
}

[[gnu::hot]] std::span<const std::uint8_t> SecureChannel::call(
    std::span<const std::uint8_t> request, Clock::time_point deadline) {
  if (!prepared_) prepareCall(deadline);
  prepared_ = false;
  if (!isOpen()) throw StackError(status::BadSecureChannelClosed, "Sicherer Kanal ist geschlossen");
  return exchange(MessageType::Message, request, deadline);
}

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
    send(MessageType::CloseSecureChannel, ++lastRequestId_, w.data(), deadline);
    if (connection_.trace().on()) {
      connection_.trace().note("CloseSecureChannel", "Kanal " + std::to_string(channelId_));
    }
  } catch (const std::exception&) {
    // Closing is best effort: the socket goes away right after.
  }
}

std::span<const std::uint8_t> SecureChannel::exchange(MessageType messageType,
                                                      std::span<const std::uint8_t> body,
                                                      Clock::time_point deadline) {
  const std::uint32_t requestId = ++lastRequestId_;
  send(messageType, requestId, body, deadline);
  return receive(messageType, requestId, deadline);
}

[[gnu::hot]] void SecureChannel::send(MessageType messageType, std::uint32_t requestId,
                                      std::span<const std::uint8_t> body,
                                      Clock::time_point deadline) {
  ChunkFrame frame{messageType, channelId_, tokenId(), requestId};
  ChunkSealer* sealer = symmetric_.sealer();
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
  return symmetric_.open(raw, chunk.tokenId, chunk.body);
}

[[gnu::hot]] std::span<const std::uint8_t> SecureChannel::receive(MessageType messageType,
                                                                  std::uint32_t requestId,
                                                                  Clock::time_point deadline) {
  assembler_.clear();
  const bool opening = messageType == MessageType::OpenSecureChannel;
  while (true) {
    const transport::Chunk raw = connection_.receiveChunk(deadline);
    ReceivedChunk chunk;
    try {
      chunk = parseSecurityHeader(raw);
    } catch (const StackError& e) {
      refuse(RefusalKind::Decoding, e.status(), e.what());
    }
    if (raw.messageType != (opening ? MessageType::OpenSecureChannel : MessageType::Message)) {
      refuse(RefusalKind::Decoding, status::BadUnknownResponse,
             "Unerwartete Nachricht " + transport::lettersOf(raw.messageType));
    }
    if (opening) {
      if (chunk.securityPolicyUri != security_.policy->uri) {
        refuse(RefusalKind::Security, status::BadSecurityPolicyRejected,
               "Server antwortet mit Sicherheitsrichtlinie " + chunk.securityPolicyUri);
      }
      if (open_ && chunk.channelId != channelId_) {
        refuse(RefusalKind::Decoding, status::BadSecureChannelIdInvalid,
               "Antwort für einen anderen Kanal");
      }
    } else if (chunk.channelId != channelId_) {
      refuse(RefusalKind::Decoding, status::BadSecureChannelIdInvalid,
             "Antwort für einen anderen Kanal");
    }
    // A chunk that fails its security, is unreadable or breaks the sequence leaves the
    // channel unusable (OPC 10000-6, 6.7.2.4).
    std::span<const std::uint8_t> plain;
    try {
      plain = unsecured(raw, chunk);
    } catch (const StackError& e) {
      refuse(e.status() == status::BadDecodingError ? RefusalKind::Decoding : RefusalKind::Security,
             e.status(), e.what());
    }
    try {
      parseSequenceHeader(chunk, plain);
    } catch (const StackError& e) {
      refuse(RefusalKind::Decoding, e.status(), e.what());
    }
    try {
      receiveSequence_.accept(chunk.sequenceNumber);
    } catch (const StackError& e) {
      refuse(RefusalKind::SequenceNumber, e.status(), e.what());
    }
    if (chunk.requestId != requestId) {
      refuse(RefusalKind::RequestId, status::BadUnknownResponse,
             "Antwort auf Anfrage " + std::to_string(chunk.requestId) + " statt " +
                 std::to_string(requestId));
    }
    try {
      if (assembler_.add(chunk)) return assembler_.message();
    } catch (const MessageAborted&) {
      throw;  // that one message is lost; the channel goes on
    } catch (const StackError& e) {
      // The rest of the message would still arrive; the stream cannot be resynchronised.
      refuse(RefusalKind::Decoding, e.status(), e.what());
    }
  }
}

void SecureChannel::fail(std::uint32_t status, const std::string& detail) {
  open_ = false;
  connection_.close();
  throw StackError(status, detail);
}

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

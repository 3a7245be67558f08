#include "opcua/session/session.h"

#include <cmath>

#include "opcua/channel/refused_answer.h"
#include "opcua/crypto/symmetric.h"
#include "opcua/messages/endpoint_messages.h"
#include "opcua/messages/session_messages.h"
#include "opcua/session/session_signatures.h"

namespace opcua::session {
namespace {

std::span<const std::uint8_t> bytesOf(const UaByteString& b) {
  return b ? std::span<const std::uint8_t>(*b) : std::span<const std::uint8_t>();
}

// The server certificate a secured endpoint announced, as CreateSession must repeat it: its
// leaf, as either field may hold the chain or the leaf alone (OPC 10000-6, 6.2.6).
void checkSameCertificate(const EndpointDescription& endpoint, const UaByteString& fromSession) {
  const auto leafOf = [](const UaByteString& field) {
    try {
      return crypto::Certificate::fromDer(bytesOf(field)).der();
    } catch (const StackError&) {
      return std::vector<std::uint8_t>{};
    }
  };
  const std::vector<std::uint8_t> leaf = leafOf(fromSession);
  if (leaf.empty() || leaf != leafOf(endpoint.serverCertificate)) {
    throw StackError(status::BadCertificateInvalid,
                     "Zertifikat in CreateSession weicht vom Zertifikat des Endpunkts ab");
  }
}

// The endpoints in CreateSession must include the one chosen from GetEndpoints, or someone
// between us and the server may have offered a weaker one. Servers are asked to fill only
// some fields there, and only those are compared (OPC 10000-4, 5.6.2.2).
void checkEndpointListed(const EndpointChoice& chosen,
                         const std::vector<EndpointDescription>& serverEndpoints) {
  for (const EndpointDescription& e : serverEndpoints) {
    if (e.securityMode == chosen.endpoint.securityMode &&
        e.securityPolicyUri == chosen.endpoint.securityPolicyUri) {
      return;
    }
  }
  throw StackError(status::BadSecurityChecksFailed,
                   "Gewählter Endpunkt fehlt in den Endpunkten von CreateSession");
}

// The login for the trace: token type, its policy and how the password travels, never the
// password itself.
std::string loginText(const EndpointChoice& chosen, const std::string& userName) {
  std::string text = std::string(userTokenTypeName(chosen.token.tokenType)) +
                     ", Token-Richtlinie \"" + chosen.token.policyId.value_or("") + "\"";
  if (chosen.token.tokenType != UserTokenType::UserName) return text;
  text += ", Benutzer \"" + userName + "\", Passwort ";
  return text + (chosen.tokenPolicy->id != crypto::SecurityPolicyId::None
                     ? "verschlüsselt mit " + crypto::policyLabel(*chosen.tokenPolicy)
                     : std::string("nur durch den verschlüsselten Kanal geschützt"));
}

// Whether the server itself turned the user down. An answer we discarded, a timeout or a
// lost connection is no verdict on the login, and says so in its own words.
bool loginRefusedByServer(const StackError& e) {
  if (channel::refusalOf(e)) return false;
  switch (e.status()) {
    case status::BadUserAccessDenied:
    case status::BadIdentityTokenRejected:
    case status::BadIdentityTokenInvalid:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<EndpointDescription> Session::endpoints(const std::string& endpointUrl,
                                                    transport::Clock::time_point deadline) {
  GetEndpointsRequest request;
  request.endpointUrl = endpointUrl;
  return call<GetEndpointsResponse>(request, deadline).endpoints;
}

void Session::create(const std::string& endpointUrl, transport::Clock::time_point deadline) {
  // Sent once the opening's time is spent, it would leave the server a session whose answer
  // nobody waits for, and so one nobody closes.
  if (channel_.clock().steadyNow() >= deadline) {
    throw StackError(status::BadTimeout, "Frist der Verbindung vor CreateSession abgelaufen");
  }
  const transport::Trace& trace = channel_.trace();
  const transport::Clock::time_point started = trace.start();
  const EndpointChoice& chosen = *login_.endpoint;
  CreateSessionRequest request;
  request.clientDescription.applicationUri = login_.applicationUri;
  request.clientDescription.productUri = login_.applicationUri;
  request.clientDescription.applicationName.text = login_.applicationName;
  request.clientDescription.applicationType = ApplicationType::Client;
  request.endpointUrl = endpointUrl;
  request.sessionName = login_.applicationName;
  request.clientNonce = crypto::randomBytes(nonceSize(*chosen.policy));
  if (chosen.secured()) request.clientCertificate = login_.ownCertificate->der();
  request.requestedSessionTimeout = kRequestedTimeoutMs;
  request.maxResponseMessageSize = transport::UaTcpConnection::kMaxMessageSize;
  auto response = call<CreateSessionResponse>(request, deadline);
  // Held from here on, so that a failed check below still closes the session.
  requestHeader_.authenticationToken = response.authenticationToken;
  created_ = true;
  serverNonce_ = response.serverNonce.value_or(std::vector<std::uint8_t>{});
  if (chosen.secured()) {
    checkSameCertificate(chosen.endpoint, response.serverCertificate);
    checkEndpointListed(chosen, response.serverEndpoints);
    if (serverNonce_.size() < nonceSize(*chosen.policy)) {
      throw StackError(status::BadNonceInvalid, "Nonce des Servers in CreateSession zu kurz (" +
                                                    std::to_string(serverNonce_.size()) +
                                                    " Bytes)");
    }
    checkServerSignature(
        *chosen.policy, crypto::Certificate::fromDer(bytesOf(response.serverCertificate)),
        login_.ownCertificate->der(), *request.clientNonce, response.serverSignature);
  }
  if (trace.on()) {
    trace.step(
        "CreateSession",
        "Sitzungs-Timeout " + std::to_string(std::llround(response.revisedSessionTimeout)) +
            " ms (erbeten " + std::to_string(std::llround(kRequestedTimeoutMs)) +
            " ms), Server-Nonce " + std::to_string(serverNonce_.size()) + " Bytes" +
            (chosen.secured() ? ", Serverzertifikat wie im Endpunkt, Serversignatur gültig" : ""),
        started);
  }
}

void Session::activate(transport::Clock::time_point deadline) {
  const transport::Trace& trace = channel_.trace();
  const transport::Clock::time_point started = trace.start();
  const EndpointChoice& chosen = *login_.endpoint;
  // The leaf of the server's certificate chain is signed, and encrypts a password.
  std::optional<crypto::Certificate> server;
  if (chosen.endpoint.serverCertificate) {
    server = crypto::Certificate::fromDer(*chosen.endpoint.serverCertificate);
  }
  ActivateSessionRequest request;
  if (chosen.secured()) {
    request.clientSignature =
        clientSignature(*chosen.policy, *login_.ownKey, server->der(), serverNonce_);
  }
  const bool byName = chosen.token.tokenType == UserTokenType::UserName;
  if (byName) {
    request.userIdentityToken = toExtensionObject(
        userNameToken(chosen.token, *chosen.tokenPolicy, server ? &*server : nullptr,
                      login_.userName, login_.password, serverNonce_));
  } else {
    request.userIdentityToken = toExtensionObject(AnonymousIdentityToken{chosen.token.policyId});
  }
  ActivateSessionResponse response;
  try {
    response = call<ActivateSessionResponse>(request, deadline);
  } catch (const StackError& e) {
    if (!byName || !loginRefusedByServer(e)) throw;
    throw StackError(e.status(),
                     "Anmeldung als Benutzer \"" + login_.userName + "\" abgelehnt: " + e.what());
  }
  if (response.serverNonce) serverNonce_ = *response.serverNonce;
  if (trace.on()) trace.step("ActivateSession", loginText(chosen, login_.userName), started);
}

void Session::adopt(const SessionIdentity& identity) {
  requestHeader_.authenticationToken = identity.authenticationToken;
  login_.endpoint = identity.endpoint;
  serverNonce_ = identity.serverNonce;
  created_ = true;
}

std::optional<SessionIdentity> Session::identity() const {
  if (!created_) return std::nullopt;
  return SessionIdentity{requestHeader_.authenticationToken, login_.endpoint, serverNonce_};
}

void Session::close(transport::Clock::time_point deadline) {
  if (!created_) return;
  CloseSessionRequest request;
  request.deleteSubscriptions = true;
  const transport::Clock::time_point started = channel_.trace().start();
  const channel::SentRequest sent = send(
      request,
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - transport::Clock::now()),
      deadline);
  // Forgotten once an answer came, whatever it says: a request that could not go out, or one
  // whose answer never came, may not have reached the server, and the session stays held for
  // the next connection to close or re-activate.
  const std::span<const std::uint8_t> answer = channel_.awaitResponse(sent.requestId, deadline);
  created_ = false;
  channel::decodeResponse<CloseSessionResponse>(answer, &channel_.trace());
  channel_.trace().step("CloseSession", "Sitzung geschlossen", started);
}

}  // namespace opcua::session

#include "opcua/session/session.h"

#include <random>

#include "opcua/messages/endpoint_messages.h"
#include "opcua/messages/session_messages.h"

namespace opcua::session {
namespace {

constexpr std::string_view kApplicationUri = "urn:tervalo:TervaloOPCClient";
constexpr std::string_view kApplicationName = "TervaloOPCClient";

std::vector<std::uint8_t> randomNonce(std::size_t size) {
  std::random_device source;
  std::vector<std::uint8_t> nonce(size);
  for (auto& b : nonce) b = static_cast<std::uint8_t>(source());
  return nonce;
}

}  // namespace

std::string Session::anonymousPolicyId(const std::string& endpointUrl,
                                       transport::Clock::time_point deadline) {
  GetEndpointsRequest request;
  request.endpointUrl = endpointUrl;
  const auto response = call<GetEndpointsResponse>(request, deadline);
  for (const EndpointDescription& endpoint : response.endpoints) {
    if (endpoint.securityMode != MessageSecurityMode::None ||
        endpoint.securityPolicyUri != channel::kSecurityPolicyNone) {
      continue;
    }
    for (const UserTokenPolicy& policy : endpoint.userIdentityTokens) {
      if (policy.tokenType == UserTokenType::Anonymous) return policy.policyId.value_or("");
    }
  }
  throw StackError(status::BadSecurityPolicyRejected,
                   "Server bietet keinen Endpunkt mit SecurityPolicy None und anonymer Anmeldung");
}

void Session::create(const std::string& endpointUrl, transport::Clock::time_point deadline) {
  CreateSessionRequest request;
  request.clientDescription.applicationUri = std::string(kApplicationUri);
  request.clientDescription.productUri = std::string(kApplicationUri);
  request.clientDescription.applicationName.text = std::string(kApplicationName);
  request.clientDescription.applicationType = ApplicationType::Client;
  request.endpointUrl = endpointUrl;
  request.sessionName = std::string(kApplicationName);
  request.clientNonce = randomNonce(kNonceSize);
  request.requestedSessionTimeout = kRequestedTimeoutMs;
  request.maxResponseMessageSize = transport::UaTcpConnection::kMaxMessageSize;
  const auto response = call<CreateSessionResponse>(request, deadline);
  requestHeader_.authenticationToken = response.authenticationToken;
  created_ = true;
}

void Session::activate(const std::string& policyId, transport::Clock::time_point deadline) {
  policyId_ = policyId;
  ActivateSessionRequest request;
  request.userIdentityToken = toExtensionObject(AnonymousIdentityToken{policyId});
  call<ActivateSessionResponse>(request, deadline);
}

void Session::adopt(const SessionIdentity& identity) {
  requestHeader_.authenticationToken = identity.authenticationToken;
  policyId_ = identity.policyId;
  created_ = true;
}

void Session::reactivate(transport::Clock::time_point deadline) { activate(policyId_, deadline); }

std::optional<SessionIdentity> Session::identity() const {
  if (!created_) return std::nullopt;
  return SessionIdentity{requestHeader_.authenticationToken, policyId_};
}

void Session::close(transport::Clock::time_point deadline) {
  if (!created_) return;
  created_ = false;
  CloseSessionRequest request;
  request.deleteSubscriptions = true;
  call<CloseSessionResponse>(request, deadline);
}

}  // namespace opcua::session

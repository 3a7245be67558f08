#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "opcua/crypto/rsa_key.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/messages/messages.h"
#include "secured_peer.h"
#include "service_message.h"

// How a script of the secured peer reads the request it is handed and writes its reply.
namespace testsupport {

template <opcua::Structure Request>
Request decoded(const SeenRequest& seen) {
  return decodedMessage<Request>(seen.message);
}

inline opcua::RequestHeader headerOf(const SeenRequest& seen) {
  return requestHead(seen.message).header;
}

// The session the request's authentication token names; 0 for none of the test servers'.
inline std::uint32_t sessionOf(const SeenRequest& seen) {
  return requestHead(seen.message).session();
}

// response as the answer to the request with this handle.
template <opcua::Structure Response>
PeerReply encodedFor(Response response, std::uint32_t requestHandle) {
  return {answerMessage(std::move(response), requestHandle)};
}

template <opcua::Structure Response>
PeerReply encoded(Response response, const SeenRequest& request) {
  return encodedFor(std::move(response), headerOf(request).requestHandle);
}

inline PeerReply faultFor(std::uint32_t requestHandle, std::uint32_t code) {
  return {faultMessage(requestHandle, code)};
}

inline PeerReply fault(const SeenRequest& request, std::uint32_t code) {
  return faultFor(headerOf(request).requestHandle, code);
}

// What a server answers CreateSession with to prove its key: the client's certificate and
// nonce, signed under the policy's asymmetric signature.
inline opcua::SignatureData serverSignatureFor(const opcua::CreateSessionRequest& request,
                                               const opcua::crypto::PrivateKey& key,
                                               const opcua::crypto::SecurityPolicy& policy) {
  std::vector<std::uint8_t> signedData =
      request.clientCertificate.value_or(std::vector<std::uint8_t>{});
  const std::vector<std::uint8_t> nonce = request.clientNonce.value_or(std::vector<std::uint8_t>{});
  signedData.insert(signedData.end(), nonce.begin(), nonce.end());
  opcua::SignatureData signature;
  signature.algorithm = std::string(policy.asymmetricSignatureUri);
  signature.signature = opcua::crypto::rsaSign(key, policy.asymmetricSignature, signedData);
  return signature;
}

}  // namespace testsupport

#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "opcua/crypto/certificate.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/encoding/extension_object.h"
#include "opcua/messages/session_messages.h"

namespace opcua::session {

// The signatures and the user token of a session on a secured endpoint (OPC 10000-4, 5.6.2,
// 5.6.3 and 7.36).

// The server proves it holds its key by signing our certificate and nonce. Throws
// StackError(BadApplicationSignatureInvalid) when the signature is missing, uses another
// algorithm than the policy's or does not verify.
void checkServerSignature(const crypto::SecurityPolicy& policy, const crypto::Certificate& server,
                          std::span<const std::uint8_t> clientCertificate,
                          std::span<const std::uint8_t> clientNonce,
                          const SignatureData& signature);

// Our proof for ActivateSession: the server certificate (the leaf of a chain) and its latest
// nonce, signed.
SignatureData clientSignature(const crypto::SecurityPolicy& policy, const crypto::PrivateKey& key,
                              std::span<const std::uint8_t> serverCertificate,
                              std::span<const std::uint8_t> serverNonce);

// A user name token; the password is encrypted for the server certificate with the token
// policy's algorithm, as length, password and server nonce (OPC 10000-4, 7.36.2.2), unless
// the token policy is None (then only an encrypting channel carries it).
UserNameIdentityToken userNameToken(const UserTokenPolicy& token,
                                    const crypto::SecurityPolicy& tokenPolicy,
                                    const crypto::Certificate* server, const std::string& userName,
                                    const std::string& password,
                                    std::span<const std::uint8_t> serverNonce);

}  // namespace opcua::session

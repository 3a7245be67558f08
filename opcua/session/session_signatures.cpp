/*
 * Builds and checks the cryptographic proofs exchanged while a session is set up. Session::create
 * passes the server's answer to the check here, and Session::activate then gets its client
 * signature and, for a login by name, its user token. Both signatures cover a certificate followed
 * by a nonce, each belonging to the side that verifies. The functions keep no state, so the caller
 * must pass the server nonce it currently holds.
 */
#include "opcua/session/session_signatures.h"

#include "opcua/crypto/rsa_key.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/writer.h"

namespace opcua::session {
namespace {

// The order matters: the signer and the verifier must hash the same bytes, certificate first and
// nonce second.
std::vector<std::uint8_t> joined(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

void checkServerSignature(const crypto::SecurityPolicy& policy, const crypto::Certificate& server,
                          std::span<const std::uint8_t> clientCertificate,
                          std::span<const std::uint8_t> clientNonce,
                          const SignatureData& signature) {
  // A missing algorithm is compared as an empty string. The comparison comes first, so the key is
  // used only with the policy's own algorithm.
  if (signature.algorithm.value_or("") != policy.asymmetricSignatureUri) {
    throw StackError(status::BadApplicationSignatureInvalid,
                     "Signatur des Servers mit Algorithmus \"" + signature.algorithm.value_or("") +
                         "\" statt \"" + std::string(policy.asymmetricSignatureUri) + "\"");
  }
  const auto data = joined(clientCertificate, clientNonce);
  // The presence test must stay first, as the verification dereferences the optional signature.
  if (!signature.signature || !crypto::rsaVerify(server.publicKey(), policy.asymmetricSignature,
                                                 data, *signature.signature)) {
    throw StackError(status::BadApplicationSignatureInvalid,
                     "Signatur des Servers in CreateSession ist ungültig");
  }
}

SignatureData clientSignature(const crypto::SecurityPolicy& policy, const crypto::PrivateKey& key,
                              std::span<const std::uint8_t> serverCertificate,
                              std::span<const std::uint8_t> serverNonce) {
  SignatureData result;
  result.algorithm = std::string(policy.asymmetricSignatureUri);
  result.signature =
      crypto::rsaSign(key, policy.asymmetricSignature, joined(serverCertificate, serverNonce));
  return result;
}

UserNameIdentityToken userNameToken(const UserTokenPolicy& token,
                                    const crypto::SecurityPolicy& tokenPolicy,
                                    const crypto::Certificate* server, const std::string& userName,
                                    const std::string& password,
                                    std::span<const std::uint8_t> serverNonce) {
  UserNameIdentityToken result;
  result.policyId = token.policyId;
  result.userName = userName;
  const std::span<const std::uint8_t> secret(reinterpret_cast<const std::uint8_t*>(password.data()),
                                             password.size());
  // Returns before the checks below, so here the server may be null and the nonce empty;
  // encryptionAlgorithm stays unset.
  if (tokenPolicy.id == crypto::SecurityPolicyId::None) {
    result.password = std::vector<std::uint8_t>(secret.begin(), secret.end());
    return result;
  }
  if (!server) {
    throw StackError(status::BadIdentityTokenInvalid,
                     "Kein Serverzertifikat, um das Passwort zu verschlüsseln");
  }
  if (serverNonce.empty()) {
    throw StackError(status::BadNonceInvalid,
                     "Server gab keine Nonce, um das Passwort zu verschlüsseln");
  }
  Writer plain;
  // The length counts password and nonce but not its own four bytes: an 8-byte password with a
  // 32-byte nonce gives 40, and 44 bytes are encrypted. The receiver needs it to find where the
  // password ends and the nonce begins.
  plain.writeUInt32(static_cast<std::uint32_t>(secret.size() + serverNonce.size()));
  plain.writeBytes(secret);
  plain.writeBytes(serverNonce);
  std::vector<std::uint8_t> cipher;
  crypto::rsaEncrypt(server->publicKey(), tokenPolicy.asymmetricEncryption, plain.data(), cipher);
  result.password = std::move(cipher);
  result.encryptionAlgorithm = std::string(tokenPolicy.asymmetricEncryptionUri);
  return result;
}

}  // namespace opcua::session

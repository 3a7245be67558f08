#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "opcua/crypto/rsa_key.h"
#include "opcua/crypto/symmetric.h"

namespace opcua::crypto {

// The security policies this stack speaks (OPC 10000-7, the SecurityPolicy profiles).
enum class SecurityPolicyId {
  None,
  Basic256Sha256,
  Aes128Sha256RsaOaep,
  Aes256Sha256RsaPss,
  Basic256,
  Basic128Rsa15
};

// What one policy uses: the asymmetric algorithms for OpenSecureChannel, the session
// signatures and the user token; the symmetric ones for MSG and CLO chunks with the sizes of
// the keys derived for the channel (OPC 10000-6, 6.7.5). Chunks are encrypted with AES-CBC
// under every policy, with a key of encryptingKeyLength.
struct SecurityPolicy {
  SecurityPolicyId id = SecurityPolicyId::None;
  std::string_view uri{};   // http://opcfoundation.org/UA/SecurityPolicy#...
  std::string_view name{};  // the part after '#', as the INI key SecurityPolicy names it
  RsaEncryption asymmetricEncryption = RsaEncryption::OaepSha1;
  RsaSignature asymmetricSignature = RsaSignature::Pkcs1Sha256;
  std::string_view asymmetricEncryptionUri{};  // UserNameIdentityToken.encryptionAlgorithm
  std::string_view asymmetricSignatureUri{};   // SignatureData.algorithm
  SymmetricSignature symmetricSignature = SymmetricSignature::HmacSha256;
  std::size_t symmetricSignatureSize = 0;
  std::size_t signingKeyLength = 0;
  std::size_t encryptingKeyLength = 0;
  std::size_t symmetricBlockSize = 0;  // also the length of the IV
  KeyDerivation keyDerivation = KeyDerivation::PSha256;
  std::size_t nonceLength = 0;
  std::size_t minAsymmetricKeyBits = 0;
  std::size_t maxAsymmetricKeyBits = 0;
  // Deprecated by OPC 10000-7 (SHA-1): used by name, or where a server offers nothing newer.
  bool deprecated = false;
};

const SecurityPolicy& noSecurity();
// The name, with " (veraltet)" after a deprecated policy, as the trace and the tooltip say it.
std::string policyLabel(const SecurityPolicy& policy);
// None first, then the secured ones from the weakest to the strongest, the deprecated ones
// below every current one.
std::span<const SecurityPolicy> securityPolicies();
const SecurityPolicy* securityPolicyByUri(std::string_view uri);
// By the name after '#', ignoring letter case.
const SecurityPolicy* securityPolicyByName(std::string_view name);

}  // namespace opcua::crypto

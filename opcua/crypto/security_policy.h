#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "opcua/crypto/rsa_key.h"

namespace opcua::crypto {

// The security policies this stack speaks (OPC 10000-7, the SecurityPolicy profiles).
enum class SecurityPolicyId { None, Basic256Sha256, Aes128Sha256RsaOaep, Aes256Sha256RsaPss };

// What one policy uses: the asymmetric algorithms for OpenSecureChannel, the session
// signatures and the user token, and the sizes of the symmetric keys derived for the
// channel (OPC 10000-6, 6.7.5).
struct SecurityPolicy {
  SecurityPolicyId id = SecurityPolicyId::None;
  std::string_view uri;   // http://opcfoundation.org/UA/SecurityPolicy#...
  std::string_view name;  // the part after '#', as the INI key SecurityPolicy names it
  RsaEncryption asymmetricEncryption = RsaEncryption::OaepSha1;
  RsaSignature asymmetricSignature = RsaSignature::Pkcs1Sha256;
  std::string_view asymmetricEncryptionUri;  // UserNameIdentityToken.encryptionAlgorithm
  std::string_view asymmetricSignatureUri;   // SignatureData.algorithm
  std::size_t signingKeyLength = 0;          // HMAC-SHA256 key
  std::size_t encryptingKeyLength = 0;       // AES-128 or AES-256 key
  std::size_t symmetricSignatureSize = 0;    // HMAC-SHA256 output
  std::size_t nonceLength = 0;
  std::size_t minAsymmetricKeyBits = 0;
  std::size_t maxAsymmetricKeyBits = 0;
};

inline constexpr std::size_t kAesBlockSize = 16;

const SecurityPolicy& noSecurity();
// None first, then the secured ones from the weakest to the strongest.
std::span<const SecurityPolicy> securityPolicies();
const SecurityPolicy* securityPolicyByUri(std::string_view uri);
// By the name after '#', ignoring letter case.
const SecurityPolicy* securityPolicyByName(std::string_view name);

}  // namespace opcua::crypto

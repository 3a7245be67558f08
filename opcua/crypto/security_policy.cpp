#include "opcua/crypto/security_policy.h"

#include <algorithm>
#include <array>

#include "opcua/encoding/text_compare.h"

namespace opcua::crypto {
namespace {

constexpr std::string_view kOaepSha1Uri = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr std::string_view kOaepSha256Uri =
    "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";
constexpr std::string_view kPkcs1Sha256Uri = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr std::string_view kPssSha256Uri = "http://opcfoundation.org/UA/security/rsa-pss-sha2-256";

// OPC 10000-7, the SecurityPolicy profiles: all three sign with HMAC-SHA256 under a derived key
// of 256 bits, use nonces of 32 bytes and RSA keys of 2048 to 4096 bits.
constexpr SecurityPolicy secured(SecurityPolicyId id, std::string_view uri, std::string_view name,
                                 RsaEncryption encryption, std::string_view encryptionUri,
                                 RsaSignature signature, std::string_view signatureUri,
                                 std::size_t aesKeyLength) {
  SecurityPolicy p;
  p.id = id;
  p.uri = uri;
  p.name = name;
  p.asymmetricEncryption = encryption;
  p.asymmetricSignature = signature;
  p.asymmetricEncryptionUri = encryptionUri;
  p.asymmetricSignatureUri = signatureUri;
  p.signingKeyLength = 32;
  p.encryptingKeyLength = aesKeyLength;
  p.symmetricSignatureSize = 32;
  p.nonceLength = 32;
  p.minAsymmetricKeyBits = 2048;
  p.maxAsymmetricKeyBits = 4096;
  return p;
}

constexpr SecurityPolicy none() {
  SecurityPolicy p;
  p.uri = "http://opcfoundation.org/UA/SecurityPolicy#None";
  p.name = "None";
  return p;
}

constexpr std::array<SecurityPolicy, 4> kPolicies = {
    none(),
    secured(SecurityPolicyId::Aes128Sha256RsaOaep,
            "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
            "Aes128_Sha256_RsaOaep", RsaEncryption::OaepSha1, kOaepSha1Uri,
            RsaSignature::Pkcs1Sha256, kPkcs1Sha256Uri, 16),
    secured(SecurityPolicyId::Basic256Sha256,
            "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", "Basic256Sha256",
            RsaEncryption::OaepSha1, kOaepSha1Uri, RsaSignature::Pkcs1Sha256, kPkcs1Sha256Uri, 32),
    secured(SecurityPolicyId::Aes256Sha256RsaPss,
            "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss",
            "Aes256_Sha256_RsaPss", RsaEncryption::OaepSha256, kOaepSha256Uri,
            RsaSignature::PssSha256, kPssSha256Uri, 32),
};

}  // namespace

const SecurityPolicy& noSecurity() { return kPolicies[0]; }

std::span<const SecurityPolicy> securityPolicies() { return kPolicies; }

const SecurityPolicy* securityPolicyByUri(std::string_view uri) {
  const auto it = std::find_if(kPolicies.begin(), kPolicies.end(),
                               [uri](const SecurityPolicy& p) { return p.uri == uri; });
  return it == kPolicies.end() ? nullptr : &*it;
}

const SecurityPolicy* securityPolicyByName(std::string_view name) {
  const auto it = std::find_if(kPolicies.begin(), kPolicies.end(), [name](const SecurityPolicy& p) {
    return equalsIgnoringCase(p.name, name);
  });
  return it == kPolicies.end() ? nullptr : &*it;
}

}  // namespace opcua::crypto

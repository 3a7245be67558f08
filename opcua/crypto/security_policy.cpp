/*
 * Holds the security policies as one constant table and finds a row by URI or by name. A row ties
 * together what has to match for a policy: the RSA schemes with the URIs that announce them, the
 * HMAC, the key lengths, the key derivation and the accepted RSA key sizes. Code elsewhere reads
 * these fields instead of branching on the policy; deriveKeys, for instance, cuts Basic256
 * material into 24 bytes for signing, 32 for encrypting and one cipher block for the IV. Lengths
 * are in bytes, the RSA limits in bits.
 */
#include "opcua/crypto/security_policy.h"

#include <algorithm>
#include <array>

#include "opcua/encoding/text_compare.h"

namespace opcua::crypto {
namespace {

// The algorithm URIs are kept apart from the table because rows share them: this one serves
// Basic256, Aes128_Sha256_RsaOaep and Basic256Sha256. Each must name the same algorithm as the
// enum value beside it in the row, as nothing here compares the two.
constexpr std::string_view kOaepSha1Uri = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr std::string_view kOaepSha256Uri =
    "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";
constexpr std::string_view kPkcs1Sha256Uri = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
// Used by Aes256_Sha256_RsaPss alone, together with the OAEP-SHA256 URI.
constexpr std::string_view kPssSha256Uri = "http://opcfoundation.org/UA/security/rsa-pss-sha2-256";
constexpr std::string_view kPkcs1v15Uri = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
// The signature of both rows marked deprecated; rsaSign and rsaVerify may refuse it where the
// system's OpenSSL forbids SHA-1.
constexpr std::string_view kPkcs1Sha1Uri = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";

// OPC 10000-7, the SecurityPolicy profiles; a policy is one row.
constexpr std::array<SecurityPolicy, 6> kPolicies = {{
    {.uri = "http://opcfoundation.org/UA/SecurityPolicy#None", .name = "None"},
    {.id = SecurityPolicyId::Basic128Rsa15,
     .uri = "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15",
     .name = "Basic128Rsa15",
     .asymmetricEncryption = RsaEncryption::Pkcs1v15,
     .asymmetricSignature = RsaSignature::Pkcs1Sha1,
     .asymmetricEncryptionUri = kPkcs1v15Uri,
     .asymmetricSignatureUri = kPkcs1Sha1Uri,
     .symmetricSignature = SymmetricSignature::HmacSha1,
     .symmetricSignatureSize = 20,
     .signingKeyLength = 16,
     .encryptingKeyLength = 16,
     .symmetricBlockSize = kAesBlockSize,
     .keyDerivation = KeyDerivation::PSha1,
     .nonceLength = 16,
     .minAsymmetricKeyBits = 1024,
     .maxAsymmetricKeyBits = 2048,
     .deprecated = true},
    {.id = SecurityPolicyId::Basic256,
     .uri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256",
     .name = "Basic256",
     .asymmetricEncryption = RsaEncryption::OaepSha1,
     .asymmetricSignature = RsaSignature::Pkcs1Sha1,
     .asymmetricEncryptionUri = kOaepSha1Uri,
     .asymmetricSignatureUri = kPkcs1Sha1Uri,
     .symmetricSignature = SymmetricSignature::HmacSha1,
     .symmetricSignatureSize = 20,
     .signingKeyLength = 24,
     .encryptingKeyLength = 32,
     .symmetricBlockSize = kAesBlockSize,
     .keyDerivation = KeyDerivation::PSha1,
     .nonceLength = 32,
     .minAsymmetricKeyBits = 1024,
     .maxAsymmetricKeyBits = 2048,
     .deprecated = true},
    {.id = SecurityPolicyId::Aes128Sha256RsaOaep,
     .uri = "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
     .name = "Aes128_Sha256_RsaOaep",
     .asymmetricEncryption = RsaEncryption::OaepSha1,
     .asymmetricSignature = RsaSignature::Pkcs1Sha256,
     .asymmetricEncryptionUri = kOaepSha1Uri,
     .asymmetricSignatureUri = kPkcs1Sha256Uri,
     .symmetricSignature = SymmetricSignature::HmacSha256,
     .symmetricSignatureSize = 32,
     .signingKeyLength = 32,
     .encryptingKeyLength = 16,
     .symmetricBlockSize = kAesBlockSize,
     .keyDerivation = KeyDerivation::PSha256,
     .nonceLength = 32,
     .minAsymmetricKeyBits = 2048,
     .maxAsymmetricKeyBits = 4096},
    {.id = SecurityPolicyId::Basic256Sha256,
     .uri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
     .name = "Basic256Sha256",
     .asymmetricEncryption = RsaEncryption::OaepSha1,
     .asymmetricSignature = RsaSignature::Pkcs1Sha256,
     .asymmetricEncryptionUri = kOaepSha1Uri,
     .asymmetricSignatureUri = kPkcs1Sha256Uri,
     .symmetricSignature = SymmetricSignature::HmacSha256,
     .symmetricSignatureSize = 32,
     .signingKeyLength = 32,
     .encryptingKeyLength = 32,
     .symmetricBlockSize = kAesBlockSize,
     .keyDerivation = KeyDerivation::PSha256,
     .nonceLength = 32,
     .minAsymmetricKeyBits = 2048,
     .maxAsymmetricKeyBits = 4096},
    {.id = SecurityPolicyId::Aes256Sha256RsaPss,
     .uri = "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss",
     .name = "Aes256_Sha256_RsaPss",
     .asymmetricEncryption = RsaEncryption::OaepSha256,
     .asymmetricSignature = RsaSignature::PssSha256,
     .asymmetricEncryptionUri = kOaepSha256Uri,
     .asymmetricSignatureUri = kPssSha256Uri,
     .symmetricSignature = SymmetricSignature::HmacSha256,
     .symmetricSignatureSize = 32,
     .signingKeyLength = 32,
     .encryptingKeyLength = 32,
     .symmetricBlockSize = kAesBlockSize,
     .keyDerivation = KeyDerivation::PSha256,
     .nonceLength = 32,
     .minAsymmetricKeyBits = 2048,
     .maxAsymmetricKeyBits = 4096},
}};

}  // namespace

// Relies on None being the first row, so a new policy must not be put before it. That row sets
// only its URI and name and leaves the rest at the defaults of SecurityPolicy.
const SecurityPolicy& noSecurity() { return kPolicies[0]; }

// Text for display: Basic256 becomes "Basic256 (veraltet)". securityPolicyByName compares the bare
// name, so a label with the suffix does not find its row again.
std::string policyLabel(const SecurityPolicy& policy) {
  return std::string(policy.name) + (policy.deprecated ? " (veraltet)" : "");
}

// A view of the constant table in its own order, None included; it stays valid for the life of the
// program.
std::span<const SecurityPolicy> securityPolicies() { return kPolicies; }

const SecurityPolicy* securityPolicyByUri(std::string_view uri) {
  const auto it = std::find_if(kPolicies.begin(), kPolicies.end(),
                               [uri](const SecurityPolicy& p) { return p.uri == uri; });
  // Null for an unknown URI, which the caller has to check. Otherwise the pointer leads into the
  // table and must not be freed.
  return it == kPolicies.end() ? nullptr : &*it;
}

const SecurityPolicy* securityPolicyByName(std::string_view name) {
  const auto it = std::find_if(kPolicies.begin(), kPolicies.end(), [name](const SecurityPolicy& p) {
    // Case is ignored but punctuation counts: "basic256sha256" finds Basic256Sha256, while
    // "Aes128Sha256RsaOaep" finds nothing because the name has underscores.
    return equalsIgnoringCase(p.name, name);
  });
  return it == kPolicies.end() ? nullptr : &*it;
}

}  // namespace opcua::crypto

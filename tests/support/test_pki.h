#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "opcua/crypto/certificate.h"
#include "opcua/crypto/rsa_key.h"

namespace testsupport {

// Certificates and revocation lists as a plant's CA issues them, made at test time.

struct CertificateSpec {
  std::string commonName;
  bool ca = false;             // basic constraints CA:TRUE
  bool mayIssue = true;        // a CA's key usage holds keyCertSign
  std::string applicationUri;  // a leaf's, first in the subject alternative name
  std::vector<std::string> dnsNames{"localhost"};
  std::vector<std::string> ipAddresses{"127.0.0.1"};
  std::chrono::seconds validFrom = -std::chrono::hours(24);  // from now
  std::chrono::seconds validUntil = std::chrono::hours(24 * 365);
};

struct Issued {
  opcua::crypto::PrivateKey key;
  opcua::crypto::Certificate certificate;
};

// Signed with SHA-256 by issuer's key, or self-signed without one. key: the subject's key;
// without one a new RSA 2048 key. Serial numbers count up in the process.
Issued issue(const CertificateSpec& spec, const Issued* issuer,
             const opcua::crypto::PrivateKey* key = nullptr);

struct RevocationSpec {
  std::vector<const opcua::crypto::Certificate*> revoked{};
  std::chrono::seconds thisUpdate = -std::chrono::hours(1);  // from now
  std::chrono::seconds nextUpdate = std::chrono::hours(24 * 7);
  // Signed with this key instead of the issuer's: a list whose signature fails.
  const opcua::crypto::PrivateKey* signer = nullptr;
};

// A CRL of issuer, DER.
std::vector<std::uint8_t> revocationList(const Issued& issuer, const RevocationSpec& spec);

// A certificate field holding chain, the leaf first.
std::vector<std::uint8_t> chainBytes(const std::vector<const opcua::crypto::Certificate*>& chain);

}  // namespace testsupport

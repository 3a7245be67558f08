#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "opcua/crypto/rsa_key.h"

using x509_st = struct x509_st;

namespace opcua::crypto {

// An X.509 certificate as OPC UA exchanges it (DER), with the fields the trust checks read.
class Certificate {
 public:
  // Throws StackError(BadCertificateInvalid) for bytes that are no certificate with an RSA key.
  // A chain (the certificate, then its issuers) gives its first certificate; the rest must be
  // certificates too.
  static Certificate fromDer(std::span<const std::uint8_t> der);
  static Certificate fromPem(std::string_view pem);

  const std::vector<std::uint8_t>& der() const { return der_; }
  // SHA-1 of the DER bytes: the receiver thumbprint of OpenSecureChannel (OPC 10000-6, 6.7.2.3).
  std::array<std::uint8_t, 20> thumbprint() const;
  PublicKey publicKey() const;
  std::chrono::system_clock::time_point notBefore() const;
  std::chrono::system_clock::time_point notAfter() const;
  std::string subjectName() const;  // one line, e.g. "CN=Server, O=Maker"
  std::string commonName() const;
  // The first URI of the subject alternative name: the application URI.
  std::optional<std::string> applicationUri() const;
  bool selfIssued() const;                         // subject equals issuer
  bool isCa() const;                               // basic constraints CA:TRUE
  bool issuedBy(const Certificate& issuer) const;  // issuer name matches and signature verifies
  // Key usage bits (OPC 10000-4, 6.1.3 wants digital signature, key encipherment for an
  // application certificate); all false when the extension is absent.
  bool hasKeyUsage() const;
  bool allowsDigitalSignature() const;
  bool allowsKeyEncipherment() const;
  bool allowsCertificateSigning() const;
  std::string toPem() const;

 private:
  Certificate() = default;
  std::vector<std::uint8_t> der_;
  std::shared_ptr<x509_st> x509_;
};

struct CertificateRequest {
  std::string commonName;
  std::string applicationUri;
  std::string dnsName;
  std::chrono::hours validity{24 * 365 * 5};
};

// A self-signed application instance certificate for key: SHA-256, the application URI and
// the DNS name in the subject alternative name, key usage for an OPC UA application.
Certificate makeSelfSignedCertificate(const PrivateKey& key, const CertificateRequest& request);

}  // namespace opcua::crypto

#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  // Every certificate of a certificate field, the first one first (OPC 10000-6, 6.2.6). The
  // first must hold an RSA key; the issuers after it may hold any key.
  static std::vector<Certificate> splitChain(std::span<const std::uint8_t> der);

  const std::vector<std::uint8_t>& der() const { return der_; }
  // SHA-1 of the DER bytes: the receiver thumbprint of OpenSecureChannel (OPC 10000-6, 6.7.2.3).
  std::array<std::uint8_t, 20> thumbprint() const;
  PublicKey publicKey() const;
  std::chrono::system_clock::time_point notBefore() const;
  std::chrono::system_clock::time_point notAfter() const;
  std::string subjectName() const;  // one line, e.g. "CN=Server, O=Maker"
  std::string issuerName() const;   // the same for the CA that issued it
  std::string commonName() const;
  // The first URI of the subject alternative name: the application URI.
  std::optional<std::string> applicationUri() const;
  // The DNS names and IP addresses of the subject alternative name, e.g. "localhost",
  // "192.168.0.10", "fd00::1".
  std::vector<std::string> hostNames() const;
  // Whether host (a DNS name, an IPv4 or an IPv6 address, with or without brackets) is among
  // them: DNS names compared ignoring case, "*.plant.example" for one label; addresses by
  // their bytes.
  bool namesHost(std::string_view host) const;
  std::string serialNumberHex() const;
  bool selfIssued() const;                            // subject equals issuer
  bool isCa() const;                                  // basic constraints CA:TRUE
  bool namesIssuer(const Certificate& issuer) const;  // its issuer name is issuer's subject
  bool issuedBy(const Certificate& issuer) const;     // that, and issuer's key signed it
  // Key usage bits (OPC 10000-4, 6.1.3 wants digital signature, key encipherment for an
  // application certificate); all false when the extension is absent.
  bool hasKeyUsage() const;
  bool allowsDigitalSignature() const;
  bool allowsKeyEncipherment() const;
  bool allowsCertificateSigning() const;
  std::string toPem() const;

 private:
  friend class RevocationList;
  Certificate() = default;
  static Certificate parse(const std::uint8_t*& p, const std::uint8_t* end);
  std::vector<std::uint8_t> der_;
  std::shared_ptr<x509_st> x509_;
};

// A certificate field split: the leaf is the peer's certificate (compared, thumbprinted,
// checked, shown); the issuers only help to build its path to a trusted CA.
struct CertificateChain {
  CertificateChain(Certificate leafCertificate) : leaf(std::move(leafCertificate)) {}
  static CertificateChain fromDer(std::span<const std::uint8_t> der);

  Certificate leaf;
  std::vector<Certificate> issuers;
};

struct CertificateRequest {
  std::string commonName;
  std::string applicationUri;
  std::string dnsName;
  std::chrono::hours validity{24 * 365 * 5};
  std::vector<std::string> ipAddresses{};  // as text, IPv4 or IPv6
};

// A self-signed application instance certificate for key: SHA-256, valid from a day before
// now (a PLC whose clock is behind still accepts it) until validity from now, the application
// URI first in the subject alternative name, then the DNS name and the IP addresses; key usage
// for an OPC UA application.
Certificate makeSelfSignedCertificate(const PrivateKey& key, const CertificateRequest& request);

}  // namespace opcua::crypto

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "opcua/crypto/certificate.h"

using X509_crl_st = struct X509_crl_st;

namespace opcua::crypto {

// An X.509 certificate revocation list (RFC 5280, 5) as a CA publishes it, with what the trust
// check reads.
class RevocationList {
 public:
  // DER, or PEM when the bytes start with "-----BEGIN". Throws StackError(BadCertificateInvalid)
  // for anything else.
  static RevocationList fromBytes(std::span<const std::uint8_t> bytes);

  std::string issuerName() const;  // one line, as Certificate::subjectName()
  // The list's issuer names ca's subject (whether ca signed it is signedBy).
  bool namesIssuer(const Certificate& ca) const;
  bool signedBy(const Certificate& ca) const;
  std::chrono::system_clock::time_point thisUpdate() const;
  // When the next list is due; a list without one has no end.
  std::optional<std::chrono::system_clock::time_point> nextUpdate() const;
  // Whether certificate's serial number is listed. Compare issuers first.
  bool revokes(const Certificate& certificate) const;

 private:
  RevocationList() = default;
  std::shared_ptr<X509_crl_st> crl_;
};

}  // namespace opcua::crypto

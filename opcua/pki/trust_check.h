#pragma once

#include <chrono>
#include <span>
#include <string_view>

#include "opcua/crypto/certificate.h"
#include "opcua/crypto/security_policy.h"

namespace opcua::pki {

// The checks of a peer's application instance certificate, in the order of OPC 10000-4, 6.1.3
// (signature, trust list, validity, URI, use). Each failure throws StackError with its own
// status and a German text naming the certificate.

// Whether certificate is trusted: its own DER lies among trusted, or a CA certificate among
// trusted issued it (signature verified). Throws BadCertificateInvalid for a self-signed
// certificate whose signature does not verify and BadCertificateIssuerTimeInvalid for an
// issuing CA outside its validity period.
bool isTrusted(const crypto::Certificate& certificate, std::span<const crypto::Certificate> trusted,
               std::chrono::system_clock::time_point now);

// What a trusted certificate must still show: BadCertificateTimeInvalid outside its validity
// period, BadCertificateUriInvalid when the URI in its subject alternative name is not
// expectedApplicationUri (not compared when that is empty), BadCertificateUseNotAllowed without
// the key usages digital signature and key encipherment.
void checkTrustedCertificate(const crypto::Certificate& certificate,
                             std::string_view expectedApplicationUri,
                             std::chrono::system_clock::time_point now);

// BadCertificatePolicyCheckFailed when the certificate's RSA key is shorter or longer than the
// policy allows (OPC 10000-7, the SecurityPolicy profiles: 2048 to 4096 bits).
void checkKeyLength(const crypto::Certificate& certificate, const crypto::SecurityPolicy& policy);

// "CN=Server, O=Maker" for the texts.
std::string describe(const crypto::Certificate& certificate);

}  // namespace opcua::pki

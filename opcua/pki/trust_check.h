#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "opcua/crypto/certificate.h"
#include "opcua/crypto/security_policy.h"

namespace opcua::pki {

// The checks of a peer's application instance certificate itself, after its path
// (certificate_path.h) in the order of OPC 10000-4, 6.1.3 (validity, URI, use). Each failure
// throws StackError with its own status and a German text naming the certificate.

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

// For the texts: "\"CN=Server, O=Maker\"", "04.03.2026 05:06:07 UTC", "gültig vom … bis …".
std::string describe(const crypto::Certificate& certificate);
std::string utcText(std::chrono::system_clock::time_point t);
std::string validityText(const crypto::Certificate& certificate);

}  // namespace opcua::pki

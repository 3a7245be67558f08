/*
 * Judges a single certificate by its own fields and words the refusals. The checks run in a fixed
 * order and the first failure throws, so a certificate that is both expired and wrongly named is
 * reported as expired. Key length is a separate check because it depends on the security policy.
 * The text helpers supply the certificate's name and period for the messages.
 */
#include "opcua/pki/trust_check.h"

#include <algorithm>
#include <ctime>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::pki {

using std::chrono::system_clock;

namespace {

// Both ends count as valid.
bool withinValidity(const crypto::Certificate& c, system_clock::time_point now) {
  return c.notBefore() <= now && now <= c.notAfter();
}

}  // namespace

std::string utcText(system_clock::time_point t) {
  const std::time_t seconds = system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  // The format gives 23 characters for a four-digit year, which fits with the closing zero.
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S UTC", &tm);
  return text;
}

std::string validityText(const crypto::Certificate& c) {
  return "gültig vom " + utcText(c.notBefore()) + " bis " + utcText(c.notAfter());
}

std::string describe(const crypto::Certificate& certificate) {
  const std::string name = certificate.subjectName();
  return "\"" + (name.empty() ? std::string("ohne Namen") : name) + "\"";
}

void checkTrustedCertificate(const crypto::Certificate& certificate,
                             std::string_view expectedApplicationUri,
                             system_clock::time_point now) {
  if (!withinValidity(certificate, now)) {
    // Being outside the period is already settled here, so not expired means not yet valid.
    const bool expired = now > certificate.notAfter();
    throw StackError(status::BadCertificateTimeInvalid,
                     "Serverzertifikat " + describe(certificate) +
                         (expired ? " ist abgelaufen (" : " ist noch nicht gültig (") +
                         validityText(certificate) + ")");
  }
  const std::optional<std::string> uri = certificate.applicationUri();
  // A certificate without a URI compares unequal to any expected text and is refused too, with
  // "keine" in the message.
  if (!expectedApplicationUri.empty() && uri != expectedApplicationUri) {
    throw StackError(status::BadCertificateUriInvalid,
                     "Serverzertifikat " + describe(certificate) + " nennt die Anwendungs-URI " +
                         (uri ? "\"" + *uri + "\"" : std::string("keine")) + ", der Server \"" +
                         std::string(expectedApplicationUri) + "\"");
  }
  // Both usages are required; hasKeyUsage only picks the wording, telling a missing extension from
  // one that lacks a usage.
  if (!certificate.allowsDigitalSignature() || !certificate.allowsKeyEncipherment()) {
    throw StackError(status::BadCertificateUseNotAllowed,
                     "Serverzertifikat " + describe(certificate) +
                         (certificate.hasKeyUsage()
                              ? " erlaubt nicht digitale Signatur und Schlüsselverschlüsselung"
                              : " hat keine Schlüsselverwendung (Key Usage)"));
  }
}

void checkKeyLength(const crypto::Certificate& certificate, const crypto::SecurityPolicy& policy) {
  // The modulus size in bytes gives the bits: 256 bytes are 2048 bits. Both policy limits are
  // themselves allowed.
  const std::size_t bits = certificate.publicKey().sizeBytes() * 8;
  if (bits < policy.minAsymmetricKeyBits || bits > policy.maxAsymmetricKeyBits) {
    throw StackError(status::BadCertificatePolicyCheckFailed,
                     "Schlüssel des Serverzertifikats " + describe(certificate) + " hat " +
                         std::to_string(bits) + " Bit; " + std::string(policy.name) + " verlangt " +
                         std::to_string(policy.minAsymmetricKeyBits) + " bis " +
                         std::to_string(policy.maxAsymmetricKeyBits));
  }
}

}  // namespace opcua::pki

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/crypto/certificate.h"
#include "opcua/crypto/revocation_list.h"

namespace opcua::pki {

// A revocation list and the file it came from, for the texts.
struct FiledRevocationList {
  crypto::RevocationList list;
  std::string file;
};

// What the PKI folder holds for the checks of OPC 10000-4, 6.1.3 (the layout of
// OPC 10000-12, 7.8): the certificates and CAs trusted, the CAs that only complete a path, and
// the revocation lists of both.
struct TrustLists {
  std::vector<crypto::Certificate> trusted;          // trusted/certs
  std::vector<crypto::Certificate> issuers;          // issuers/certs
  std::vector<FiledRevocationList> revocationLists;  // trusted/crl and issuers/crl
  std::string trustedFolder;                         // the folders as the texts name them
  std::string issuersFolder;
  std::string trustedCrlFolder;
  std::string issuersCrlFolder;
};

// The leaf, then each CA that issued the one before it, as far as they were found.
struct CertificatePath {
  std::vector<crypto::Certificate> certificates;
  bool trusted = false;  // one of them lies in trusted/certs
  // Its last certificate is self-signed, or the CA it names is at hand but did not sign it, or
  // it is trusted itself and its issuer is not at hand (trusted before paths were built).
  bool complete = false;
  // Why the path ends before a self-signed certificate: the issuer whose certificate is
  // missing (its name and whose issuer) or that did not sign.
  std::string missingIssuer;
};

// The most certificates a path may have, leaf included.
inline constexpr std::size_t kMaxPathLength = 10;

// Builds the path of chain.leaf from the CAs sent with it, then issuers/certs, then
// trusted/certs: an issuer is a CA whose subject the certificate names as its issuer and whose
// key verifies its signature. Throws StackError(BadCertificateInvalid) for a self-signed
// certificate on the path whose signature does not verify.
CertificatePath buildPath(const crypto::CertificateChain& chain, const TrustLists& lists);

// Each CA on the path as OPC 10000-4, 6.1.3 checks an issuer: BadCertificateIssuerTimeInvalid
// outside its validity period, BadCertificateIssuerUseNotAllowed without basic constraints CA or
// (with key usage) without keyCertSign.
void checkIssuers(const CertificatePath& path, std::chrono::system_clock::time_point now);

// Each certificate of the path against the revocation lists of its issuer: BadCertificateRevoked
// for the leaf listed, BadCertificateIssuerRevoked for a CA listed; a list of its issuer that
// fails its signature or is out of date leaves the question open and refuses with
// BadCertificateRevocationUnknown (the leaf) or BadCertificateIssuerRevocationUnknown (a CA).
// An issuer without any list is no refusal: its warning is returned.
std::vector<std::string> checkRevocation(const CertificatePath& path, const TrustLists& lists,
                                         std::chrono::system_clock::time_point now);

// The warning when the leaf's DNS and IP names do not include host (nothing when host is
// empty); for a loopback host, any name of this host will do (host_addresses.h).
std::optional<std::string> hostNameWarning(const crypto::Certificate& leaf, std::string_view host);

}  // namespace opcua::pki

/*
 * Builds the chain from a server's certificate up to its root and judges it: trust, the fitness of
 * the CAs, revocation and the host name. buildPath comes first, and its CertificatePath, leaf at
 * the front, feeds checkIssuers and checkRevocation. Findings that forbid the connection are
 * thrown as StackError with a German text, while open questions that do not forbid it come back as
 * warnings. The functions keep no state; the lists and the time are handed in.
 */
#include "opcua/pki/certificate_path.h"

#include <algorithm>
#include <cctype>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/pki/host_addresses.h"
#include "opcua/pki/trust_check.h"

namespace opcua::pki {
namespace {

using std::chrono::system_clock;

// Compares the whole encoding, so a renewed certificate with the same subject and key counts as a
// different one.
bool sameCertificate(const crypto::Certificate& a, const crypto::Certificate& b) {
  return a.der() == b.der();
}

bool onPath(const std::vector<crypto::Certificate>& path, const crypto::Certificate& c) {
  return std::any_of(path.begin(), path.end(),
                     [&](const crypto::Certificate& p) { return sameCertificate(p, c); });
}

// The issuer of certificate among the candidates, one not on the path yet (a loop of
// cross-signed CAs ends there).
const crypto::Certificate* findIssuer(const crypto::Certificate& certificate,
                                      const std::vector<crypto::Certificate>& path,
                                      const TrustLists& lists,
                                      const std::vector<crypto::Certificate>& sent) {
  // The first match wins, so a CA the server sent is preferred to a filed one. That does not
  // affect trust, which buildPath decides by comparing bytes with the trusted list. The pointer
  // leads into these vectors and lasts only as long as they do.
  for (const auto* pool : {&sent, &lists.issuers, &lists.trusted}) {
    for (const crypto::Certificate& candidate : *pool) {
      if (!onPath(path, candidate) && certificate.issuedBy(candidate)) return &candidate;
    }
  }
  return nullptr;
}

// Whether a CA of the name certificate gives as its issuer is among the candidates.
bool namedIssuerAtHand(const crypto::Certificate& certificate, const TrustLists& lists,
                       const std::vector<crypto::Certificate>& sent) {
  // Compares names only, without the signature. After findIssuer has found nothing, a hit here
  // tells a CA that is present but unfit from one that is absent.
  for (const auto* pool : {&sent, &lists.issuers, &lists.trusted}) {
    if (std::any_of(pool->begin(), pool->end(),
                    [&](const crypto::Certificate& c) { return certificate.namesIssuer(c); })) {
      return true;
    }
  }
  return false;
}

// The common start of the checkIssuers texts, naming both the CA at fault and the leaf the user
// knows.
std::string caText(const crypto::Certificate& ca, const crypto::Certificate& leaf) {
  return "Die Zertifizierungsstelle " + describe(ca) + " des Serverzertifikats " + describe(leaf);
}

// Both bounds are inclusive, and a list without a next update does not expire.
bool current(const crypto::RevocationList& list, system_clock::time_point now) {
  const auto next = list.nextUpdate();
  return list.thisUpdate() <= now && (!next || now <= *next);
}

}  // namespace

// Each round judges the last certificate and either returns or appends its issuer, so the length
// limit bounds the loop. The result can be untrusted or incomplete without an exception; the
// caller has to look at both flags.
CertificatePath buildPath(const crypto::CertificateChain& chain, const TrustLists& lists) {
  CertificatePath path;
  path.certificates.push_back(chain.leaf);
  const auto isTrusted = [&](const crypto::Certificate& c) {
    return std::any_of(lists.trusted.begin(), lists.trusted.end(),
                       [&](const crypto::Certificate& t) { return sameCertificate(t, c); });
  };
  while (true) {
    // Taken anew each round, because the push_back at the end of the loop may move the vector's
    // elements.
    const crypto::Certificate& last = path.certificates.back();
    // Once set it stays set: a single trusted certificate, be it leaf, intermediate or root, makes
    // the whole path trusted.
    path.trusted = path.trusted || isTrusted(last);
    // A certificate naming itself as issuer ends the path. Its own signature is verified here
    // because findIssuer passes over certificates already on the path and would never check it.
    if (last.selfIssued()) {
      if (!last.issuedBy(last)) {
        throw StackError(status::BadCertificateInvalid,
                         path.certificates.size() == 1
                             ? "Signatur des selbst ausgestellten Serverzertifikats " +
                                   describe(last) + " ist ungültig"
                             : "Signatur der selbst ausgestellten Zertifizierungsstelle " +
                                   describe(last) + " des Serverzertifikats " +
                                   describe(chain.leaf) + " ist ungültig");
      }
      path.complete = true;
      return path;
    }
    // Tested after the self-issued case, so a root in tenth place still completes the path.
    // Otherwise complete stays false, which makes the caller refuse even a path with a trusted
    // certificate on it.
    if (path.certificates.size() == kMaxPathLength) {
      path.missingIssuer = "nach " + std::to_string(kMaxPathLength) +
                           " Zertifikaten bricht der Pfad ab, \"" + last.issuerName() +
                           "\" wird nicht mehr gesucht";
      return path;
    }
    const crypto::Certificate* issuer = findIssuer(last, path.certificates, lists, chain.issuers);
    if (issuer == nullptr && namedIssuerAtHand(last, lists, chain.issuers)) {
      // The CA it names is at hand but did not sign it: the path ends, and only a trusted
      // certificate on it so far makes it trusted.
      path.complete = true;
      path.missingIssuer = "die Zertifizierungsstelle \"" + last.issuerName() +
                           "\" ist vorhanden, hat " + describe(last) + " aber nicht signiert";
      return path;
    }
    // A leaf filed in trusted/certs whose issuer is absent gives trusted and complete with
    // missingIssuer set, which the caller turns into a warning. Without a trusted certificate the
    // same gap leaves the path incomplete.
    if (issuer == nullptr) {
      // A certificate trusted as it is, as before paths were built: its issuer may be absent.
      path.complete = path.trusted;
      path.missingIssuer =
          "das Zertifikat der Zertifizierungsstelle \"" + last.issuerName() + "\"" +
          (path.certificates.size() == 1 ? "" : " (Aussteller von " + describe(last) + ")") +
          " fehlt, weder in der gesendeten Kette noch in " + lists.issuersFolder + " oder " +
          lists.trustedFolder;
      return path;
    }
    path.certificates.push_back(*issuer);
  }
}

void checkIssuers(const CertificatePath& path, system_clock::time_point now) {
  const crypto::Certificate& leaf = path.certificates.front();
  // Starts at 1 because the leaf is no issuer; a path of the leaf alone passes without a check.
  for (std::size_t i = 1; i < path.certificates.size(); ++i) {
    const crypto::Certificate& ca = path.certificates[i];
    if (!(ca.notBefore() <= now && now <= ca.notAfter())) {
      throw StackError(
          status::BadCertificateIssuerTimeInvalid,
          caText(ca, leaf) + " ist abgelaufen oder noch nicht gültig (" + validityText(ca) + ")");
    }
    if (!ca.isCa()) {
      throw StackError(status::BadCertificateIssuerUseNotAllowed,
                       caText(ca, leaf) +
                           " ist nicht als Zertifizierungsstelle ausgewiesen (Basic Constraints "
                           "ohne CA)");
    }
    // Key usage is optional: a CA without the extension passes, one that has it must include
    // keyCertSign.
    if (ca.hasKeyUsage() && !ca.allowsCertificateSigning()) {
      throw StackError(
          status::BadCertificateIssuerUseNotAllowed,
          caText(ca, leaf) + " darf keine Zertifikate signieren (Key Usage ohne keyCertSign)");
    }
  }
}

// Takes the path in pairs of subject and issuer. With leaf, CA and root, the leaf is looked up in
// the CA's lists and the CA in the root's; the last certificate has no issuer after it and is not
// looked up. A path of one certificate gives no warnings.
std::vector<std::string> checkRevocation(const CertificatePath& path, const TrustLists& lists,
                                         system_clock::time_point now) {
  std::vector<std::string> warnings;
  const crypto::Certificate& leaf = path.certificates.front();
  for (std::size_t i = 0; i + 1 < path.certificates.size(); ++i) {
    const crypto::Certificate& subject = path.certificates[i];
    const crypto::Certificate& issuer = path.certificates[i + 1];
    const bool isLeaf = i == 0;
    const std::string whose = isLeaf ? "Serverzertifikat " + describe(leaf)
                                     : "die Zertifizierungsstelle " + describe(subject) +
                                           " des Serverzertifikats " + describe(leaf);
    // Keeps the first failure of a list instead of throwing at once, since a later list of the
    // same issuer may still be usable.
    std::optional<StackError> unusable;
    bool usable = false;
    for (const FiledRevocationList& filed : lists.revocationLists) {
      const crypto::RevocationList& list = filed.list;
      if (!list.namesIssuer(issuer)) continue;
      const std::string listText = "Sperrliste von " + describe(issuer) + " (" + filed.file + ")";
      const std::uint32_t unknown = isLeaf ? status::BadCertificateRevocationUnknown
                                           : status::BadCertificateIssuerRevocationUnknown;
      // The signature comes before the dates, because the dates of a list its issuer did not sign
      // mean nothing.
      if (!list.signedBy(issuer)) {
        if (!unusable) {
          unusable.emplace(unknown, listText +
                                        " ist ungültig: ihre Signatur passt nicht zum Schlüssel "
                                        "der Zertifizierungsstelle; ob " +
                                        whose + " gesperrt ist, bleibt unbekannt");
        }
        continue;
      }
      if (!current(list, now)) {
        if (!unusable) {
          // When the list is not dated in the future, current can only have failed on an existing
          // next update, so the dereference below has a value.
          const auto next = list.nextUpdate();
          unusable.emplace(unknown, listText +
                                        (list.thisUpdate() > now
                                             ? " ist noch nicht gültig (ausgestellt am " +
                                                   utcText(list.thisUpdate()) + ")"
                                             : " ist abgelaufen (die nächste war fällig am " +
                                                   utcText(*next) + ")") +
                                        "; ob " + whose + " gesperrt ist, bleibt unbekannt");
        }
        continue;
      }
      usable = true;
      // The loop goes on after a usable list without a hit, as another list of the issuer may
      // still name the serial number.
      if (list.revokes(subject)) {
        std::string text = whose + " ist gesperrt: " + listText + " führt " +
                           (isLeaf ? "seine" : "ihre") + " Seriennummer " +
                           subject.serialNumberHex();
        // For a CA the text starts with the lower-case article "die". The cast is needed because
        // toupper is undefined for negative char values.
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        throw StackError(
            isLeaf ? status::BadCertificateRevoked : status::BadCertificateIssuerRevoked, text);
      }
    }
    // One usable list settles the question, even if others of this issuer failed. With failed
    // lists only, the first failure is thrown; with none at all, a warning is enough.
    if (usable) continue;
    if (unusable) throw *unusable;
    warnings.push_back("Keine Sperrliste von " + describe(issuer) + " in " +
                       lists.trustedCrlFolder + " oder " + lists.issuersCrlFolder + ": ob " +
                       whose + " gesperrt ist, ist unbekannt");
  }
  return warnings;
}

std::optional<std::string> hostNameWarning(const crypto::Certificate& leaf, std::string_view host) {
  if (host.empty() || leaf.namesHost(host)) return std::nullopt;
  // Lets a certificate issued for the machine's real name pass when the client connects through a
  // loopback name.
  for (const std::string& same : namesOfThisHostFor(host)) {
    if (leaf.namesHost(same)) return std::nullopt;
  }
  const std::vector<std::string> names = leaf.hostNames();
  std::string named;
  for (const std::string& name : names) named += (named.empty() ? "" : ", ") + name;
  return "Serverzertifikat " + describe(leaf) + " nennt den Host \"" + std::string(host) +
         "\" nicht (" +
         (names.empty() ? std::string("nennt keine DNS-Namen und IP-Adressen") : "nennt " + named) +
         ")";
}

}  // namespace opcua::pki

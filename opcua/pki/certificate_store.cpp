/*
 * Manages the PKI folder: it loads or creates the application's own certificate and key, and
 * decides whether a server's certificate is accepted. own works once and keeps the pair in memory,
 * whereas checkServerCertificate reads the trust folders afresh on each call, so files the user
 * moves take effect without a restart. It gathers them into TrustLists, has the path built and
 * checked, and returns warnings or throws a StackError. A refused certificate can be filed under
 * rejected, from where the user may move it to trusted.
 */
#include "opcua/pki/certificate_store.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/pki/certificate_path.h"
#include "opcua/pki/host_addresses.h"
#include "opcua/pki/pki_files.h"
#include "opcua/pki/trust_check.h"

namespace opcua::pki {
namespace {

// RSA key length for makeOwn; loadOwn does not compare a stored key with it.
constexpr unsigned kOwnKeyBits = 2048;

// Keeps zero bytes, so it serves for binary DER as well as for PEM text.
std::string asText(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// What a file in a certs folder holds: DER by default, PEM for .pem files. Files that hold no
// certificate are passed over and named.
std::vector<crypto::Certificate> readCertificates(const std::filesystem::path& folder,
                                                  std::vector<std::string>& unreadable) {
  std::vector<crypto::Certificate> out;
  // With the error code a missing folder gives an empty range instead of an exception, and so
  // simply no certificates.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // The comparison is case-sensitive; a file ending in ".DER" is skipped without being named.
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".der" && extension != ".pem")) continue;
    try {
      const std::vector<std::uint8_t> bytes = readFileBytes(entry.path());
      out.push_back(extension == ".pem" ? crypto::Certificate::fromPem(asText(bytes))
                                        : crypto::Certificate::fromDer(bytes));
    } catch (const StackError&) {
      // One bad file must not block the others, so it is noted by its bare name and the loop goes
      // on.
      unreadable.push_back(entry.path().filename().string());
    }
  }
  return out;
}

// The revocation lists of a crl folder (.crl, .der, .pem; DER or PEM whatever the name).
void readRevocationLists(const std::filesystem::path& folder, std::vector<FiledRevocationList>& out,
                         std::vector<std::string>& unreadable) {
  // As with certificates, a missing folder counts as empty.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() ||
        (extension != ".crl" && extension != ".der" && extension != ".pem")) {
      continue;
    }
    try {
      out.push_back(
          {crypto::RevocationList::fromBytes(readFileBytes(entry.path())), entry.path().string()});
    } catch (const StackError&) {
      // The full path, because the lists of two folders are collected in the same vector.
      unreadable.push_back(entry.path().string());
    }
  }
}

}  // namespace

// Touches no files; folders and keys come into being when own or reject needs them.
CertificateStore::CertificateStore(std::filesystem::path root, std::string applicationName)
    : root_(std::move(root)), name_(std::move(applicationName)) {}

// The application name is part of the file name, so under another name the store looks for another
// pair.
std::filesystem::path CertificateStore::ownCertificateFile() const {
  return root_ / "own" / "certs" / (name_ + ".der");
}

std::filesystem::path CertificateStore::ownKeyFile() const {
  return root_ / "own" / "private" / (name_ + ".pem");
}

std::filesystem::path CertificateStore::trustedFolder() const {
  return root_ / "trusted" / "certs";
}

std::filesystem::path CertificateStore::trustedCrlFolder() const {
  return root_ / "trusted" / "crl";
}

std::filesystem::path CertificateStore::issuersFolder() const {
  return root_ / "issuers" / "certs";
}

std::filesystem::path CertificateStore::issuersCrlFolder() const {
  return root_ / "issuers" / "crl";
}

std::filesystem::path CertificateStore::rejectedFolder() const {
  return root_ / "rejected" / "certs";
}

// Only the first successful call uses its arguments; later calls return the kept pair even for
// another URI or host name. If loading or making throws, nothing is kept and the next call tries
// again.
const CertificateStore::Own& CertificateStore::own(const std::string& applicationUri,
                                                   const std::string& hostName) {
  if (!own_) {
    // The certificate file alone decides: a key without a certificate leads to a new pair, a
    // certificate without a key to an error from loadOwn.
    if (std::filesystem::exists(ownCertificateFile())) {
      own_.emplace(loadOwn(applicationUri));
      // A PKI folder from before the issuers and crl folders gets them; they are only for the
      // user to fill, so one that cannot be made is no failure here.
      try {
        makeLayout();
      } catch (const StackError&) {
      }
    } else {
      own_.emplace(makeOwn(applicationUri, hostName));
    }
  }
  return *own_;
}

void CertificateStore::makeLayout() const {
  makeFolder(ownCertificateFile().parent_path(), 0755);
  // The folder of the private key is open to its owner only, unlike the others.
  makeFolder(ownKeyFile().parent_path(), 0700);
  for (const std::filesystem::path& folder : {trustedFolder(), trustedCrlFolder(), issuersFolder(),
                                              issuersCrlFolder(), rejectedFolder()}) {
    makeFolder(folder, 0755);
  }
}

// Checks that the stored pair is whole, belongs together and carries the expected application URI.
// Nothing is repaired or replaced; the error names the file, and where deleting it helps, the text
// says so.
CertificateStore::Own CertificateStore::loadOwn(const std::string& applicationUri) const {
  const auto context = [](const std::filesystem::path& file) {
    return "Eigenes Zertifikat: " + file.string() + ": ";
  };
  std::optional<crypto::Certificate> certificate;
  try {
    certificate = crypto::Certificate::fromDer(readFileBytes(ownCertificateFile()));
  } catch (const StackError& e) {
    throw e.withContext(context(ownCertificateFile()));
  }
  if (!std::filesystem::exists(ownKeyFile())) {
    throw StackError(status::BadConfigurationError,
                     context(ownKeyFile()) + "privater Schlüssel fehlt; " +
                         ownCertificateFile().string() +
                         " löschen, damit ein neues Zertifikat mit Schlüssel entsteht");
  }
  std::optional<crypto::PrivateKey> key;
  try {
    key = crypto::PrivateKey::fromPem(asText(readFileBytes(ownKeyFile())));
  } catch (const StackError& e) {
    throw e.withContext(context(ownKeyFile()));
  }
  // The key must be the certificate's: a signature with it verifies under the certificate.
  const std::vector<std::uint8_t> probe = crypto::randomBytes(32);
  // Without this test a swapped key file would only show later, when the server turns down
  // signatures made with it.
  if (!crypto::rsaVerify(certificate->publicKey(), crypto::RsaSignature::Pkcs1Sha256, probe,
                         crypto::rsaSign(*key, crypto::RsaSignature::Pkcs1Sha256, probe))) {
    throw StackError(status::BadConfigurationError, context(ownKeyFile()) +
                                                        "privater Schlüssel gehört nicht zu " +
                                                        ownCertificateFile().string());
  }
  // applicationUri is optional: a certificate without one differs from any string, so it is
  // refused too and shown as "".
  if (certificate->applicationUri() != applicationUri) {
    throw StackError(status::BadCertificateUriInvalid,
                     context(ownCertificateFile()) + "nennt die Anwendungs-URI \"" +
                         certificate->applicationUri().value_or("") + "\" statt \"" +
                         applicationUri + "\"; die Datei löschen, damit ein neues entsteht");
  }
  return Own{std::move(*certificate), std::move(*key)};
}

CertificateStore::Own CertificateStore::makeOwn(const std::string& applicationUri,
                                                const std::string& hostName) const {
  makeLayout();
  crypto::PrivateKey key = crypto::PrivateKey::generate(kOwnKeyBits);
  crypto::CertificateRequest request{name_, applicationUri, hostName};
  // The addresses are fixed at creation; a later change of address does not alter the certificate.
  request.ipAddresses = hostAddresses();
  crypto::Certificate certificate = crypto::makeSelfSignedCertificate(key, request);
  // The key first: a certificate on disk always has its key beside it.
  writeFileAtomically(ownKeyFile(), key.toPem(), 0600);
  // Written last because own looks for this file: if a write fails before it, the next start makes
  // a new pair instead of finding half of one.
  writeFileAtomically(ownCertificateFile(), asText(certificate.der()), 0644);
  return Own{std::move(certificate), std::move(key)};
}

// Runs from trust to details: path, CAs, leaf, revocation, host name. The first refusal throws,
// and only a certificate that passes them all returns warnings. keepRejected matters just for an
// untrusted or incomplete path; an expired or revoked certificate is not filed.
std::vector<std::string> CertificateStore::checkServerCertificate(
    const crypto::CertificateChain& chain, std::string_view expectedApplicationUri,
    std::string_view host, bool keepRejected) const {
  // Taken once, so that all checks judge by the same moment.
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> unreadable;
  std::vector<std::string> passedOver;
  TrustLists lists;
  // Files unreadable here are named in a refusal, where they may explain why a certificate is not
  // trusted; those of the other folders become warnings.
  lists.trusted = readCertificates(trustedFolder(), unreadable);
  lists.issuers = readCertificates(issuersFolder(), passedOver);
  // Adds the folder to the bare names before the revocation lists append entries that already have
  // it.
  for (std::string& name : passedOver) name = (issuersFolder() / name).string();
  readRevocationLists(trustedCrlFolder(), lists.revocationLists, passedOver);
  readRevocationLists(issuersCrlFolder(), lists.revocationLists, passedOver);
  lists.trustedFolder = trustedFolder().string();
  lists.issuersFolder = issuersFolder().string();
  lists.trustedCrlFolder = trustedCrlFolder().string();
  lists.issuersCrlFolder = issuersCrlFolder().string();

  const crypto::Certificate& leaf = chain.leaf;
  const CertificatePath path = buildPath(chain, lists);
  // An incomplete path takes precedence: an unknown leaf with an absent issuer is reported as
  // BadCertificateChainIncomplete, one leading to an unknown root as BadCertificateUntrusted.
  if (!path.trusted || !path.complete) {
    const bool incomplete = !path.complete;
    std::string text =
        "Serverzertifikat " + describe(leaf) +
        (incomplete ? ": " + path.missingIssuer : std::string(" ist nicht vertrauenswürdig")) +
        (keepRejected ? "; " + reject(leaf) : std::string());
    if (!unreadable.empty()) {
      text += " (übergangen, da kein Zertifikat:";
      for (const std::string& name : unreadable) text += " " + name;
      text += ")";
    }
    throw StackError(
        incomplete ? status::BadCertificateChainIncomplete : status::BadCertificateUntrusted, text);
  }
  checkIssuers(path, now);
  checkTrustedCertificate(leaf, expectedApplicationUri, now);
  std::vector<std::string> warnings;
  // The path was accepted through a trusted certificate but ends early. Its last certificate has
  // no issuer to check against, so checkRevocation cannot report on it and this warning does.
  if (!path.missingIssuer.empty()) {
    warnings.push_back("Serverzertifikat " + describe(leaf) + " liegt selbst in " +
                       lists.trustedFolder + "; " + path.missingIssuer +
                       ", ob es gesperrt ist, ist unbekannt");
  }
  for (std::string& warning : checkRevocation(path, lists, now)) {
    warnings.push_back(std::move(warning));
  }
  if (auto warning = hostNameWarning(leaf, host)) warnings.push_back(std::move(*warning));
  for (const std::string& file : passedOver) {
    warnings.push_back("Übergangen, da kein Zertifikat und keine Sperrliste: " + file);
  }
  return warnings;
}

// Returns a sentence for the refusal text. A StackError while filing becomes part of that
// sentence, so it does not replace the actual reason for the refusal.
std::string CertificateStore::reject(const crypto::Certificate& certificate) const {
  const std::filesystem::path file = rejectedFolder() / rejectedFileName(certificate);
  try {
    makeLayout();  // trusted/certs too: where the text says to move it
    writeFileAtomically(file, asText(certificate.der()), 0644);
  } catch (const StackError& e) {
    return std::string("es konnte nicht abgelegt werden: ") + e.what();
  }
  return "abgelegt als " + file.string() + ". Um ihm zu vertrauen, die Datei nach " +
         trustedFolder().string() + "/ verschieben";
}

// Turns a common name chosen by the other side into a single file name: "Test/1" becomes "Test_1",
// then the thumbprint and ".der" follow. The thumbprint keeps certificates with the same name
// apart.
std::string rejectedFileName(const crypto::Certificate& certificate) {
  std::string name;
  for (char c : certificate.commonName()) {
    // Explicit ranges do not depend on the locale; each byte of a non-ASCII UTF-8 letter becomes
    // its own underscore.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    name += keep ? c : '_';
  }
  // Keeps the file from being hidden by a leading dot: ".x" becomes "Zertifikat.x", an empty name
  // "Zertifikat".
  if (name.empty() || name.front() == '.') name = "Zertifikat" + name;
  return name + '_' + thumbprintHex(certificate) + ".der";
}

std::string thumbprintHex(const crypto::Certificate& certificate) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (std::uint8_t b : certificate.thumbprint()) {
    // The high half comes first, so the byte 0x3F gives "3F" and 0x05 keeps its leading zero.
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

}  // namespace opcua::pki

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/crypto/certificate.h"
#include "opcua/crypto/rsa_key.h"

namespace opcua::pki {

// The PKI folder in the layout of OPC 10000-12, 7.8 that OPC UA applications commonly use:
// own/certs and own/private for our application instance certificate and its key,
// trusted/certs for the certificates (or their CAs) we trust, trusted/crl for those CAs'
// revocation lists, issuers/certs and issuers/crl for CAs that only complete a path to a
// trusted one, rejected/certs where an untrusted certificate is put for the user to look at.
class CertificateStore {
 public:
  // applicationName: the file stem of our certificate and key, and its subject's name.
  CertificateStore(std::filesystem::path root, std::string applicationName);

  struct Own {
    crypto::Certificate certificate;
    crypto::PrivateKey key;
  };
  // Loads own/certs/<name>.der and own/private/<name>.pem, or, when there
  // is no certificate yet, makes both (RSA 2048, SHA-256, from a day ago for 5 years, the
  // application URI, the host name and the host's addresses in the subject alternative name)
  // with the private folder 0700 and the key file 0600. Loaded once, then kept; the other
  // folders of the layout are made on the way. Throws StackError with a German text when the files
  // cannot be read or written, do not belong together, or the certificate names another URI.
  const Own& own(const std::string& applicationUri, const std::string& hostName);

  // Throws StackError with its own status when the server certificate (the chain's leaf) is not
  // to be trusted (see certificate_path.h and trust_check.h). One that is not trusted, or
  // whose path misses a CA, is copied to rejected/certs/ and the text names that file and says
  // to move it to trusted/certs/. The folders are read anew on every call, so a moved file is
  // trusted without a restart. Gives what is no refusal but to be known: an issuer without a
  // revocation list, host (when not empty) not among the leaf's names, files passed over.
  // keepRejected false only looks: nothing is copied (a listing of a server's endpoints).
  std::vector<std::string> checkServerCertificate(const crypto::CertificateChain& chain,
                                                  std::string_view expectedApplicationUri,
                                                  std::string_view host = {},
                                                  bool keepRejected = true) const;

  std::filesystem::path ownCertificateFile() const;
  std::filesystem::path ownKeyFile() const;
  std::filesystem::path trustedFolder() const;
  std::filesystem::path trustedCrlFolder() const;
  std::filesystem::path issuersFolder() const;
  std::filesystem::path issuersCrlFolder() const;
  std::filesystem::path rejectedFolder() const;

 private:
  Own loadOwn(const std::string& applicationUri) const;
  Own makeOwn(const std::string& applicationUri, const std::string& hostName) const;
  void makeLayout() const;
  // Copies certificate to rejected/certs; says where, or why it could not.
  std::string reject(const crypto::Certificate& certificate) const;

  std::filesystem::path root_;
  std::string name_;
  std::optional<Own> own_;
};

// The file name a rejected certificate gets: its common name (letters, digits, '-', '_', '.'
// kept, others as '_') and its SHA-1 thumbprint in hex, e.g. "Server_3A0F...C2.der".
std::string rejectedFileName(const crypto::Certificate& certificate);
// The SHA-1 thumbprint in upper-case hex, 40 digits.
std::string thumbprintHex(const crypto::Certificate& certificate);

}  // namespace opcua::pki

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "opcua/crypto/certificate.h"
#include "opcua/crypto/rsa_key.h"

namespace opcua::pki {

// The PKI folder as OPC UA applications commonly lay it out: own/certs and own/private for our
// application instance certificate and its key, trusted/certs for the certificates (or their
// CAs) we trust, rejected/certs where an untrusted one is put for the user to look at.
class CertificateStore {
 public:
  // applicationName: the file stem of our certificate and key, and its subject's name.
  CertificateStore(std::filesystem::path root, std::string applicationName);

  struct Own {
    crypto::Certificate certificate;
    crypto::PrivateKey key;
  };
  // Loads own/certs/<name>.der and own/private/<name>.pem, or, when there
  // is no certificate yet, makes both (RSA 2048, SHA-256, 5 years, the application URI and
  // host name in the subject alternative name) with the private folder 0700 and the key file
  // 0600. Loaded once, then kept. Throws StackError with a German text when the files cannot
  // be read or written, do not belong together, or the certificate names another URI.
  const Own& own(const std::string& applicationUri, const std::string& hostName);

  // Throws StackError with its own status when the server certificate is not to be trusted
  // (see trust_check.h). An untrusted one is copied to rejected/certs/ and the text names that
  // file and says to move it to trusted/certs/. trusted/certs is read anew on every call, so a
  // moved file is trusted without a restart.
  void checkServerCertificate(const crypto::Certificate& certificate,
                              std::string_view expectedApplicationUri) const;

  std::filesystem::path ownCertificateFile() const;
  std::filesystem::path ownKeyFile() const;
  std::filesystem::path trustedFolder() const;
  std::filesystem::path rejectedFolder() const;

 private:
  Own loadOwn(const std::string& applicationUri) const;
  Own makeOwn(const std::string& applicationUri, const std::string& hostName) const;
  // Copies certificate to rejected/certs; says where, or why it could not.
  std::string reject(const crypto::Certificate& certificate) const;

  std::filesystem::path root_;
  std::string name_;
  std::optional<Own> own_;
};

// The file name a rejected certificate gets: its common name (letters, digits, '-', '_', '.'
// kept, others as '_') and its SHA-1 thumbprint in hex, e.g. "Server_3A0F...C2.der".
std::string rejectedFileName(const crypto::Certificate& certificate);

}  // namespace opcua::pki

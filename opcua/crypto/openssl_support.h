#pragma once

// OpenSSL handles and failure reporting shared by the files of this folder; not for callers.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "opcua/encoding/status_code.h"

namespace opcua::crypto {

template <auto Free>
struct OpenSslFree {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free_all>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSslFree<GENERAL_NAMES_free>>;

// A StackError with detail and what OpenSSL reports for this thread; the error queue is
// emptied, so a later failure does not show a stale reason.
[[noreturn]] void throwOpenSslError(std::uint32_t status, const std::string& detail);

// Throws StackError(BadInternalError) for the null result of an OpenSSL constructor.
template <typename T>
T* checked(T* object, const char* what) {
  if (object == nullptr)
    throwOpenSslError(status::BadInternalError, std::string(what) + " nicht anlegbar");
  return object;
}

// What a signature under SHA-1 fails with where the system's OpenSSL refuses that digest.
inline constexpr const char* kSha1Refused =
    "Das OpenSSL dieses Systems lässt keine SHA-1-Signaturen zu (Richtlinie Basic256 oder "
    "Basic128Rsa15); SHA-1 in der OpenSSL-Konfiguration erlauben oder eine neuere Richtlinie "
    "wählen";

// Whether an OpenSSL error says that a digest is refused or not to be had for a signature, as
// a system policy that forbids it answers (and not a bad key, signature or buffer).
bool refusesDigest(unsigned long error);

// The bytes written into a memory BIO.
std::string bioText(BIO* bio);

std::shared_ptr<EVP_PKEY> sharedKey(EVP_PKEY* key);

// An X.509 time as a time point; nullopt when it cannot be read.
std::optional<std::chrono::system_clock::time_point> timePointOf(const ASN1_TIME* time);

// A distinguished name in one line, e.g. "CN=Server, O=Maker".
std::string nameText(const X509_NAME* name);

}  // namespace opcua::crypto

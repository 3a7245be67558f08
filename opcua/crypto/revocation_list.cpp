/*
 * Reads a CRL from PEM or DER and answers the questions a trust check puts to it. fromBytes
 * accepts a list only once its issue date converts, and the other methods rely on that and on crl_
 * being set. revokes looks at the serial number alone, so namesIssuer and signedBy have to tie the
 * list to the certificate's CA first.
 */
#include "opcua/crypto/revocation_list.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <string_view>

#include "opcua/crypto/openssl_support.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::crypto {

RevocationList RevocationList::fromBytes(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  X509_CRL* crl = nullptr;
  if (text.starts_with("-----BEGIN")) {
    BioPtr bio(checked(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), "Puffer"));
    crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr);
  } else {
    // d2i advances the pointer it is given, hence a copy.
    const std::uint8_t* p = bytes.data();
    crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size()));
  }
  if (crl == nullptr) throwOpenSslError(status::BadCertificateInvalid, "Sperrliste nicht lesbar");
  RevocationList list;
  // Owned from here on, so the throw below frees the list.
  list.crl_.reset(crl, X509_CRL_free);
  if (!timePointOf(X509_CRL_get0_lastUpdate(crl))) {
    throw StackError(status::BadCertificateInvalid, "Sperrliste mit unlesbarem Ausgabedatum");
  }
  return list;
}

std::string RevocationList::issuerName() const { return nameText(X509_CRL_get_issuer(crl_.get())); }

bool RevocationList::namesIssuer(const Certificate& ca) const {
  return X509_NAME_cmp(X509_CRL_get_issuer(crl_.get()), X509_get_subject_name(ca.x509_.get())) == 0;
}

bool RevocationList::signedBy(const Certificate& ca) const {
  EVP_PKEY* key = X509_get0_pubkey(ca.x509_.get());
  const bool valid = key != nullptr && X509_CRL_verify(crl_.get(), key) == 1;
  ERR_clear_error();
  return valid;
}

std::chrono::system_clock::time_point RevocationList::thisUpdate() const {
  // Dereferenced without a check because fromBytes refused a list whose date does not convert.
  return *timePointOf(X509_CRL_get0_lastUpdate(crl_.get()));
}

std::optional<std::chrono::system_clock::time_point> RevocationList::nextUpdate() const {
  return timePointOf(X509_CRL_get0_nextUpdate(crl_.get()));
}

bool RevocationList::revokes(const Certificate& certificate) const {
  X509_REVOKED* entry = nullptr;
  // OpenSSL answers 2 for an entry marked removeFromCRL, which therefore counts as not revoked.
  return X509_CRL_get0_by_serial(crl_.get(), &entry,
                                 X509_get0_serialNumber(certificate.x509_.get())) == 1;
}

}  // namespace opcua::crypto

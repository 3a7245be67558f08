/*
 * Builds X.509 certificates and revocation lists in memory with OpenSSL and hands them out as DER.
 * issue fills in a certificate, adds its extensions and signs it; its result can be passed back as
 * the issuer of the next one or to revocationList. Certificates given as input are parsed again
 * from their DER to get at their names and serial numbers. A failed OpenSSL step goes through
 * require and ends in an exception.
 */
#include "test_pki.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

X509Ptr parsed(const opcua::crypto::Certificate& certificate) {
  // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a local one.
  const unsigned char* p = certificate.der().data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(certificate.der().size())), X509_free);
  require(x != nullptr, "certificate");
  return x;
}

// i2d_X509 allocates the buffer when der starts out null, so it is copied into the vector and then
// freed here.
std::vector<std::uint8_t> derOf(X509* x) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(x, &der);
  require(length > 0, "encoding");
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// value is written in OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext
// stores a copy, so ext is still owned here and freed.
void extend(X509* x, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  require(ext != nullptr && X509_add_ext(x, ext, -1) == 1, "extension");
  X509_EXTENSION_free(ext);
}

// Atomic, so that threads issuing at the same time still get different serials; the first one is
// 0x1001. Revocation finds a certificate by its serial, so two from one issuer must not share one.
long nextSerial() {
  static std::atomic<long> serial{0x1000};
  return ++serial;
}

}  // namespace

Issued issue(const CertificateSpec& spec, const Issued* issuer,
             const opcua::crypto::PrivateKey* key) {
  opcua::crypto::PrivateKey subjectKey = key ? *key : opcua::crypto::PrivateKey::generate(2048);
  X509Ptr x(X509_new(), X509_free);
  X509Ptr issuerX509 = issuer ? parsed(issuer->certificate) : X509Ptr(nullptr, X509_free);
  X509_NAME* name = X509_get_subject_name(x.get());
  // The validity bounds are offsets in seconds from now, so a negative validUntil gives a
  // certificate that has already expired. Without an issuer the subject's own name is used as
  // issuer name too, which is why the common name is added before it is copied.
  require(
      X509_set_version(x.get(), X509_VERSION_3) == 1 &&
          ASN1_INTEGER_set(X509_get_serialNumber(x.get()), nextSerial()) == 1 &&
          X509_gmtime_adj(X509_getm_notBefore(x.get()), spec.validFrom.count()) != nullptr &&
          X509_gmtime_adj(X509_getm_notAfter(x.get()), spec.validUntil.count()) != nullptr &&
          X509_NAME_add_entry_by_NID(
              name, NID_commonName, MBSTRING_UTF8,
              reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0) == 1 &&
          X509_set_issuer_name(x.get(),
                               issuerX509 ? X509_get_subject_name(issuerX509.get()) : name) == 1 &&
          X509_set_pubkey(x.get(), subjectKey.get()) == 1,
      "fields");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells the extensions whose keys to look at; a self-signed certificate is its own
  // issuer. The subject key id hashes the public key set above, and the authority key id refers to
  // the issuer's subject key id, so for a self-signed certificate this order of the two matters.
  X509V3_set_ctx(&ctx, issuerX509 ? issuerX509.get() : x.get(), x.get(), nullptr, nullptr, 0);
  extend(x.get(), &ctx, NID_subject_key_identifier, "hash");
  extend(x.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  if (spec.ca) {
    extend(x.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    // Without mayIssue the certificate still says CA:TRUE but its key usage lacks keyCertSign, so
    // a verifier that checks key usage refuses what it has issued.
    extend(x.get(), &ctx, NID_key_usage,
           spec.mayIssue ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  } else {
    extend(x.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    extend(x.get(), &ctx, NID_key_usage,
           "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment");
    std::string names;
    if (!spec.applicationUri.empty()) names = "URI:" + spec.applicationUri;
    for (const std::string& dns : spec.dnsNames)
      names += (names.empty() ? "" : ",") + ("DNS:" + dns);
    for (const std::string& ip : spec.ipAddresses)
      names += (names.empty() ? "" : ",") + ("IP:" + ip);
    if (!names.empty()) extend(x.get(), &ctx, NID_subject_alt_name, names);
  }
  const opcua::crypto::PrivateKey& signer = issuer ? issuer->key : subjectKey;
  // Signing comes last because the signature covers all the fields and extensions; X509_sign
  // returns the signature's size, hence the test for more than 0.
  require(X509_sign(x.get(), signer.get(), EVP_sha256()) > 0, "signature");
  return {std::move(subjectKey), opcua::crypto::Certificate::fromDer(derOf(x.get()))};
}

std::vector<std::uint8_t> revocationList(const Issued& issuer, const RevocationSpec& spec) {
  const X509Ptr issuerX509 = parsed(issuer.certificate);
  std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(X509_CRL_new(), X509_CRL_free);
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> thisUpdate(
      X509_gmtime_adj(nullptr, spec.thisUpdate.count()), ASN1_TIME_free);
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> nextUpdate(
      X509_gmtime_adj(nullptr, spec.nextUpdate.count()), ASN1_TIME_free);
  require(crl && thisUpdate && nextUpdate &&
              X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2) == 1 &&
              X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuerX509.get())) == 1 &&
              X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()) == 1 &&
              X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()) == 1,
          "revocation list");
  // Entries carry the serial number only, and thisUpdate serves as the revocation date of each.
  // X509_CRL_add0_revoked hands the entry over to the list, so it is not freed here.
  for (const opcua::crypto::Certificate* certificate : spec.revoked) {
    const X509Ptr revokedX509 = parsed(*certificate);
    X509_REVOKED* entry = X509_REVOKED_new();
    require(
        entry != nullptr &&
            X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(revokedX509.get())) == 1 &&
            X509_REVOKED_set_revocationDate(entry, thisUpdate.get()) == 1 &&
            X509_CRL_add0_revoked(crl.get(), entry) == 1,
        "revoked entry");
  }
  // Another signer changes the signature only: the list still names issuer, so it is matched to
  // that CA and then fails verification.
  const opcua::crypto::PrivateKey& signer = spec.signer ? *spec.signer : issuer.key;
  require(X509_CRL_sort(crl.get()) == 1 && X509_CRL_sign(crl.get(), signer.get(), EVP_sha256()) > 0,
          "revocation list signature");
  unsigned char* der = nullptr;
  const int length = i2d_X509_CRL(crl.get(), &der);
  require(length > 0, "revocation list encoding");
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// The DER encodings are joined without separators; each begins with its own length, which lets a
// reader split them again.
std::vector<std::uint8_t> chainBytes(const std::vector<const opcua::crypto::Certificate*>& chain) {
  std::vector<std::uint8_t> bytes;
  for (const opcua::crypto::Certificate* c : chain) {
    bytes.insert(bytes.end(), c->der().begin(), c->der().end());
  }
  return bytes;
}

}  // namespace testsupport

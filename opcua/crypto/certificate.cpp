/*
 * Wraps OpenSSL's X.509 handling: reads certificates from DER or PEM, answers questions about
 * their names, validity, key usage and issuer, and makes self-signed ones. DER input runs through
 * splitChain(), which parses one certificate after another and requires an RSA key in the first;
 * PEM input and newly made certificates are encoded to DER and take the same path. A Certificate
 * thus keeps both the parsed X509 and the exact bytes it came from. Failures to read or build
 * throw, while a signature that does not verify is an ordinary false.
 */
#include "opcua/crypto/certificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "opcua/crypto/openssl_support.h"
#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::crypto {
namespace {

std::shared_ptr<X509> parseOne(const std::uint8_t*& p, long length) {
  // On success d2i_X509 moves p just past the certificate it read; parse() and splitChain() rely
  // on that to find the next one.
  X509* x = d2i_X509(nullptr, &p, length);
  if (x == nullptr) {
    throwOpenSslError(status::BadCertificateInvalid, "Zertifikat nicht lesbar (DER)");
  }
  return std::shared_ptr<X509>(x, X509_free);
}

std::chrono::system_clock::time_point toTimePoint(const ASN1_TIME* time) {
  const auto point = timePointOf(time);
  if (!point) {
    // A time that cannot be read is an error and not some default date, so notBefore() and
    // notAfter() never return an invented limit.
    throw StackError(status::BadCertificateInvalid, "Zertifikat mit unlesbarer Gültigkeitszeit");
  }
  return *point;
}

std::string utf8(const ASN1_STRING* text) {
  unsigned char* out = nullptr;
  const int length = ASN1_STRING_to_UTF8(&out, text);
  // Text that cannot be converted becomes an empty string, which callers cannot tell from an empty
  // name.
  if (length < 0) return {};
  std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
  OPENSSL_free(out);
  return result;
}

std::uint32_t keyUsage(X509* x) {
  // Without the extension OpenSSL reports every bit as allowed; we report none.
  return (X509_get_extension_flags(x) & EXFLAG_KUSAGE) != 0 ? X509_get_key_usage(x) : 0;
}

std::vector<std::uint8_t> derOf(X509* x) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to be released with
  // OPENSSL_free after the copy.
  const int length = i2d_X509(x, &der);
  if (length <= 0) throwOpenSslError(status::BadCertificateInvalid, "Zertifikat nicht kodierbar");
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

void addExtension(X509* x, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  // X509_add_ext stores a copy, so ext stays ours and is freed on success and failure alike;
  // freeing null is harmless. The -1 appends at the end.
  if (ext == nullptr || X509_add_ext(x, ext, -1) != 1) {
    X509_EXTENSION_free(ext);
    throwOpenSslError(status::BadInternalError, "Zertifikatserweiterung nicht anlegbar");
  }
  X509_EXTENSION_free(ext);
}

// The bytes of an IPv4 or IPv6 address in text (brackets allowed), empty for anything else.
std::vector<std::uint8_t> addressBytes(std::string_view text) {
  // IPv6 addresses stand in brackets inside URLs, and inet_pton does not accept them.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string zeroTerminated(text);
  std::uint8_t bytes[16];
  if (inet_pton(AF_INET, zeroTerminated.c_str(), bytes) == 1) return {bytes, bytes + 4};
  if (inet_pton(AF_INET6, zeroTerminated.c_str(), bytes) == 1) return {bytes, bytes + 16};
  return {};
}

std::string addressText(const ASN1_OCTET_STRING* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const int length = ASN1_STRING_length(address);
  // The entry holds raw bytes, so only its length tells the family: 4 for IPv4, 16 for IPv6. Any
  // other length is shown as "?".
  const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
  if (family == 0 ||
      inet_ntop(family, ASN1_STRING_get0_data(address), text, sizeof text) == nullptr) {
    return "?";
  }
  return text;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because std::equal reads as many characters of b as a has.
  // The casts keep std::tolower defined for bytes above 127 where char is signed.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// RFC 6125, 6.4.3: a wildcard stands for the whole leftmost label only.
bool dnsNameMatches(std::string_view pattern, std::string_view host) {
  // A host is a concrete name; without this test "*.plant.test" as host would match the same text
  // as pattern.
  if (host.find('*') != std::string_view::npos) return false;
  if (pattern.starts_with("*.")) {
    const std::size_t dot = host.find('.');
    // Compares from the first dot on. For "*.plant.test", the host "a.plant.test" leaves
    // ".plant.test" and matches; "a.b.plant.test" leaves ".b.plant.test" and "plant.test" leaves
    // ".test", so neither does. An empty first label is refused by dot > 0.
    return dot != std::string_view::npos && dot > 0 &&
           equalIgnoringCase(pattern.substr(1), host.substr(dot));
  }
  return equalIgnoringCase(pattern, host);
}

// Ownership moves in steps: text belongs to this function until GENERAL_NAME_set0_value hands it
// to name, and name until the push hands it to names. Each failure path therefore frees just what
// is still held at that point.
void addName(GENERAL_NAMES* names, int type, const std::string& value) {
  ASN1_STRING* text = nullptr;
  if (type == GEN_IPADD) {
    // An IP entry carries the address in binary, not as text, so the value must parse as IPv4 or
    // IPv6.
    const std::vector<std::uint8_t> bytes = addressBytes(value);
    if (bytes.empty()) {
      throw StackError(status::BadConfigurationError, "Keine IP-Adresse: \"" + value + "\"");
    }
    text = checked(ASN1_OCTET_STRING_new(), "Name");
    if (ASN1_OCTET_STRING_set(text, bytes.data(), static_cast<int>(bytes.size())) != 1) {
      ASN1_STRING_free(text);
      throwOpenSslError(status::BadInternalError, "Alternativer Name nicht anlegbar");
    }
  } else {
    text = checked(ASN1_IA5STRING_new(), "Name");
    if (ASN1_STRING_set(text, value.data(), static_cast<int>(value.size())) != 1) {
      ASN1_STRING_free(text);
      throwOpenSslError(status::BadInternalError, "Alternativer Name nicht anlegbar");
    }
  }
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (name == nullptr) {
    ASN1_STRING_free(text);
    throwOpenSslError(status::BadInternalError, "Alternativer Name nicht anlegbar");
  }
  GENERAL_NAME_set0_value(name, type, text);
  if (sk_GENERAL_NAME_push(names, name) == 0) {
    GENERAL_NAME_free(name);
    throwOpenSslError(status::BadInternalError, "Alternativer Name nicht anlegbar");
  }
}

// How far a peer's clock may be behind ours and still find our new certificate valid.
constexpr long kClockDriftSeconds = 24 * 3600;

}  // namespace

Certificate Certificate::parse(const std::uint8_t*& p, const std::uint8_t* end) {
  const std::uint8_t* start = p;
  Certificate c;
  c.x509_ = parseOne(p, static_cast<long>(end - p));
  // parseOne() has moved p, so start to p is this certificate's DER alone, without the issuers
  // behind it. These unchanged bytes are what thumbprint() hashes.
  c.der_.assign(start, p);
  return c;
}

std::vector<Certificate> Certificate::splitChain(std::span<const std::uint8_t> der) {
  // Also guarantees that the loop below yields at least one certificate, which chain.front() and
  // both fromDer() functions need.
  if (der.empty()) throw StackError(status::BadCertificateInvalid, "Leeres Zertifikat");
  // A peer may send its chain: the certificate first, its issuers after it (OPC 10000-6, 6.2.6).
  // DER states each certificate's length, so they split without a separator.
  const std::uint8_t* p = der.data();
  const std::uint8_t* end = der.data() + der.size();
  std::vector<Certificate> chain;
  while (p < end) chain.push_back(parse(p, end));
  // Only the first certificate, the peer's own, must have an RSA key; issuers are not tested here.
  // X509_get0_pubkey lends the key without a reference, so nothing is freed.
  if (EVP_PKEY* key = X509_get0_pubkey(chain.front().x509_.get());
      key == nullptr || !EVP_PKEY_is_a(key, "RSA")) {
    // A key that could not be decoded may leave entries in OpenSSL's error queue for this thread,
    // where a later, unrelated failure would pick them up.
    ERR_clear_error();
    throw StackError(status::BadCertificateInvalid, "Zertifikat ohne RSA-Schlüssel");
  }
  return chain;
}

Certificate Certificate::fromDer(std::span<const std::uint8_t> der) {
  // Issuers after the first certificate are dropped but still parsed, so unreadable bytes behind
  // it make the call fail. The move is fine because the temporary vector lives until the end of
  // the statement.
  return std::move(splitChain(der).front());
}

CertificateChain CertificateChain::fromDer(std::span<const std::uint8_t> der) {
  std::vector<Certificate> all = Certificate::splitChain(der);
  CertificateChain chain(std::move(all.front()));
  // Starts at the second entry, as the first has already been moved into the chain; a lone
  // certificate leaves issuers empty.
  chain.issuers.assign(std::make_move_iterator(all.begin() + 1),
                       std::make_move_iterator(all.end()));
  return chain;
}

Certificate Certificate::fromPem(std::string_view pem) {
  // The BIO reads directly from pem without copying, so pem must stay alive until the parse is
  // done.
  BioPtr bio(checked(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), "Puffer"));
  X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!x) throwOpenSslError(status::BadCertificateInvalid, "Zertifikat nicht lesbar (PEM)");
  // Going back through DER fills der_ and applies the RSA check of splitChain(). Only the first
  // certificate in the text is used.
  return fromDer(derOf(x.get()));
}

std::array<std::uint8_t, 20> Certificate::thumbprint() const { return sha1(der_); }

PublicKey Certificate::publicKey() const {
  // X509_get_pubkey is used rather than the get0 variant so that the key can outlive this
  // certificate.
  EVP_PKEY* key = X509_get_pubkey(x509_.get());  // counted reference
  return PublicKey(sharedKey(key));
}

std::chrono::system_clock::time_point Certificate::notBefore() const {
  return toTimePoint(X509_get0_notBefore(x509_.get()));
}

std::chrono::system_clock::time_point Certificate::notAfter() const {
  return toTimePoint(X509_get0_notAfter(x509_.get()));
}

std::string Certificate::subjectName() const {
  return nameText(X509_get_subject_name(x509_.get()));
}

std::string Certificate::issuerName() const { return nameText(X509_get_issuer_name(x509_.get())); }

std::string Certificate::commonName() const {
  X509_NAME* name = X509_get_subject_name(x509_.get());
  // The -1 starts the search before the first entry; with several common names the first one
  // counts.
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return {};
  return utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::optional<std::string> Certificate::applicationUri() const {
  NamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(x509_.get(), NID_subject_alt_name, nullptr, nullptr)));
  // Null when the extension is absent, but also when it cannot be decoded or occurs more than
  // once. An extension with no URI entry ends in the same nullopt below.
  if (!names) return std::nullopt;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_URI) return utf8(name->d.uniformResourceIdentifier);
  }
  return std::nullopt;
}

std::vector<std::string> Certificate::hostNames() const {
  std::vector<std::string> out;
  NamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(x509_.get(), NID_subject_alt_name, nullptr, nullptr)));
  // Testing names in the condition makes a certificate without the extension give an empty list.
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS) out.push_back(utf8(name->d.dNSName));
    if (name->type == GEN_IPADD) out.push_back(addressText(name->d.iPAddress));
  }
  return out;
}

// An address is compared only with IP entries and a name only with DNS entries, so a wildcard
// never covers an address. The common name is not consulted.
bool Certificate::namesHost(std::string_view host) const {
  const std::vector<std::uint8_t> address = addressBytes(host);
  NamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(x509_.get(), NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (!address.empty() && name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      // Comparing bytes makes different spellings of one IPv6 address equal; an entry of another
      // length simply does not match.
      if (std::ranges::equal(std::span(ASN1_STRING_get0_data(ip),
                                       static_cast<std::size_t>(ASN1_STRING_length(ip))),
                             address)) {
        return true;
      }
    }
    if (address.empty() && name->type == GEN_DNS && dnsNameMatches(utf8(name->d.dNSName), host)) {
      return true;
    }
  }
  return false;
}

std::string Certificate::serialNumberHex() const {
  std::unique_ptr<BIGNUM, OpenSslFree<BN_free>> serial(
      ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509_.get()), nullptr));
  // BN_bn2hex allocates the text, hence the OPENSSL_free below. A serial number that cannot be
  // converted shows as "?" instead of throwing.
  char* text = serial ? BN_bn2hex(serial.get()) : nullptr;
  if (text == nullptr) return "?";
  std::string result(text);
  OPENSSL_free(text);
  return result;
}

bool Certificate::selfIssued() const {
  // Compares the names only and says nothing about the signature; issuedBy() with the certificate
  // itself checks both.
  return X509_NAME_cmp(X509_get_subject_name(x509_.get()), X509_get_issuer_name(x509_.get())) == 0;
}

// The flag comes from the basic constraints extension, so a certificate of
// makeSelfSignedCertificate(), made with CA:FALSE, is not a CA.
bool Certificate::isCa() const { return (X509_get_extension_flags(x509_.get()) & EXFLAG_CA) != 0; }

bool Certificate::namesIssuer(const Certificate& issuer) const {
  return X509_NAME_cmp(X509_get_issuer_name(x509_.get()),
                       X509_get_subject_name(issuer.x509_.get())) == 0;
}

bool Certificate::issuedBy(const Certificate& issuer) const {
  // The name comparison is cheap and spares the signature check for certificates that cannot be
  // the issuer. Validity times, isCa() and key usage of the issuer are not looked at here.
  if (!namesIssuer(issuer)) return false;
  EVP_PKEY* key = X509_get0_pubkey(issuer.x509_.get());
  // X509_verify returns 0 for a wrong signature and a negative value on error, so only exactly 1
  // may count as valid.
  const bool valid = key != nullptr && X509_verify(x509_.get(), key) == 1;
  ERR_clear_error();
  return valid;
}

// Tells a missing extension from one that denies a use; the allows functions below return false in
// both cases.
bool Certificate::hasKeyUsage() const {
  return (X509_get_extension_flags(x509_.get()) & EXFLAG_KUSAGE) != 0;
}

bool Certificate::allowsDigitalSignature() const {
  return (keyUsage(x509_.get()) & KU_DIGITAL_SIGNATURE) != 0;
}

bool Certificate::allowsKeyEncipherment() const {
  return (keyUsage(x509_.get()) & KU_KEY_ENCIPHERMENT) != 0;
}

bool Certificate::allowsCertificateSigning() const {
  return (keyUsage(x509_.get()) & KU_KEY_CERT_SIGN) != 0;
}

std::string Certificate::toPem() const {
  BioPtr bio(checked(BIO_new(BIO_s_mem()), "Puffer"));
  if (PEM_write_bio_X509(bio.get(), x509_.get()) != 1) {
    throwOpenSslError(status::BadInternalError, "Zertifikat nicht als PEM schreibbar");
  }
  return bioText(bio.get());
}

Certificate makeSelfSignedCertificate(const PrivateKey& key, const CertificateRequest& request) {
  X509Ptr x(checked(X509_new(), "Zertifikat"));
  // A positive random serial number of 16 bytes (RFC 5280, 4.1.2.2).
  std::vector<std::uint8_t> serial = randomBytes(16);
  // Clearing the top bit keeps the DER integer positive; setting the lowest bit keeps the first
  // byte from being zero, so the number stays 16 bytes long. For example 0x80 becomes 0x00, then
  // 0x01.
  serial[0] &= 0x7F;
  serial[0] |= 0x01;
  std::unique_ptr<BIGNUM, OpenSslFree<BN_free>> serialNumber(
      BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  const long validSeconds =
      static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(request.validity).count());
  X509_NAME* name = X509_get_subject_name(x.get());
  const auto* cn = reinterpret_cast<const unsigned char*>(request.commonName.c_str());
  // The order matters: name points into the certificate, and X509_set_issuer_name copies it, so
  // the common name must be added before. Both times count from now, so a validity of 365 days
  // spans 366 in total. Extensions require version 3.
  if (!serialNumber || X509_set_version(x.get(), X509_VERSION_3) != 1 ||
      BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(x.get())) == nullptr ||
      X509_gmtime_adj(X509_getm_notBefore(x.get()), -kClockDriftSeconds) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(x.get()), validSeconds) == nullptr ||
      X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8, cn, -1, -1, 0) != 1 ||
      X509_set_issuer_name(x.get(), name) != 1 || X509_set_pubkey(x.get(), key.get()) != 1) {
    throwOpenSslError(status::BadInternalError, "Zertifikat nicht anlegbar");
  }

  X509V3_CTX ctx;
  // The context is an uninitialised struct; this states that there is no configuration database
  // for the extension code to look things up in.
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject, as it signs itself.
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  addExtension(x.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
  // OPC 10000-6, 6.2.2: what an application instance certificate's key serves for; a
  // self-signed one also signs itself.
  addExtension(x.get(), &ctx, NID_key_usage,
               "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,"
               "keyCertSign");
  addExtension(x.get(), &ctx, NID_ext_key_usage, "serverAuth,clientAuth");
  // Hashes the public key, which must therefore be set already. The authority key identifier on
  // the next step is taken from this extension, so the two cannot be swapped.
  addExtension(x.get(), &ctx, NID_subject_key_identifier, "hash");
  addExtension(x.get(), &ctx, NID_authority_key_identifier, "keyid:always");

  // Built by hand rather than from a configuration string, so no character of the URI or the
  // host name is read as syntax.
  NamesPtr names(checked(sk_GENERAL_NAME_new_null(), "Alternative Namen"));
  addName(names.get(), GEN_URI, request.applicationUri);
  if (!request.dnsName.empty()) addName(names.get(), GEN_DNS, request.dnsName);
  for (const std::string& address : request.ipAddresses) addName(names.get(), GEN_IPADD, address);
  // The names are encoded into the certificate, so NamesPtr still frees the list. Signing comes
  // last because the signature covers all fields and extensions; X509_sign returns the signature's
  // length, or 0 on failure.
  if (X509_add1_ext_i2d(x.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1 ||
      X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) {
    throwOpenSslError(status::BadInternalError, "Zertifikat nicht signierbar");
  }

  // Reading the result back gives it der_ like a received certificate and refuses a key that is
  // not RSA.
  return Certificate::fromDer(derOf(x.get()));
}

}  // namespace opcua::crypto

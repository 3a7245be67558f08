/*
 * Turns OpenSSL's C results into the types the other code here works with: an exception from the
 * error queue, a string from a memory BIO, a time point from an ASN1_TIME, a shared owner from a
 * raw key. Failures run through throwOpenSslError, which drains the queue of the calling thread,
 * so it has to be called on the thread where the OpenSSL call failed.
 */
#include "opcua/crypto/openssl_support.h"

#include <openssl/err.h>
#include <openssl/evperr.h>
#include <openssl/proverr.h>

#include <ctime>

#include "opcua/encoding/stack_error.h"

namespace opcua::crypto {

void throwOpenSslError(std::uint32_t status, const std::string& detail) {
  std::string reason;
  while (unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    if (reason.empty()) reason = text;  // the first one is the root cause
  }
  throw StackError(status, reason.empty() ? detail : detail + " (" + reason + ")");
}

bool refusesDigest(unsigned long error) {
  const int reason = ERR_GET_REASON(error);
  if (reason == ERR_R_UNSUPPORTED) return true;  // the digest could not be fetched at all
  // Reason numbers are counted per library, so the same number means something else elsewhere; the
  // library is settled first.
  switch (ERR_GET_LIB(error)) {
    case ERR_LIB_PROV:
      return reason == PROV_R_DIGEST_NOT_ALLOWED || reason == PROV_R_INVALID_DIGEST;
    case ERR_LIB_EVP:
      return reason == EVP_R_UNSUPPORTED_ALGORITHM || reason == EVP_R_INVALID_DIGEST;
    default:
      return false;
  }
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied before the BIO goes.
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::optional<std::chrono::system_clock::time_point> timePointOf(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  // Beyond what the clock can hold (a CA valid until 9999, RFC 5280, 4.1.2.5): its end.
  using Clock = std::chrono::system_clock;
  const std::time_t seconds = timegm(&tm);
  // With a nanosecond clock the limit is 9223372036 seconds, in the year 2262; converting a later
  // date would overflow.
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max());
  if (seconds >= limit.count()) return Clock::time_point::max();
  if (seconds <= -limit.count()) return Clock::time_point::min();
  return Clock::from_time_t(seconds);
}

std::string nameText(const X509_NAME* name) {
  BioPtr bio(checked(BIO_new(BIO_s_mem()), "Puffer"));
  // Without ESC_MSB, characters such as ü stay UTF-8 instead of becoming hex escapes.
  X509_NAME_print_ex(bio.get(), name, 0,
                     XN_FLAG_SEP_CPLUS_SPC | (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB));
  return bioText(bio.get());
}

std::shared_ptr<EVP_PKEY> sharedKey(EVP_PKEY* key) {
  return std::shared_ptr<EVP_PKEY>(checked(key, "Schlüssel"), EVP_PKEY_free);
}

}  // namespace opcua::crypto

/*
 * Recomputes HMAC and AES-CBC results through OpenSSL's EVP and HMAC interfaces. Both AES entry
 * points go through aesCbc and differ only in the direction flag; the result replaces the caller's
 * buffer. The MAC check computes the expected value afresh and compares it. An OpenSSL failure
 * surfaces as std::runtime_error, and no call leaves state for the next.
 */
#include "crypto_reference.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace testsupport {
namespace {

using opcua::crypto::SymmetricSignature;

const EVP_MD* digestOf(SymmetricSignature algorithm) {
  return algorithm == SymmetricSignature::HmacSha1 ? EVP_sha1() : EVP_sha256();
}

void aesCbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
            std::span<std::uint8_t> data, bool encrypt) {
  // OpenSSL takes the key and IV as bare pointers and reads as many bytes as the cipher wants, so
  // wrong lengths must be stopped here. Empty data passes, as zero blocks.
  if ((key.size() != 16 && key.size() != 32) || iv.size() != 16 || data.size() % 16 != 0) {
    throw std::runtime_error("reference AES-CBC: key " + std::to_string(key.size()) + ", IV " +
                             std::to_string(iv.size()) + ", data " + std::to_string(data.size()) +
                             " bytes");
  }
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
  const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
  // The spare block is there because EVP_CipherUpdate may write up to a block more than it was
  // given.
  Bytes out(data.size() + 16);
  int written = 0, last = 0;
  // The null context test comes first, since the later calls use it. Padding must be off before
  // data goes in: with it, 32 bytes would encrypt to 48, and decryption would try to strip padding
  // from the last block.
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1 ||
      static_cast<std::size_t>(written + last) != data.size()) {
    throw std::runtime_error("reference AES-CBC failed");
  }
  // Reached only when every step succeeded, so a failure leaves the caller's data as it was.
  std::copy_n(out.begin(), data.size(), data.begin());
}

}  // namespace

Bytes referenceMac(SymmetricSignature algorithm, std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> data) {
  // HMAC() takes a null key with length 0 for "no key"; an empty key is still a key.
  static const std::uint8_t kNoKey = 0;
  // Room for the largest digest; HMAC reports the real size, to which the result is then cut.
  Bytes mac(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (HMAC(digestOf(algorithm), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
           data.data(), data.size(), mac.data(), &size) == nullptr) {
    throw std::runtime_error("reference HMAC failed");
  }
  mac.resize(size);
  return mac;
}

bool referenceMacMatches(SymmetricSignature algorithm, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> data,
                         std::span<const std::uint8_t> signature) {
  const Bytes expected = referenceMac(algorithm, key, data);
  // The four-iterator form compares lengths too, so a signature cut to 20 of 32 bytes does not
  // match.
  return std::equal(expected.begin(), expected.end(), signature.begin(), signature.end());
}

void referenceAesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                            std::span<std::uint8_t> data) {
  aesCbc(key, iv, data, true);
}

void referenceAesCbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                            std::span<std::uint8_t> data) {
  aesCbc(key, iv, data, false);
}

}  // namespace testsupport

/*
 * RSA for the security policies: making and reading keys, encrypting, decrypting, signing and
 * verifying through OpenSSL's EVP interface. RSA takes a limited input per operation, so
 * encryption cuts the plain text into blocks and decryption joins them again; signatures hash the
 * data first and need no cutting. Both directions take their padding from the same helpers, so the
 * two ends of a message agree on it. Setup and operation failures become a StackError, while a
 * signature that does not match is a plain false.
 */
#include "opcua/crypto/rsa_key.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <string>

#include "opcua/crypto/openssl_support.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::crypto {
namespace {

// OAEP costs two hashes and two bytes of every block (RFC 8017, 7.1.1), PKCS#1 v1.5 eleven
// bytes (RFC 8017, 7.2.1).
std::size_t paddingOverhead(RsaEncryption padding) {
  // For a 2048-bit key, 256 bytes, this leaves 214 bytes of plain text under OaepSha1, 190 under
  // OaepSha256 and 245 under Pkcs1v15.
  switch (padding) {
    case RsaEncryption::OaepSha1:
      return 2 * 20 + 2;
    case RsaEncryption::OaepSha256:
      return 2 * 32 + 2;
    case RsaEncryption::Pkcs1v15:
      return 11;
  }
  // Reached only by a value outside the enumeration.
  return 0;
}

const EVP_MD* oaepDigest(RsaEncryption padding) {
  // Used for the label hash and for MGF1 alike, so both sides must pick the same padding value to
  // understand each other.
  return padding == RsaEncryption::OaepSha1 ? EVP_sha1() : EVP_sha256();
}

std::size_t keyBytes(evp_pkey_st* key) { return static_cast<std::size_t>(EVP_PKEY_get_size(key)); }

PkeyCtxPtr encryptionContext(evp_pkey_st* key, RsaEncryption padding, bool encrypt) {
  PkeyCtxPtr ctx(checked(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), "RSA-Kontext"));
  // The operation has to be initialised before padding can be set. The result is checked in the
  // branches below, so that the message names the padding that failed.
  const int init = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
  if (padding == RsaEncryption::Pkcs1v15) {
    if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
      throwOpenSslError(status::BadInternalError, "RSA PKCS#1 v1.5 nicht einrichtbar");
    }
    return ctx;
  }
  // The order matters: OpenSSL accepts an OAEP digest only after OAEP padding has been chosen, and
  // the chain stops at the first step that fails.
  if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), oaepDigest(padding)) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), oaepDigest(padding)) != 1) {
    throwOpenSslError(status::BadInternalError, "RSA-OAEP nicht einrichtbar");
  }
  return ctx;
}

// Sets the padding of a signature context: PKCS#1 v1.5, or PSS with MGF1-SHA256 and a salt as
// long as the hash (OPC 10000-7, Aes256-Sha256-RsaPss).
bool setSignaturePadding(EVP_PKEY_CTX* ctx, RsaSignature scheme) {
  if (scheme != RsaSignature::PssSha256) {
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
  }
  // PSS padding comes first, since the MGF1 digest and salt length are refused under another
  // padding. The salt is 32 bytes here, the length of a SHA-256 hash.
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1;
}

const EVP_MD* signatureDigest(RsaSignature scheme) {
  return scheme == RsaSignature::Pkcs1Sha1 ? EVP_sha1() : EVP_sha256();
}

// A signature step that failed: under SHA-1 a refusal of the digest is said as such, for some
// distributions configure OpenSSL to refuse SHA-1 signatures.
[[noreturn]] void throwSignatureError(RsaSignature scheme, std::uint32_t status,
                                      const std::string& detail) {
  // Peeking leaves the error in the queue, so throwOpenSslError can still append OpenSSL's own
  // reason to either message.
  if (scheme == RsaSignature::Pkcs1Sha1 && refusesDigest(ERR_peek_error())) {
    throwOpenSslError(status::BadSecurityPolicyRejected, kSha1Refused);
  }
  throwOpenSslError(status, detail);
}

// PEM text of an encrypted key is refused instead of asking for a pass phrase on the terminal.
int noPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

std::size_t rsaPlainBlockSize(RsaEncryption padding, std::size_t keyBytes) {
  const std::size_t overhead = paddingOverhead(padding);
  // The comparison keeps the unsigned subtraction from wrapping to a huge size; 0 tells rsaEncrypt
  // that the key is too short.
  return keyBytes > overhead ? keyBytes - overhead : 0;
}

std::size_t PublicKey::sizeBytes() const { return keyBytes(key_.get()); }

PrivateKey PrivateKey::generate(unsigned bits) {
  EVP_PKEY* key = EVP_RSA_gen(bits);
  if (key == nullptr) {
    throwOpenSslError(status::BadInternalError,
                      "RSA-Schlüssel mit " + std::to_string(bits) + " Bit nicht erzeugbar");
  }
  return PrivateKey(sharedKey(key));
}

PrivateKey PrivateKey::fromPem(std::string_view pem) {
  BioPtr bio(checked(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), "Puffer"));
  // The BIO reads pem in place, so the text must outlive this call, which it does as the caller's
  // view.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
  if (key == nullptr) {
    throwOpenSslError(status::BadSecurityChecksFailed,
                      "Kein lesbarer privater Schlüssel (PEM, unverschlüsselt)");
  }
  // Ownership is taken before the type check, so a key of another kind is freed when the check
  // throws.
  auto shared = sharedKey(key);
  if (EVP_PKEY_is_a(key, "RSA") != 1) {
    throw StackError(status::BadSecurityChecksFailed,
                     "Der private Schlüssel ist kein RSA-Schlüssel");
  }
  return PrivateKey(std::move(shared));
}

std::string PrivateKey::toPem() const {
  BioPtr bio(checked(BIO_new(BIO_s_mem()), "Puffer"));
  // The null cipher writes the key unencrypted, which is the form fromPem reads back.
  if (PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throwOpenSslError(status::BadInternalError, "Privater Schlüssel nicht als PEM schreibbar");
  }
  return bioText(bio.get());
}

PublicKey PrivateKey::publicKey() const {
  // The same key object serves for the public operations; OpenSSL only reads it.
  return PublicKey(key_);
}

std::size_t PrivateKey::sizeBytes() const { return keyBytes(key_.get()); }

void rsaEncrypt(const PublicKey& key, RsaEncryption padding, std::span<const std::uint8_t> plain,
                std::vector<std::uint8_t>& out) {
  const std::size_t blockBytes = key.sizeBytes();
  const std::size_t plainBlock = rsaPlainBlockSize(padding, blockBytes);
  if (plainBlock == 0) {
    throw StackError(status::BadSecurityChecksFailed, padding == RsaEncryption::Pkcs1v15
                                                          ? "RSA-Schlüssel zu kurz für PKCS#1 v1.5"
                                                          : "RSA-Schlüssel zu kurz für OAEP");
  }
  PkeyCtxPtr ctx = encryptionContext(key.get(), padding, true);
  std::size_t offset = 0;
  // Runs at least once, so empty plain text still gives one cipher block. With a 2048-bit key and
  // OaepSha1, 500 bytes are taken as 214, 214 and 72 and append 3 * 256 = 768 bytes to out.
  do {
    const std::size_t take = std::min(plainBlock, plain.size() - offset);
    const std::size_t start = out.size();
    out.resize(start + blockBytes);
    // In and out: the room available going in, the bytes produced coming back.
    std::size_t written = blockBytes;
    if (EVP_PKEY_encrypt(ctx.get(), out.data() + start, &written, plain.data() + offset, take) !=
            1 ||
        written != blockBytes) {
      // Drops the block that failed; what out held before and the blocks already finished stay.
      out.resize(start);
      throwOpenSslError(status::BadSecurityChecksFailed, "RSA-Verschlüsselung fehlgeschlagen");
    }
    offset += take;
  } while (offset < plain.size());
}

std::vector<std::uint8_t> rsaDecrypt(const PrivateKey& key, RsaEncryption padding,
                                     std::span<const std::uint8_t> cipher) {
  const std::size_t blockBytes = key.sizeBytes();
  // Empty input is tested separately because 0 is a multiple of every key size, while rsaEncrypt
  // yields at least one block.
  if (cipher.empty() || cipher.size() % blockBytes != 0) {
    throw StackError(status::BadSecurityChecksFailed,
                     "RSA-Chiffretext mit " + std::to_string(cipher.size()) +
                         " Bytes ist kein Vielfaches der Schlüssellänge " +
                         std::to_string(blockBytes));
  }
  PkeyCtxPtr ctx = encryptionContext(key.get(), padding, false);
  std::vector<std::uint8_t> out;
  // An upper bound, since padding makes each block's plain text shorter than its cipher text.
  out.reserve(cipher.size());
  std::vector<std::uint8_t> block(blockBytes);
  for (std::size_t offset = 0; offset < cipher.size(); offset += blockBytes) {
    // Set anew for each block, because the call overwrites it with the plain length, which may be
    // shorter for the last block.
    std::size_t written = block.size();
    if (EVP_PKEY_decrypt(ctx.get(), block.data(), &written, cipher.data() + offset, blockBytes) !=
        1) {
      throwOpenSslError(
          status::BadSecurityChecksFailed,
          "RSA-Entschlüsselung fehlgeschlagen (Block ab Byte " + std::to_string(offset) + ")");
    }
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(written));
  }
  return out;
}

std::vector<std::uint8_t> rsaSign(const PrivateKey& key, RsaSignature scheme,
                                  std::span<const std::uint8_t> data) {
  MdCtxPtr md(checked(EVP_MD_CTX_new(), "Signaturkontext"));
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  std::vector<std::uint8_t> signature(key.sizeBytes());
  std::size_t written = signature.size();
  // The init call fills pctx, so the padding can be set only after it and must be set before
  // signing. The digest here and the padding both come from scheme.
  if (EVP_DigestSignInit(md.get(), &pctx, signatureDigest(scheme), nullptr, key.get()) != 1 ||
      !setSignaturePadding(pctx, scheme) ||
      EVP_DigestSign(md.get(), signature.data(), &written, data.data(), data.size()) != 1) {
    throwSignatureError(scheme, status::BadSecurityChecksFailed, "RSA-Signatur fehlgeschlagen");
  }
  // Cuts the buffer to the length OpenSSL reported.
  signature.resize(written);
  return signature;
}

bool rsaVerify(const PublicKey& key, RsaSignature scheme, std::span<const std::uint8_t> data,
               std::span<const std::uint8_t> signature) {
  MdCtxPtr md(checked(EVP_MD_CTX_new(), "Signaturkontext"));
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  // Failing to set up throws, so a refused digest is not mistaken for a signature that does not
  // match.
  if (EVP_DigestVerifyInit(md.get(), &pctx, signatureDigest(scheme), nullptr, key.get()) != 1 ||
      !setSignaturePadding(pctx, scheme)) {
    throwSignatureError(scheme, status::BadInternalError, "RSA-Signaturprüfung nicht einrichtbar");
  }
  // OpenSSL answers 0 for a mismatch and may answer negative for other errors; both become false.
  const bool valid =
      EVP_DigestVerify(md.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
  ERR_clear_error();  // a wrong signature is an answer, not a fault to report later
  return valid;
}

}  // namespace opcua::crypto

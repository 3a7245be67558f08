#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

using evp_pkey_st = struct evp_pkey_st;

namespace opcua::crypto {

enum class RsaEncryption { OaepSha1, OaepSha256, Pkcs1v15 };
// PSS with a salt as long as the hash; PKCS#1 v1.5 with SHA-1 for the older policies.
enum class RsaSignature { Pkcs1Sha256, PssSha256, Pkcs1Sha1 };

// The largest plain text one RSA block of this key takes under this padding (key bytes
// minus 42 for OAEP-SHA1, minus 66 for OAEP-SHA256, minus 11 for PKCS#1 v1.5).
std::size_t rsaPlainBlockSize(RsaEncryption padding, std::size_t keyBytes);

// An RSA public key, shared cheaply.
class PublicKey {
 public:
  explicit PublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::size_t sizeBytes() const;
  evp_pkey_st* get() const { return key_.get(); }

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

// An RSA private key. Its PEM text is a secret: it goes to the key file and nowhere else.
class PrivateKey {
 public:
  explicit PrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  static PrivateKey generate(unsigned bits);
  // Throws StackError(BadSecurityChecksFailed) for text that holds no RSA private key.
  static PrivateKey fromPem(std::string_view pem);
  std::string toPem() const;
  PublicKey publicKey() const;
  std::size_t sizeBytes() const;
  evp_pkey_st* get() const { return key_.get(); }

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

// Encrypts plain text of any length block by block (each block at most rsaPlainBlockSize),
// appending keyBytes of cipher text per block to out.
void rsaEncrypt(const PublicKey& key, RsaEncryption padding, std::span<const std::uint8_t> plain,
                std::vector<std::uint8_t>& out);
// Decrypts whole blocks of keyBytes each; throws StackError(BadSecurityChecksFailed) for
// cipher text that is not a multiple of the key size or does not decrypt.
std::vector<std::uint8_t> rsaDecrypt(const PrivateKey& key, RsaEncryption padding,
                                     std::span<const std::uint8_t> cipher);
// A signature of key.sizeBytes() bytes. Where the system's OpenSSL refuses SHA-1 signatures,
// signing and verifying under Pkcs1Sha1 throw StackError(BadSecurityPolicyRejected) saying so.
std::vector<std::uint8_t> rsaSign(const PrivateKey& key, RsaSignature scheme,
                                  std::span<const std::uint8_t> data);
bool rsaVerify(const PublicKey& key, RsaSignature scheme, std::span<const std::uint8_t> data,
               std::span<const std::uint8_t> signature);

}  // namespace opcua::crypto

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace opcua::crypto {

inline constexpr std::size_t kAesBlockSize = 16;

// How a policy signs MSG and CLO chunks and derives their keys (OPC 10000-6, 6.7.5).
enum class SymmetricSignature { HmacSha256, HmacSha1 };
enum class KeyDerivation { PSha256, PSha1 };

// Cryptographically secure random bytes; throws StackError(BadInternalError) when the source
// fails.
std::vector<std::uint8_t> randomBytes(std::size_t count);

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// HMAC-SHA256 of data under key, into out (32 bytes); allocates nothing.
void hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                std::span<std::uint8_t, 32> out);

// HMAC-SHA1 of data under key, into out (20 bytes); allocates nothing.
void hmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
              std::span<std::uint8_t, 20> out);

// P_SHA256 of RFC 5246, 5: length bytes from secret and seed (OPC 10000-6, 6.7.5).
std::vector<std::uint8_t> pSha256(std::span<const std::uint8_t> secret,
                                  std::span<const std::uint8_t> seed, std::size_t length);
// P_SHA1, the same over HMAC-SHA1 (the older policies).
std::vector<std::uint8_t> pSha1(std::span<const std::uint8_t> secret,
                                std::span<const std::uint8_t> seed, std::size_t length);

// The signature of data under key by algorithm into out, which takes exactly its length;
// allocates nothing. Throws StackError(BadInternalError) for an out of another length.
void symmetricSign(SymmetricSignature algorithm, std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> data, std::span<std::uint8_t> out);
// Whether signature is that of data, compared in time independent of where the bytes differ.
bool symmetricVerify(SymmetricSignature algorithm, std::span<const std::uint8_t> key,
                     std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature);
// length bytes of key material from secret and seed by prf.
std::vector<std::uint8_t> deriveKeyMaterial(KeyDerivation prf, std::span<const std::uint8_t> secret,
                                            std::span<const std::uint8_t> seed, std::size_t length);

// AES-CBC without padding, in place; data is a whole number of 16-byte blocks, the key 16 or
// 32 bytes, the IV 16 bytes. Throws StackError(BadSecurityChecksFailed) otherwise.
void aesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                   std::span<std::uint8_t> data);
void aesCbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                   std::span<std::uint8_t> data);

// One side's keys of one security token made into OpenSSL contexts once: the MAC's digest by
// the algorithm, AES-128 or AES-256 by the encrypting key's length. A chunk then only resets
// them, without fetching an algorithm or expanding a key again, and is signed, checked,
// encrypted and decrypted in place; nothing of ours is allocated per chunk. Throws
// StackError(BadSecurityChecksFailed) for keys or data of the wrong length, as the free
// functions above do.
class SymmetricContexts {
 public:
  SymmetricContexts(SymmetricSignature algorithm, std::span<const std::uint8_t> signingKey,
                    std::span<const std::uint8_t> encryptingKey, std::span<const std::uint8_t> iv);
  ~SymmetricContexts();
  SymmetricContexts(SymmetricContexts&&) noexcept;
  SymmetricContexts& operator=(SymmetricContexts&&) noexcept;

  // The signature of data into out, which takes exactly its length (else
  // StackError(BadInternalError)).
  void sign(std::span<const std::uint8_t> data, std::span<std::uint8_t> out);
  // Whether signature is that of data, compared in time independent of where the bytes differ.
  bool verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature);
  // AES-CBC without padding under the token's IV, in place; data is whole 16-byte blocks.
  void encrypt(std::span<std::uint8_t> data);
  void decrypt(std::span<std::uint8_t> data);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace opcua::crypto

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

// P_SHA256 of RFC 5246, 5: length bytes from secret and seed (OPC 10000-6, 6.7.5).
std::vector<std::uint8_t> pSha256(std::span<const std::uint8_t> secret,
                                  std::span<const std::uint8_t> seed, std::size_t length);
// P_SHA1, the same over HMAC-SHA1 (the older policies).
std::vector<std::uint8_t> pSha1(std::span<const std::uint8_t> secret,
                                std::span<const std::uint8_t> seed, std::size_t length);

// length bytes of key material from secret and seed by prf.
std::vector<std::uint8_t> deriveKeyMaterial(KeyDerivation prf, std::span<const std::uint8_t> secret,
                                            std::span<const std::uint8_t> seed, std::size_t length);

// One side's keys of one security token made into OpenSSL contexts once: the MAC's digest by
// the algorithm, AES-128 or AES-256 by the encrypting key's length. A chunk then only resets
// them, without fetching an algorithm or expanding a key again, and is signed, checked,
// encrypted and decrypted in place; nothing of ours is allocated per chunk. The channel's one
// way to sign, check, encrypt and decrypt a chunk. Throws StackError(BadSecurityChecksFailed)
// for an encrypting key of other than 16 or 32 bytes, an IV of other than 16, or data of no
// whole number of blocks.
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

#include "opcua/crypto/symmetric.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <string>

#include "opcua/crypto/openssl_support.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::crypto {
namespace {

int intSize(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw StackError(status::BadSecurityChecksFailed, "Datenblock zu groß für die Verschlüsselung");
  }
  return static_cast<int>(size);
}

// The contexts are kept per thread and made once, so a chunk's signature and cipher allocate
// nothing of ours; OpenSSL 3.0 itself still takes a few small blocks to re-key an HMAC.
// name is OpenSSL's name of the digest, as a failure says it after "HMAC-".
struct HmacState {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  explicit HmacState(const char* name) {
    mac = checked(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr), "HMAC");
    ctx = checked(EVP_MAC_CTX_new(mac), "HMAC-Kontext");
    std::string digest = name;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0), OSSL_PARAM_END};
    if (EVP_MAC_CTX_set_params(ctx, params) != 1) {
      throwOpenSslError(status::BadInternalError, std::string("HMAC-") + name + " nicht verfügbar");
    }
  }
  ~HmacState() {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
  }
  HmacState(const HmacState&) = delete;
  HmacState& operator=(const HmacState&) = delete;
};

// One context per key size and direction: after its first use a context is re-keyed without
// naming the cipher again, which OpenSSL does without allocating.
struct CipherState {
  EVP_CIPHER_CTX* ctx[2][2] = {};  // [AES-256][encrypt]
  bool ready[2][2] = {};
  CipherState() {
    for (auto& row : ctx) {
      for (EVP_CIPHER_CTX*& c : row) c = checked(EVP_CIPHER_CTX_new(), "AES-Kontext");
    }
  }
  ~CipherState() {
    for (auto& row : ctx) {
      for (EVP_CIPHER_CTX* c : row) EVP_CIPHER_CTX_free(c);
    }
  }
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;
};

void aesCbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
            std::span<std::uint8_t> data, bool encrypt) {
  const char* verb = encrypt ? "AES-Verschlüsselung" : "AES-Entschlüsselung";
  if (key.size() != 16 && key.size() != 32) {
    throw StackError(status::BadSecurityChecksFailed, std::string(verb) + ": Schlüssel mit " +
                                                          std::to_string(key.size()) +
                                                          " Bytes statt 16 oder 32");
  }
  if (iv.size() != kAesBlockSize) {
    throw StackError(
        status::BadSecurityChecksFailed,
        std::string(verb) + ": IV mit " + std::to_string(iv.size()) + " Bytes statt 16");
  }
  if (data.size() % kAesBlockSize != 0) {
    throw StackError(status::BadSecurityChecksFailed,
                     std::string(verb) + ": " + std::to_string(data.size()) +
                         " Bytes sind kein Vielfaches der Blockgröße 16");
  }
  if (data.empty()) return;
  thread_local CipherState state;
  const bool aes256 = key.size() == 32;
  EVP_CIPHER_CTX* ctx = state.ctx[aes256][encrypt];
  bool& ready = state.ready[aes256][encrypt];
  const EVP_CIPHER* cipher = ready ? nullptr : aes256 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
  int written = 0;
  // CBC allows the output to be the input exactly (in place).
  if (EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
      EVP_CipherUpdate(ctx, data.data(), &written, data.data(), intSize(data.size())) != 1 ||
      static_cast<std::size_t>(written) != data.size()) {
    ready = false;
    throwOpenSslError(status::BadSecurityChecksFailed, std::string(verb) + " fehlgeschlagen");
  }
  ready = true;
}

bool equalInConstantTime(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

std::vector<std::uint8_t> randomBytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  if (count > 0 && RAND_bytes(out.data(), intSize(count)) != 1) {
    throwOpenSslError(status::BadInternalError, "Zufallsquelle liefert keine Zufallszahlen");
  }
  return out;
}

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 20> out{};
  if (EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha1(), nullptr) != 1) {
    throwOpenSslError(status::BadInternalError, "SHA-1 fehlgeschlagen");
  }
  return out;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  if (EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha256(), nullptr) != 1) {
    throwOpenSslError(status::BadInternalError, "SHA-256 fehlgeschlagen");
  }
  return out;
}

namespace {

void hmac(HmacState& state, const char* name, std::span<const std::uint8_t> key,
          std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  // A null key would make OpenSSL keep the previous one; an empty key is still a key.
  static const std::uint8_t kNoKey = 0;
  const std::uint8_t* keyData = key.empty() ? &kNoKey : key.data();
  std::size_t written = 0;
  if (EVP_MAC_init(state.ctx, keyData, key.size(), nullptr) != 1 ||
      EVP_MAC_update(state.ctx, data.data(), data.size()) != 1 ||
      EVP_MAC_final(state.ctx, out.data(), &written, out.size()) != 1 || written != out.size()) {
    throwOpenSslError(status::BadSecurityChecksFailed,
                      std::string("HMAC-") + name + " fehlgeschlagen");
  }
}

// P_hash of RFC 5246, 5 over the HMAC of N bytes.
template <std::size_t N, void (*Hmac)(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                      std::span<std::uint8_t, N>)>
std::vector<std::uint8_t> pHash(std::span<const std::uint8_t> secret,
                                std::span<const std::uint8_t> seed, std::size_t length) {
  // A(0) = seed, A(i) = HMAC(secret, A(i-1)); output HMAC(secret, A(i) + seed) for i = 1, 2, ...
  std::vector<std::uint8_t> out;
  out.reserve(length + N);
  std::vector<std::uint8_t> input(N + seed.size());
  std::copy(seed.begin(), seed.end(), input.begin() + N);
  std::array<std::uint8_t, N> a{};
  Hmac(secret, seed, a);
  while (out.size() < length) {
    std::copy(a.begin(), a.end(), input.begin());
    std::array<std::uint8_t, N> block{};
    Hmac(secret, input, block);
    out.insert(out.end(), block.begin(), block.end());
    Hmac(secret, a, a);
  }
  out.resize(length);
  return out;
}

}  // namespace

void hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                std::span<std::uint8_t, 32> out) {
  thread_local HmacState state("SHA256");
  hmac(state, "SHA256", key, data, out);
}

void hmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
              std::span<std::uint8_t, 20> out) {
  thread_local HmacState state("SHA1");
  hmac(state, "SHA1", key, data, out);
}

std::vector<std::uint8_t> pSha256(std::span<const std::uint8_t> secret,
                                  std::span<const std::uint8_t> seed, std::size_t length) {
  return pHash<32, hmacSha256>(secret, seed, length);
}

std::vector<std::uint8_t> pSha1(std::span<const std::uint8_t> secret,
                                std::span<const std::uint8_t> seed, std::size_t length) {
  return pHash<20, hmacSha1>(secret, seed, length);
}

void symmetricSign(SymmetricSignature algorithm, std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  switch (algorithm) {
    case SymmetricSignature::HmacSha256:
      if (out.size() != 32) {
        throw StackError(status::BadInternalError,
                         "HMAC-SHA256 in " + std::to_string(out.size()) + " Bytes statt 32");
      }
      hmacSha256(key, data, out.first<32>());
      return;
    case SymmetricSignature::HmacSha1:
      if (out.size() != 20) {
        throw StackError(status::BadInternalError,
                         "HMAC-SHA1 in " + std::to_string(out.size()) + " Bytes statt 20");
      }
      hmacSha1(key, data, out.first<20>());
      return;
  }
}

bool symmetricVerify(SymmetricSignature algorithm, std::span<const std::uint8_t> key,
                     std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) {
  switch (algorithm) {
    case SymmetricSignature::HmacSha256: {
      std::array<std::uint8_t, 32> expected;
      hmacSha256(key, data, expected);
      return equalInConstantTime(expected, signature);
    }
    case SymmetricSignature::HmacSha1: {
      std::array<std::uint8_t, 20> expected;
      hmacSha1(key, data, expected);
      return equalInConstantTime(expected, signature);
    }
  }
  return false;
}

std::vector<std::uint8_t> deriveKeyMaterial(KeyDerivation prf, std::span<const std::uint8_t> secret,
                                            std::span<const std::uint8_t> seed,
                                            std::size_t length) {
  switch (prf) {
    case KeyDerivation::PSha256:
      return pSha256(secret, seed, length);
    case KeyDerivation::PSha1:
      return pSha1(secret, seed, length);
  }
  return {};
}

void aesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                   std::span<std::uint8_t> data) {
  aesCbc(key, iv, data, true);
}

void aesCbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                   std::span<std::uint8_t> data) {
  aesCbc(key, iv, data, false);
}

}  // namespace opcua::crypto

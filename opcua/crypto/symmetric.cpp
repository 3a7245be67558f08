#include "opcua/crypto/symmetric.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <string>

#include "opcua/crypto/openssl_support.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::crypto {
namespace {

[[gnu::hot]] int intSize(std::size_t size) {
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

const char* cipherVerb(bool encrypt) {
  return encrypt ? "AES-Verschlüsselung" : "AES-Entschlüsselung";
}

void checkAesKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                 bool encrypt) {
  const char* verb = cipherVerb(encrypt);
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
}

[[gnu::hot]] void checkAesData(std::span<const std::uint8_t> data, bool encrypt) {
  if (data.size() % kAesBlockSize != 0) {
    throw StackError(status::BadSecurityChecksFailed,
                     std::string(cipherVerb(encrypt)) + ": " + std::to_string(data.size()) +
                         " Bytes sind kein Vielfaches der Blockgröße 16");
  }
}

// CBC allows the output to be the input exactly (in place).
bool cipherInPlace(EVP_CIPHER_CTX* ctx, std::span<std::uint8_t> data) {
  int written = 0;
  return EVP_CipherUpdate(ctx, data.data(), &written, data.data(), intSize(data.size())) == 1 &&
         static_cast<std::size_t>(written) == data.size();
}

void aesCbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
            std::span<std::uint8_t> data, bool encrypt) {
  checkAesKey(key, iv, encrypt);
  checkAesData(data, encrypt);
  if (data.empty()) return;
  thread_local CipherState state;
  const bool aes256 = key.size() == 32;
  EVP_CIPHER_CTX* ctx = state.ctx[aes256][encrypt];
  bool& ready = state.ready[aes256][encrypt];
  const EVP_CIPHER* cipher = ready ? nullptr : aes256 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
  if (EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 || !cipherInPlace(ctx, data)) {
    ready = false;
    throwOpenSslError(status::BadSecurityChecksFailed,
                      std::string(cipherVerb(encrypt)) + " fehlgeschlagen");
  }
  ready = true;
}

// The digest of a MAC algorithm, as OpenSSL names it, and the name failures give.
struct MacAlgorithm {
  const char* digest;
  const char* name;
};

MacAlgorithm macOf(SymmetricSignature algorithm) {
  switch (algorithm) {
    case SymmetricSignature::HmacSha256:
      return {"SHA256", "HMAC-SHA256"};
    case SymmetricSignature::HmacSha1:
      return {"SHA1", "HMAC-SHA1"};
  }
  throw StackError(status::BadInternalError, "Unbekanntes Signaturverfahren");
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

struct SymmetricContexts::State {
  const char* macName = nullptr;
  std::size_t signatureSize = 0;
  std::array<std::uint8_t, kAesBlockSize> iv{};
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* macContext = nullptr;
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* encryptor = nullptr;
  EVP_CIPHER_CTX* decryptor = nullptr;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // OpenSSL wipes the keys it holds when the contexts are freed.
  ~State() {
    EVP_CIPHER_CTX_free(decryptor);
    EVP_CIPHER_CTX_free(encryptor);
    EVP_CIPHER_free(cipher);
    EVP_MAC_CTX_free(macContext);
    EVP_MAC_free(mac);
  }

  EVP_CIPHER_CTX* keyedCipher(std::span<const std::uint8_t> key, bool encrypt) {
    EVP_CIPHER_CTX* ctx = checked(EVP_CIPHER_CTX_new(), "AES-Kontext");
    if (EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
      EVP_CIPHER_CTX_free(ctx);
      throwOpenSslError(status::BadSecurityChecksFailed,
                        std::string(cipherVerb(encrypt)) + " fehlgeschlagen");
    }
    return ctx;
  }

  // The chunk's cipher from the token's IV on, the key kept.
  void cipherInPlace(EVP_CIPHER_CTX* ctx, std::span<std::uint8_t> data, bool encrypt) {
    checkAesData(data, encrypt);
    if (data.empty()) return;
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv.data(), -1, nullptr) != 1 ||
        !crypto::cipherInPlace(ctx, data)) {
      throwOpenSslError(status::BadSecurityChecksFailed,
                        std::string(cipherVerb(encrypt)) + " fehlgeschlagen");
    }
  }

  // The MAC of data under the kept key into out, of exactly signatureSize bytes.
  void macInto(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
    std::size_t written = 0;
    // A null key restarts the MAC with the key it was given.
    if (EVP_MAC_init(macContext, nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(macContext, data.data(), data.size()) != 1 ||
        EVP_MAC_final(macContext, out.data(), &written, out.size()) != 1 || written != out.size()) {
      throwOpenSslError(status::BadSecurityChecksFailed, std::string(macName) + " fehlgeschlagen");
    }
  }
};

SymmetricContexts::SymmetricContexts(SymmetricSignature algorithm,
                                     std::span<const std::uint8_t> signingKey,
                                     std::span<const std::uint8_t> encryptingKey,
                                     std::span<const std::uint8_t> iv)
    : state_(std::make_unique<State>()) {
  checkAesKey(encryptingKey, iv, true);
  State& s = *state_;
  const MacAlgorithm mac = macOf(algorithm);
  s.macName = mac.name;
  std::copy(iv.begin(), iv.end(), s.iv.begin());
  s.mac = checked(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr), "HMAC");
  s.macContext = checked(EVP_MAC_CTX_new(s.mac), "HMAC-Kontext");
  char digest[16] = {};
  std::copy_n(mac.digest, std::char_traits<char>::length(mac.digest), digest);
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  // A null key would mean "keep the previous one"; an empty key is still a key.
  static const std::uint8_t kNoKey = 0;
  if (EVP_MAC_CTX_set_params(s.macContext, params) != 1 ||
      EVP_MAC_init(s.macContext, signingKey.empty() ? &kNoKey : signingKey.data(),
                   signingKey.size(), nullptr) != 1) {
    throwOpenSslError(status::BadInternalError, std::string(mac.name) + " nicht verfügbar");
  }
  s.signatureSize = EVP_MAC_CTX_get_mac_size(s.macContext);
  s.cipher =
      checked(EVP_CIPHER_fetch(nullptr, encryptingKey.size() == 32 ? "AES-256-CBC" : "AES-128-CBC",
                               nullptr),
              "AES");
  s.encryptor = s.keyedCipher(encryptingKey, true);
  s.decryptor = s.keyedCipher(encryptingKey, false);
}

SymmetricContexts::~SymmetricContexts() = default;
SymmetricContexts::SymmetricContexts(SymmetricContexts&&) noexcept = default;
SymmetricContexts& SymmetricContexts::operator=(SymmetricContexts&&) noexcept = default;

[[gnu::hot]] void SymmetricContexts::sign(std::span<const std::uint8_t> data,
                                          std::span<std::uint8_t> out) {
  if (out.size() != state_->signatureSize) {
    throw StackError(status::BadInternalError, std::string(state_->macName) + " in " +
                                                   std::to_string(out.size()) + " Bytes statt " +
                                                   std::to_string(state_->signatureSize));
  }
  state_->macInto(data, out);
}

[[gnu::hot]] bool SymmetricContexts::verify(std::span<const std::uint8_t> data,
                                            std::span<const std::uint8_t> signature) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> expected;
  const auto mac = std::span(expected).first(state_->signatureSize);
  state_->macInto(data, mac);
  return equalInConstantTime(mac, signature);
}

[[gnu::hot]] void SymmetricContexts::encrypt(std::span<std::uint8_t> data) {
  state_->cipherInPlace(state_->encryptor, data, true);
}

[[gnu::hot]] void SymmetricContexts::decrypt(std::span<std::uint8_t> data) {
  state_->cipherInPlace(state_->decryptor, data, false);
}

}  // namespace opcua::crypto

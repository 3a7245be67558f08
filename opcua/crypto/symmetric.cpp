/*
 * Computes HMACs, AES-CBC, digests, random bytes and derived key material through OpenSSL.
 * KeyedMac serves two users: pHash makes a temporary one to stretch a secret, and
 * SymmetricContexts::State keeps one beside two AES contexts for as long as the keys are in use.
 * The constructor sets those contexts up once; sign, verify, encrypt and decrypt then restart them
 * and run over the caller's bytes. Each such call changes context state, so one object must not be
 * used by two threads at once. Wrong sizes and OpenSSL failures surface as StackError, while a
 * signature that does not match is just a false result.
 */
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

// EVP_CipherUpdate and RAND_bytes take their length as int, so a larger size throws here instead
// of being cut or turned negative by the cast.
[[gnu::hot]] int intSize(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw StackError(status::BadSecurityChecksFailed, "Datenblock zu groß für die Verschlüsselung");
  }
  return static_cast<int>(size);
}

const char* cipherVerb(bool encrypt) {
  return encrypt ? "AES-Verschlüsselung" : "AES-Entschlüsselung";
}

// Has to run before the AES contexts are made: EVP_CipherInit_ex2 gets bare pointers and reads as
// many bytes as the cipher wants, whatever the spans hold.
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

// Padding is switched off, so the data has to end on a block boundary: 32 bytes pass, 33 leave a
// remainder of 1 and throw. Empty data passes.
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
  // With whole blocks and no padding the update hands out every byte itself, so no final call
  // follows; the written count confirms that nothing was held back.
  return EVP_CipherUpdate(ctx, data.data(), &written, data.data(), intSize(data.size())) == 1 &&
         static_cast<std::size_t>(written) == data.size();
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

// Differences are gathered over the full length instead of stopping at the first: 0x5A against
// 0x5B leaves 1 in difference, and no later pair can clear that bit. Unequal lengths return early,
// which reveals nothing about the bytes.
bool equalInConstantTime(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

// An HMAC keyed once: each run restarts it with that key, without fetching the digest or
// hashing the key again.
class KeyedMac {
 public:
  KeyedMac(SymmetricSignature algorithm, std::span<const std::uint8_t> key)
      : name_(macOf(algorithm).name) {
    mac_ = checked(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr), "HMAC");
    context_ = checked(EVP_MAC_CTX_new(mac_), "HMAC-Kontext");
    const char* digestName = macOf(algorithm).digest;
    // The parameter wants a writable char pointer, hence the copy. The zero fill terminates the
    // name, which the length 0 passed below requires, as OpenSSL then measures the string itself.
    char digest[16] = {};
    std::copy_n(digestName, std::char_traits<char>::length(digestName), digest);
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    // A null key would mean "keep the previous one"; an empty key is still a key.
    static const std::uint8_t kNoKey = 0;
    // The digest has to be set before the init, because HMAC prepares its key with that digest.
    if (EVP_MAC_CTX_set_params(context_, params) != 1 ||
        EVP_MAC_init(context_, key.empty() ? &kNoKey : key.data(), key.size(), nullptr) != 1) {
      throwOpenSslError(status::BadInternalError, std::string(name_) + " nicht verfügbar");
    }
    // Depends on the digest set above: 32 bytes for SHA256, 20 for SHA1.
    size_ = EVP_MAC_CTX_get_mac_size(context_);
  }
  // OpenSSL wipes the key it holds when the context is freed.
  ~KeyedMac() {
    EVP_MAC_CTX_free(context_);
    EVP_MAC_free(mac_);
  }
  // A copy would free the same two OpenSSL handles a second time.
  KeyedMac(const KeyedMac&) = delete;
  KeyedMac& operator=(const KeyedMac&) = delete;

  const char* name() const { return name_; }
  std::size_t size() const { return size_; }

  // The MAC of data into out, of exactly size() bytes; out may be data itself.
  [[gnu::hot]] void run(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
    // The update absorbs all of data before the final call writes out, which is what lets pHash
    // run the MAC from a onto itself.
    std::size_t written = 0;
    // A null key restarts the MAC with the key it was given.
    if (EVP_MAC_init(context_, nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(context_, data.data(), data.size()) != 1 ||
        EVP_MAC_final(context_, out.data(), &written, out.size()) != 1 || written != out.size()) {
      throwOpenSslError(status::BadSecurityChecksFailed, std::string(name_) + " fehlgeschlagen");
    }
  }

 private:
  const char* name_;
  std::size_t size_ = 0;
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* context_ = nullptr;
};

// P_hash of RFC 5246, 5 over the HMAC of the algorithm, keyed with secret once.
std::vector<std::uint8_t> pHash(SymmetricSignature algorithm, std::span<const std::uint8_t> secret,
                                std::span<const std::uint8_t> seed, std::size_t length) {
  // A(0) = seed, A(i) = HMAC(secret, A(i-1)); output HMAC(secret, A(i) + seed) for i = 1, 2, ...
  KeyedMac mac(algorithm, secret);
  const std::size_t n = mac.size();
  std::vector<std::uint8_t> out;
  // Whole MACs are appended and the surplus cut at the end, so up to n - 1 bytes more than length
  // are held for a while; the extra n spares a reallocation.
  out.reserve(length + n);
  // Laid out as A(i) followed by the seed. The view a covers the first n bytes, so renewing A(i)
  // there readies the next round's input without copying the seed again.
  std::vector<std::uint8_t> input(n + seed.size());
  std::copy(seed.begin(), seed.end(), input.begin() + static_cast<std::ptrdiff_t>(n));
  const auto a = std::span(input).first(n);
  mac.run(seed, a);
  std::vector<std::uint8_t> block(n);
  // For 80 bytes with HMAC-SHA256, three rounds give 32, 64 and 96 bytes, and the resize cuts the
  // last 16. A length of 0 runs no round.
  while (out.size() < length) {
    mac.run(input, block);
    out.insert(out.end(), block.begin(), block.end());
    // Must follow the output step: advancing A first would leave out A(1) and change all the
    // derived bytes.
    mac.run(a, a);
  }
  out.resize(length);
  return out;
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

std::vector<std::uint8_t> pSha256(std::span<const std::uint8_t> secret,
                                  std::span<const std::uint8_t> seed, std::size_t length) {
  return pHash(SymmetricSignature::HmacSha256, secret, seed, length);
}

std::vector<std::uint8_t> pSha1(std::span<const std::uint8_t> secret,
                                std::span<const std::uint8_t> seed, std::size_t length) {
  return pHash(SymmetricSignature::HmacSha1, secret, seed, length);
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

// Keeps the OpenSSL types out of the header. The handles start as null, which the OpenSSL free
// functions accept, so a State that is only partly filled when the SymmetricContexts constructor
// throws is still released properly.
struct SymmetricContexts::State {
  State(SymmetricSignature algorithm, std::span<const std::uint8_t> signingKey)
      : mac(algorithm, signingKey) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // OpenSSL wipes the keys it holds when the contexts are freed.
  ~State() {
    EVP_CIPHER_CTX_free(decryptor);
    EVP_CIPHER_CTX_free(encryptor);
    EVP_CIPHER_free(cipher);
  }

  // Needs cipher and iv to be filled in already. The caller owns the returned context; on failure
  // it is freed here, since no member holds it yet.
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
    // The null cipher and key and the -1 keep what keyedCipher set, so just the IV is reloaded.
    // Without that, CBC would chain on from the last block of the previous chunk.
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv.data(), -1, nullptr) != 1 ||
        !crypto::cipherInPlace(ctx, data)) {
      throwOpenSslError(status::BadSecurityChecksFailed,
                        std::string(cipherVerb(encrypt)) + " fehlgeschlagen");
    }
  }

  KeyedMac mac;
  std::array<std::uint8_t, kAesBlockSize> iv{};
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* encryptor = nullptr;
  EVP_CIPHER_CTX* decryptor = nullptr;
};

// The sizes are checked before anything is allocated. The IV and the cipher then go into the State
// first because keyedCipher reads both from there. Each direction gets its own context, as a
// context keeps its direction along with the expanded key.
SymmetricContexts::SymmetricContexts(SymmetricSignature algorithm,
                                     std::span<const std::uint8_t> signingKey,
                                     std::span<const std::uint8_t> encryptingKey,
                                     std::span<const std::uint8_t> iv) {
  checkAesKey(encryptingKey, iv, true);
  state_ = std::make_unique<State>(algorithm, signingKey);
  State& s = *state_;
  std::copy(iv.begin(), iv.end(), s.iv.begin());
  s.cipher =
      checked(EVP_CIPHER_fetch(nullptr, encryptingKey.size() == 32 ? "AES-256-CBC" : "AES-128-CBC",
                               nullptr),
              "AES");
  s.encryptor = s.keyedCipher(encryptingKey, true);
  s.decryptor = s.keyedCipher(encryptingKey, false);
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it. A
// moved-from object has no State left, so it may be destroyed or assigned to but not used for a
// chunk.
SymmetricContexts::~SymmetricContexts() = default;
SymmetricContexts::SymmetricContexts(SymmetricContexts&&) noexcept = default;
SymmetricContexts& SymmetricContexts::operator=(SymmetricContexts&&) noexcept = default;

[[gnu::hot]] void SymmetricContexts::sign(std::span<const std::uint8_t> data,
                                          std::span<std::uint8_t> out) {
  KeyedMac& mac = state_->mac;
  if (out.size() != mac.size()) {
    throw StackError(status::BadInternalError, std::string(mac.name()) + " in " +
                                                   std::to_string(out.size()) + " Bytes statt " +
                                                   std::to_string(mac.size()));
  }
  mac.run(data, out);
}

// The MAC is computed afresh into a buffer big enough for the largest OpenSSL digest, of which the
// first 32 or 20 bytes are used. A signature of another length gives false, not an exception.
[[gnu::hot]] bool SymmetricContexts::verify(std::span<const std::uint8_t> data,
                                            std::span<const std::uint8_t> signature) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> expected;
  const auto mac = std::span(expected).first(state_->mac.size());
  state_->mac.run(data, mac);
  return equalInConstantTime(mac, signature);
}

[[gnu::hot]] void SymmetricContexts::encrypt(std::span<std::uint8_t> data) {
  state_->cipherInPlace(state_->encryptor, data, true);
}

// A wrong key or altered data raises no error here: without padding, CBC turns any whole blocks
// into some plaintext. Telling whether the bytes are genuine is up to verify.
[[gnu::hot]] void SymmetricContexts::decrypt(std::span<std::uint8_t> data) {
  state_->cipherInPlace(state_->decryptor, data, false);
}

}  // namespace opcua::crypto

/*
 * Supplies the RSA steps for sealing and opening OPN chunks: signing with our key and encrypting
 * for the server's, and the reverse for the answer. The constructor derives one chunk layout per
 * direction and encodes the security header once. On receipt, open() first compares the
 * certificate and thumbprint the chunk names, then hands over to unseal(), which calls back into
 * decrypt() and verify(). An outgoing chunk takes the opposite path: seal() calls
 * appendSignature() and then encrypt().
 */
#include "opcua/channel/asymmetric_security.h"

#include <algorithm>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/string_types.h"
#include "opcua/encoding/writer.h"

namespace opcua::channel {
namespace {

// ExtraPaddingSize is needed once a key is longer than 2048 bits (OPC 10000-6, 6.7.2.5).
constexpr std::size_t kLongestKeyWithoutExtraPadding = 256;

constexpr OpenFailureTexts kOpenFailures = {
    .cipherText = "Chiffretext der OPN-Antwort",
    .blockName = "Schlüssellänge",
    .tooShort = "OPN-Antwort zu kurz für Sequenz-Header und Signatur",
    .badSignature = "Signatur der OPN-Antwort ungültig",
};

// Chunks signed with signingKeyBytes and encrypted for a key of encryptingKeyBytes.
SecuredLayout layoutOf(const crypto::SecurityPolicy& policy, std::size_t signingKeyBytes,
                       std::size_t encryptingKeyBytes) {
  SecuredLayout layout;
  // An RSA signature and an RSA cipher block are each as long as the key's modulus. A 2048-bit key
  // gives 256 bytes and no extra padding byte; a 3072-bit key gives 384, where the padding can
  // outgrow the 255 that one size byte holds.
  layout.signatureSize = signingKeyBytes;
  layout.cipherBlockSize = encryptingKeyBytes;
  layout.plainBlockSize =
      crypto::rsaPlainBlockSize(policy.asymmetricEncryption, encryptingKeyBytes);
  layout.extraPaddingByte = encryptingKeyBytes > kLongestKeyWithoutExtraPadding;
  return layout;
}

}  // namespace

// The two layouts swap the keys, since the server signs with its key and encrypts for ours.
// Policy, key and both certificates are dereferenced without a check, so they must be set. policy_
// is a reference, so the policy must outlive this object.
AsymmetricSecurity::AsymmetricSecurity(const ChannelSecurity& security)
    : ChunkSealer(layoutOf(*security.policy, security.ownKey->sizeBytes(),
                           security.serverCertificate->publicKey().sizeBytes())),
      ChunkOpener(layoutOf(*security.policy, security.serverCertificate->publicKey().sizeBytes(),
                           security.ownKey->sizeBytes()),
                  kOpenFailures),
      policy_(*security.policy),
      ownKey_(*security.ownKey),
      serverKey_(security.serverCertificate->publicKey()),
      serverCertificate_(security.serverCertificate->der()),
      ownThumbprint_(security.ownCertificate->thumbprint()) {
  Writer w;
  encodeStringBytes(w, policy_.uri);
  encodeByteStringBytes(w, security.ownCertificate->der());
  encodeByteStringBytes(w, security.serverCertificate->thumbprint());
  securityHeader_ = std::move(w).take();
}

std::span<const std::uint8_t> AsymmetricSecurity::open(
    const transport::Chunk& chunk, std::span<const std::uint8_t> senderCertificate,
    std::span<const std::uint8_t> receiverThumbprint,
    std::span<const std::uint8_t> afterSecurityHeader) {
  // The server's certificate may come with its issuers' after it (a chain); DER states its
  // own length, so the chain starts with exactly that certificate.
  if (senderCertificate.size() < serverCertificate_.size() ||
      !std::ranges::equal(senderCertificate.first(serverCertificate_.size()), serverCertificate_)) {
    securityCheckFailed("OPN-Antwort trägt ein anderes Zertifikat als das des Servers");
  }
  // The comparison includes the length, so an empty or shortened thumbprint fails as well.
  if (!std::ranges::equal(receiverThumbprint, ownThumbprint_)) {
    securityCheckFailed("OPN-Antwort ist nicht für unser Zertifikat verschlüsselt");
  }
  return unseal(chunk, afterSecurityHeader);
}

void AsymmetricSecurity::appendSignature(std::vector<std::uint8_t>& chunk) {
  const auto signature = crypto::rsaSign(ownKey_, policy_.asymmetricSignature, chunk);
  chunk.insert(chunk.end(), signature.begin(), signature.end());
}

void AsymmetricSecurity::encrypt(std::vector<std::uint8_t>& chunk, std::size_t from) {
  std::vector<std::uint8_t> cipher;
  // The cipher text is longer than the plain text, so it is built in its own buffer and then
  // replaces the tail. The headers before from stay in the clear.
  crypto::rsaEncrypt(serverKey_, policy_.asymmetricEncryption, std::span(chunk).subspan(from),
                     cipher);
  chunk.resize(from);
  chunk.insert(chunk.end(), cipher.begin(), cipher.end());
}

std::size_t AsymmetricSecurity::decrypt(std::span<std::uint8_t> cipherText) {
  std::vector<std::uint8_t> plain;
  try {
    plain = crypto::rsaDecrypt(ownKey_, policy_.asymmetricEncryption, cipherText);
  } catch (const StackError& e) {
    // A failed decryption gets the same status as the other failed checks of a chunk.
    securityCheckFailed(std::string("OPN-Antwort nicht entschlüsselbar: ") + e.what());
  }
  // Each plain block is shorter than its cipher block.
  std::copy(plain.begin(), plain.end(), cipherText.begin());
  // Behind this length the span still holds old cipher text; unseal() uses the returned length to
  // cut it off.
  return plain.size();
}

bool AsymmetricSecurity::verify(std::span<const std::uint8_t> signedBytes,
                                std::span<const std::uint8_t> signature) {
  return crypto::rsaVerify(serverKey_, policy_.asymmetricSignature, signedBytes, signature);
}

}  // namespace opcua::channel

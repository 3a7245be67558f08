#include "opcua/channel/asymmetric_security.h"

#include <algorithm>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/string_types.h"
#include "opcua/encoding/writer.h"

namespace opcua::channel {
namespace {

// ExtraPaddingSize is needed once a key is longer than 2048 bits (OPC 10000-6, 6.7.2.5).
constexpr std::size_t kLongestKeyWithoutExtraPadding = 256;

SecuredLayout layoutOf(const ChannelSecurity& security) {
  const std::size_t serverKeyBytes = security.serverCertificate->publicKey().sizeBytes();
  SecuredLayout layout;
  layout.signatureSize = security.ownKey->sizeBytes();
  layout.cipherBlockSize = serverKeyBytes;
  layout.plainBlockSize =
      crypto::rsaPlainBlockSize(security.policy->asymmetricEncryption, serverKeyBytes);
  layout.extraPaddingByte = serverKeyBytes > kLongestKeyWithoutExtraPadding;
  return layout;
}

void writeByteString(Writer& w, std::span<const std::uint8_t> bytes) {
  w.writeInt32(static_cast<std::int32_t>(bytes.size()));
  w.writeBytes(bytes);
}

}  // namespace

AsymmetricSecurity::AsymmetricSecurity(const ChannelSecurity& security)
    : ChunkSealer(layoutOf(security)),
      policy_(*security.policy),
      ownKey_(*security.ownKey),
      serverKey_(security.serverCertificate->publicKey()),
      serverCertificate_(security.serverCertificate->der()),
      ownThumbprint_(security.ownCertificate->thumbprint()) {
  Writer w;
  encodeStringBytes(w, policy_.uri);
  writeByteString(w, security.ownCertificate->der());
  writeByteString(w, security.serverCertificate->thumbprint());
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
  if (!std::ranges::equal(receiverThumbprint, ownThumbprint_)) {
    securityCheckFailed("OPN-Antwort ist nicht für unser Zertifikat verschlüsselt");
  }
  const std::size_t ownKeyBytes = ownKey_.sizeBytes();
  if (afterSecurityHeader.empty() || afterSecurityHeader.size() % ownKeyBytes != 0) {
    securityCheckFailed(
        "Chiffretext der OPN-Antwort von " + std::to_string(afterSecurityHeader.size()) +
        " Bytes ist kein Vielfaches der Schlüssellänge " + std::to_string(ownKeyBytes));
  }
  std::vector<std::uint8_t> plain;
  try {
    plain = crypto::rsaDecrypt(ownKey_, policy_.asymmetricEncryption, afterSecurityHeader);
  } catch (const StackError& e) {
    securityCheckFailed(std::string("OPN-Antwort nicht entschlüsselbar: ") + e.what());
  }
  // The signature covers the headers as they came and the plain text after them.
  copyWholeChunk(chunk, work_);
  const std::size_t securedAt = work_.size() - afterSecurityHeader.size();
  work_.resize(securedAt);
  work_.insert(work_.end(), plain.begin(), plain.end());
  const std::size_t signatureSize = serverKey_.sizeBytes();
  if (plain.size() < kSequenceHeaderSize + signatureSize) {
    securityCheckFailed("OPN-Antwort zu kurz für Sequenz-Header und Signatur");
  }
  const std::size_t signedSize = work_.size() - signatureSize;
  const auto bytes = std::span<const std::uint8_t>(work_);
  if (!crypto::rsaVerify(serverKey_, policy_.asymmetricSignature, bytes.first(signedSize),
                         bytes.subspan(signedSize))) {
    securityCheckFailed("Signatur der OPN-Antwort ungültig");
  }
  const auto padded = bytes.subspan(securedAt, signedSize - securedAt);
  return padded.first(lengthWithoutPadding(padded, ownKeyBytes > kLongestKeyWithoutExtraPadding));
}

void AsymmetricSecurity::appendSignature(std::vector<std::uint8_t>& chunk) {
  const auto signature = crypto::rsaSign(ownKey_, policy_.asymmetricSignature, chunk);
  chunk.insert(chunk.end(), signature.begin(), signature.end());
}

void AsymmetricSecurity::encrypt(std::vector<std::uint8_t>& chunk, std::size_t from) {
  std::vector<std::uint8_t> cipher;
  crypto::rsaEncrypt(serverKey_, policy_.asymmetricEncryption, std::span(chunk).subspan(from),
                     cipher);
  chunk.resize(from);
  chunk.insert(chunk.end(), cipher.begin(), cipher.end());
}

}  // namespace opcua::channel

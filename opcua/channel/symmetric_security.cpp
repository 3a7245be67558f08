#include "opcua/channel/symmetric_security.h"

#include <array>

#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::channel {
namespace {

constexpr std::size_t kHmacSha256Size = 32;

}  // namespace

TokenKeys deriveTokenKeys(const crypto::SecurityPolicy& policy, std::uint32_t tokenId,
                          std::span<const std::uint8_t> clientNonce,
                          std::span<const std::uint8_t> serverNonce) {
  return {tokenId, crypto::deriveKeys(policy, serverNonce, clientNonce),
          crypto::deriveKeys(policy, clientNonce, serverNonce)};
}

void SymmetricSecurity::reset(MessageSecurityMode mode) {
  mode_ = mode;
  SecuredLayout layout;
  // Every policy we speak signs with HMAC-SHA256.
  if (secured()) layout.signatureSize = kHmacSha256Size;
  if (mode == MessageSecurityMode::SignAndEncrypt) {
    layout.plainBlockSize = crypto::kAesBlockSize;
    layout.cipherBlockSize = crypto::kAesBlockSize;
  }
  sealer_ = Sealer(layout);
  current_.reset();
  previous_.reset();
}

void SymmetricSecurity::addToken(TokenKeys keys) {
  previous_ = std::move(current_);
  current_ = std::move(keys);
  sealer_.keys = &current_->client;
}

std::span<const std::uint8_t> SymmetricSecurity::open(
    const transport::Chunk& chunk, std::uint32_t tokenId,
    std::span<const std::uint8_t> afterSecurityHeader) {
  const TokenKeys* keys = nullptr;
  if (current_ && tokenId == current_->tokenId) {
    keys = &*current_;
    // The server has switched to the new token: the old one is done with.
    previous_.reset();
  } else if (previous_ && tokenId == previous_->tokenId) {
    keys = &*previous_;
  } else {
    throw StackError(status::BadSecureChannelTokenUnknown,
                     "Antwort mit unbekanntem Token " + std::to_string(tokenId));
  }
  if (!secured()) return afterSecurityHeader;

  const SecuredLayout& layout = sealer_.layout();
  copyWholeChunk(chunk, work_);
  const std::size_t securedAt =
      transport::kMessageHeaderSize + chunk.body.size() - afterSecurityHeader.size();
  const auto securedPart = std::span(work_).subspan(securedAt);
  if (layout.encrypted()) {
    if (securedPart.empty() || securedPart.size() % layout.cipherBlockSize != 0) {
      securityCheckFailed("Chiffretext von " + std::to_string(securedPart.size()) +
                          " Bytes ist kein Vielfaches der Blockgröße " +
                          std::to_string(layout.cipherBlockSize));
    }
    crypto::aesCbcDecrypt(keys->server.encryptingKey, keys->server.iv, securedPart);
  }
  if (securedPart.size() < kSequenceHeaderSize + layout.signatureSize) {
    securityCheckFailed("Chunk zu kurz für Sequenz-Header und Signatur");
  }
  const std::size_t signedSize = work_.size() - layout.signatureSize;
  std::array<std::uint8_t, kHmacSha256Size> expected;
  crypto::hmacSha256(keys->server.signingKey, std::span(work_).first(signedSize), expected);
  if (!equalInConstantTime(expected, std::span(work_).subspan(signedSize))) {
    securityCheckFailed("Signatur des Chunks ungültig");
  }
  const auto plain =
      std::span<const std::uint8_t>(work_).subspan(securedAt, signedSize - securedAt);
  if (!layout.encrypted()) return plain;
  return plain.first(lengthWithoutPadding(plain, layout.extraPaddingByte));
}

void SymmetricSecurity::Sealer::appendSignature(std::vector<std::uint8_t>& chunk) {
  std::array<std::uint8_t, kHmacSha256Size> signature;
  crypto::hmacSha256(keys->signingKey, chunk, signature);
  chunk.insert(chunk.end(), signature.begin(), signature.end());
}

void SymmetricSecurity::Sealer::encrypt(std::vector<std::uint8_t>& chunk, std::size_t from) {
  crypto::aesCbcEncrypt(keys->encryptingKey, keys->iv, std::span(chunk).subspan(from));
}

}  // namespace opcua::channel

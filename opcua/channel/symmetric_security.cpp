#include "opcua/channel/symmetric_security.h"

#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::channel {
namespace {

constexpr OpenFailureTexts kOpenFailures = {
    .cipherText = "Chiffretext",
    .blockName = "Blockgröße",
    .tooShort = "Chunk zu kurz für Sequenz-Header und Signatur",
    .badSignature = "Signatur des Chunks ungültig",
};

}  // namespace

TokenKeys deriveTokenKeys(const crypto::SecurityPolicy& policy, std::uint32_t tokenId,
                          std::span<const std::uint8_t> clientNonce,
                          std::span<const std::uint8_t> serverNonce) {
  return {tokenId, crypto::deriveKeys(policy, serverNonce, clientNonce),
          crypto::deriveKeys(policy, clientNonce, serverNonce)};
}

void SymmetricSecurity::reset(const crypto::SecurityPolicy& policy, MessageSecurityMode mode) {
  mode_ = mode;
  SecuredLayout layout;
  if (secured()) layout.signatureSize = policy.symmetricSignatureSize;
  if (mode == MessageSecurityMode::SignAndEncrypt) {
    layout.plainBlockSize = policy.symmetricBlockSize;
    layout.cipherBlockSize = policy.symmetricBlockSize;
  }
  sealer_ = Sealer(layout, policy.symmetricSignature);
  opener_ = Opener(layout, policy.symmetricSignature);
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
  if (current_ && tokenId == current_->tokenId) {
    opener_.keys = &current_->server;
    // The server has switched to the new token: the old one is done with.
    previous_.reset();
  } else if (previous_ && tokenId == previous_->tokenId) {
    opener_.keys = &previous_->server;
  } else {
    throw StackError(status::BadSecureChannelTokenUnknown,
                     "Antwort mit unbekanntem Token " + std::to_string(tokenId));
  }
  if (!secured()) return afterSecurityHeader;
  return opener_.unseal(chunk, afterSecurityHeader);
}

void SymmetricSecurity::Sealer::appendSignature(std::vector<std::uint8_t>& chunk) {
  const std::size_t signedSize = chunk.size();
  chunk.resize(signedSize + layout().signatureSize);
  const auto bytes = std::span(chunk);
  crypto::symmetricSign(signature_, keys->signingKey, bytes.first(signedSize),
                        bytes.subspan(signedSize));
}

void SymmetricSecurity::Sealer::encrypt(std::vector<std::uint8_t>& chunk, std::size_t from) {
  crypto::aesCbcEncrypt(keys->encryptingKey, keys->iv, std::span(chunk).subspan(from));
}

SymmetricSecurity::Opener::Opener(const SecuredLayout& layout, crypto::SymmetricSignature signature)
    : ChunkOpener(layout, kOpenFailures), signature_(signature) {}

void SymmetricSecurity::Opener::decrypt(std::vector<std::uint8_t>& chunk, std::size_t from) {
  crypto::aesCbcDecrypt(keys->encryptingKey, keys->iv, std::span(chunk).subspan(from));
}

bool SymmetricSecurity::Opener::verify(std::span<const std::uint8_t> signedBytes,
                                       std::span<const std::uint8_t> signature) {
  return crypto::symmetricVerify(signature_, keys->signingKey, signedBytes, signature);
}

}  // namespace opcua::channel

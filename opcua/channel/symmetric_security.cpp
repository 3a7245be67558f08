/*
 * Ties the security of sent and received chunks to token ids, holding at most two tokens at a
 * time. reset() fixes signature and block sizes for the channel, addToken() turns derived keys
 * into contexts, and open() selects the contexts by token id before unsealing. Sealer and opener
 * hold plain pointers into the stored tokens, so these are set anew when a token is added or a
 * chunk arrives.
 */
#include "opcua/channel/symmetric_security.h"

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
  // Swapping the two nonces would give each side the other's keys.
  return {tokenId, crypto::deriveKeys(policy, serverNonce, clientNonce),
          crypto::deriveKeys(policy, clientNonce, serverNonce)};
}

void SymmetricSecurity::reset(const crypto::SecurityPolicy& policy, MessageSecurityMode mode) {
  // Only the address is kept and addToken() reads through it later, so the policy must outlive its
  // use here.
  policy_ = &policy;
  mode_ = mode;
  SecuredLayout layout;
  // Sign mode sets just this size; the block sizes then keep their SecuredLayout defaults.
  if (secured()) layout.signatureSize = policy.symmetricSignatureSize;
  if (mode == MessageSecurityMode::SignAndEncrypt) {
    layout.plainBlockSize = policy.symmetricBlockSize;
    layout.cipherBlockSize = policy.symmetricBlockSize;
  }
  // Both start with null contexts, so sealing needs an addToken() first.
  sealer_ = Sealer(layout);
  opener_ = Opener(layout);
  current_.reset();
  previous_.reset();
}

void SymmetricSecurity::addToken(TokenKeys keys) {
  Token token{keys.tokenId, std::nullopt, std::nullopt};
  if (secured()) {
    const auto contextsOf = [this](const crypto::SymmetricKeys& side) {
      return crypto::SymmetricContexts(policy_->symmetricSignature, side.signingKey,
                                       side.encryptingKey, side.iv);
    };
    token.seal.emplace(contextsOf(keys.client));
    token.open.emplace(contextsOf(keys.server));
  }
  // With tokens 7 and 8 held, adding 9 keeps 8 as previous and drops 7.
  previous_ = std::move(current_);
  current_ = std::move(token);
  // Taken after the move, because it points into current_'s own storage.
  sealer_.contexts = current_->seal ? &*current_->seal : nullptr;
}

[[gnu::hot]] std::span<const std::uint8_t> SymmetricSecurity::open(
    const transport::Chunk& chunk, std::uint32_t tokenId,
    std::span<const std::uint8_t> afterSecurityHeader) {
  if (current_ && tokenId == current_->id) {
    opener_.contexts = current_->open ? &*current_->open : nullptr;
    // The server has switched to the new token: the old one is done with.
    previous_.reset();
  } else if (previous_ && tokenId == previous_->id) {
    opener_.contexts = previous_->open ? &*previous_->open : nullptr;
  } else {
    // Also reached by the old token once a chunk under the new one has arrived.
    throw StackError(status::BadSecureChannelTokenUnknown,
                     "Antwort mit unbekanntem Token " + std::to_string(tokenId));
  }
  // The token id is checked even in mode None.
  if (!secured()) return afterSecurityHeader;
  return opener_.unseal(chunk, afterSecurityHeader);
}

[[gnu::hot]] void SymmetricSecurity::Sealer::appendSignature(std::vector<std::uint8_t>& chunk) {
  const std::size_t signedSize = chunk.size();
  // Growing may move the storage, so the span is taken afterwards.
  chunk.resize(signedSize + layout().signatureSize);
  const auto bytes = std::span(chunk);
  contexts->sign(bytes.first(signedSize), bytes.subspan(signedSize));
}

[[gnu::hot]] void SymmetricSecurity::Sealer::encrypt(std::vector<std::uint8_t>& chunk,
                                                     std::size_t from) {
  contexts->encrypt(std::span(chunk).subspan(from));
}

SymmetricSecurity::Opener::Opener(const SecuredLayout& layout)
    : ChunkOpener(layout, kOpenFailures) {}

[[gnu::hot]] std::size_t SymmetricSecurity::Opener::decrypt(std::span<std::uint8_t> cipherText) {
  contexts->decrypt(cipherText);
  // Decryption runs in place and keeps the length.
  return cipherText.size();
}

[[gnu::hot]] bool SymmetricSecurity::Opener::verify(std::span<const std::uint8_t> signedBytes,
                                                    std::span<const std::uint8_t> signature) {
  return contexts->verify(signedBytes, signature);
}

}  // namespace opcua::channel

/*
 * Does the size arithmetic, padding and order of steps for securing a chunk, and leaves the
 * cryptography to virtual methods. SecuredLayout predicts sizes before a chunk is written, and
 * seal() must then produce exactly those sizes, because the message size is already in the signed
 * header. seal() pads, signs and encrypts; unseal() undoes this in reverse by decrypting,
 * verifying and stripping the padding. A failed check ends in securityCheckFailed(), which throws.
 */
#include "opcua/channel/chunk_security.h"

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/writer.h"
#include "opcua/transport/message_header.h"

namespace opcua::channel {
namespace {

std::size_t sizeBytes(const SecuredLayout& layout) { return layout.extraPaddingByte ? 2 : 1; }

}  // namespace

[[gnu::hot]] std::size_t SecuredLayout::maxBodySize(std::size_t chunkSize,
                                                    std::size_t headerSize) const {
  // Sizes are unsigned, so without this check the subtraction below would wrap to a huge room.
  if (chunkSize <= headerSize) return 0;
  const std::size_t room = chunkSize - headerSize;
  std::size_t plainRoom = room;
  std::size_t footer = signatureSize;
  if (encrypted()) {
    // Only whole cipher blocks count. With 1000 bytes of room, blocks of 214 plain to 256 cipher
    // bytes, a 256-byte signature and one size byte, 3 blocks hold 642 plain bytes; less 8 + 256 +
    // 1 that leaves 377 for the body.
    plainRoom = room / cipherBlockSize * plainBlockSize;
    footer += sizeBytes(*this);
  }
  const std::size_t overhead = kSequenceHeaderSize + footer;
  return plainRoom > overhead ? plainRoom - overhead : 0;
}

std::size_t SecuredLayout::paddingSize(std::size_t plainSize) const {
  if (!encrypted()) return 0;
  const std::size_t used = (plainSize + sizeBytes(*this) + signatureSize) % plainBlockSize;
  // The outer modulo turns a full block of padding into none. With blocks of 16 and a 32-byte
  // signature, 20 plain bytes give 53, which is 5 into a block, so 11 bytes of padding make 64.
  return (plainBlockSize - used) % plainBlockSize;
}

[[gnu::hot]] std::size_t SecuredLayout::securedSize(std::size_t plainSize) const {
  if (!encrypted()) return plainSize + signatureSize;
  const std::size_t whole = plainSize + sizeBytes(*this) + paddingSize(plainSize) + signatureSize;
  // paddingSize() has made whole a multiple of the plain block, so the division loses nothing.
  return whole / plainBlockSize * cipherBlockSize;
}

[[gnu::hot]] void appendPadding(std::vector<std::uint8_t>& chunk, std::size_t plainSize,
                                const SecuredLayout& layout) {
  const std::size_t padding = layout.paddingSize(plainSize);
  const auto low = static_cast<std::uint8_t>(padding & 0xFF);
  // The one extra byte is PaddingSize itself, which has the same value as the padding after it. A
  // padding of 300 (0x012C) gives 301 bytes of 0x2C, then 0x01 as the high byte.
  chunk.insert(chunk.end(), padding + 1, low);
  if (layout.extraPaddingByte) chunk.push_back(static_cast<std::uint8_t>(padding >> 8));
}

[[gnu::hot]] std::size_t lengthWithoutPadding(std::span<const std::uint8_t> plain,
                                              bool extraPaddingByte) {
  const std::size_t sizeBytes = extraPaddingByte ? 2 : 1;
  if (plain.size() < kSequenceHeaderSize + sizeBytes) {
    securityCheckFailed("Chunk zu kurz für die Auffüllung");
  }
  // Without ExtraPaddingSize the last byte is a padding byte or PaddingSize itself, both the
  // padding size; with it, the byte before it is.
  const std::uint8_t low = plain[plain.size() - sizeBytes];
  const std::size_t padding = low + (extraPaddingByte ? std::size_t{plain.back()} << 8 : 0);
  // Keeps the padding from reaching into the sequence header. The subtraction cannot wrap, since
  // the length was checked above.
  if (padding + sizeBytes > plain.size() - kSequenceHeaderSize) {
    securityCheckFailed("Auffüllung von " + std::to_string(padding) +
                        " Bytes länger als der Chunk");
  }
  const std::size_t start = plain.size() - sizeBytes - padding;
  // Covers PaddingSize and the padding bytes, but not the extra size byte. For 32 plain bytes
  // ending in 11, start is 32 - 1 - 11 = 20, and the 12 bytes from there must all be 11.
  for (std::size_t i = start; i < start + padding + 1; ++i) {
    if (plain[i] != low) securityCheckFailed("Auffüllung ungültig");
  }
  return start;
}

[[gnu::hot]] void ChunkSealer::seal(std::vector<std::uint8_t>& chunk,
                                    std::size_t sequenceHeaderAt) {
  // The plain size has to be measured before anything is appended. Padding comes before the
  // signature, which covers it, and encryption comes last so that it takes in both.
  if (layout_.encrypted()) appendPadding(chunk, chunk.size() - sequenceHeaderAt, layout_);
  appendSignature(chunk);
  if (layout_.encrypted()) encrypt(chunk, sequenceHeaderAt);
}

[[gnu::hot]] std::span<const std::uint8_t> ChunkOpener::unseal(
    const transport::Chunk& chunk, std::span<const std::uint8_t> afterSecurityHeader) {
  // Whole cipher blocks are decrypted even where no plain block fits (an OPN answer for a key
  // too short for OAEP): such a chunk fails as not decryptable.
  const bool encrypted = layout_.cipherBlockSize != 0;
  if (encrypted &&
      (afterSecurityHeader.empty() || afterSecurityHeader.size() % layout_.cipherBlockSize != 0)) {
    securityCheckFailed(std::string(texts_.cipherText) + " von " +
                        std::to_string(afterSecurityHeader.size()) +
                        " Bytes ist kein Vielfaches der " + std::string(texts_.blockName) + " " +
                        std::to_string(layout_.cipherBlockSize));
  }
  // The signature covers the headers as they came.
  std::span<std::uint8_t> bytes = chunk.whole;
  // Without the chunk's bytes in one piece, the message header is rebuilt from its type, chunk
  // type and size, because the signature was made over it too.
  if (bytes.empty()) {
    Writer w(std::move(work_));
    w.reserve(transport::kMessageHeaderSize + chunk.body.size());
    transport::writeMessageHeader(w, chunk.messageType, chunk.chunkType);
    w.patchUInt32(4, static_cast<std::uint32_t>(transport::kMessageHeaderSize + chunk.body.size()));
    w.writeBytes(chunk.body);
    work_ = std::move(w).take();
    bytes = work_;
  }
  // Assumes that afterSecurityHeader is the tail of the chunk. From here on only bytes is used,
  // since decryption overwrites or bypasses the original view.
  const std::size_t securedAt = bytes.size() - afterSecurityHeader.size();
  if (encrypted) bytes = bytes.first(securedAt + decrypt(bytes.subspan(securedAt)));
  // Guarantees that the signature can be cut off and a full sequence header remains, so the sizes
  // below cannot wrap.
  if (bytes.size() - securedAt < kSequenceHeaderSize + layout_.signatureSize) {
    securityCheckFailed(std::string(texts_.tooShort));
  }
  const std::size_t signedSize = bytes.size() - layout_.signatureSize;
  if (!verify(bytes.first(signedSize), bytes.subspan(signedSize))) {
    securityCheckFailed(std::string(texts_.badSignature));
  }
  const auto plain =
      std::span<const std::uint8_t>(bytes).subspan(securedAt, signedSize - securedAt);
  // The padding is looked at only once the signature has been verified; a chunk that is only
  // signed has none.
  if (!encrypted) return plain;
  return plain.first(lengthWithoutPadding(plain, layout_.extraPaddingByte));
}

void securityCheckFailed(const std::string& detail) {
  throw StackError(status::BadSecurityChecksFailed, detail);
}

}  // namespace opcua::channel

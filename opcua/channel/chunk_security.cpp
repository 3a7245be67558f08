#include "opcua/channel/chunk_security.h"

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/writer.h"
#include "opcua/transport/message_header.h"

namespace opcua::channel {
namespace {

std::size_t sizeBytes(const SecuredLayout& layout) { return layout.extraPaddingByte ? 2 : 1; }

}  // namespace

std::size_t SecuredLayout::maxBodySize(std::size_t chunkSize, std::size_t headerSize) const {
  if (chunkSize <= headerSize) return 0;
  const std::size_t room = chunkSize - headerSize;
  std::size_t plainRoom = room;
  std::size_t footer = signatureSize;
  if (encrypted()) {
    plainRoom = room / cipherBlockSize * plainBlockSize;
    footer += sizeBytes(*this);
  }
  const std::size_t overhead = kSequenceHeaderSize + footer;
  return plainRoom > overhead ? plainRoom - overhead : 0;
}

std::size_t SecuredLayout::paddingSize(std::size_t plainSize) const {
  if (!encrypted()) return 0;
  const std::size_t used = (plainSize + sizeBytes(*this) + signatureSize) % plainBlockSize;
  return (plainBlockSize - used) % plainBlockSize;
}

std::size_t SecuredLayout::securedSize(std::size_t plainSize) const {
  if (!encrypted()) return plainSize + signatureSize;
  const std::size_t whole = plainSize + sizeBytes(*this) + paddingSize(plainSize) + signatureSize;
  return whole / plainBlockSize * cipherBlockSize;
}

void appendPadding(std::vector<std::uint8_t>& chunk, std::size_t plainSize,
                   const SecuredLayout& layout) {
  const std::size_t padding = layout.paddingSize(plainSize);
  const auto low = static_cast<std::uint8_t>(padding & 0xFF);
  chunk.insert(chunk.end(), padding + 1, low);
  if (layout.extraPaddingByte) chunk.push_back(static_cast<std::uint8_t>(padding >> 8));
}

std::size_t lengthWithoutPadding(std::span<const std::uint8_t> plain, bool extraPaddingByte) {
  const std::size_t sizeBytes = extraPaddingByte ? 2 : 1;
  if (plain.size() < kSequenceHeaderSize + sizeBytes) {
    securityCheckFailed("Chunk zu kurz für die Auffüllung");
  }
  // Without ExtraPaddingSize the last byte is a padding byte or PaddingSize itself, both the
  // padding size; with it, the byte before it is.
  const std::uint8_t low = plain[plain.size() - sizeBytes];
  const std::size_t padding = low + (extraPaddingByte ? std::size_t{plain.back()} << 8 : 0);
  if (padding + sizeBytes > plain.size() - kSequenceHeaderSize) {
    securityCheckFailed("Auffüllung von " + std::to_string(padding) +
                        " Bytes länger als der Chunk");
  }
  const std::size_t start = plain.size() - sizeBytes - padding;
  for (std::size_t i = start; i < start + padding + 1; ++i) {
    if (plain[i] != low) securityCheckFailed("Auffüllung ungültig");
  }
  return start;
}

void ChunkSealer::seal(std::vector<std::uint8_t>& chunk, std::size_t sequenceHeaderAt) {
  const std::size_t plainSize = chunk.size() - sequenceHeaderAt;
  if (layout_.encrypted()) appendPadding(chunk, plainSize, layout_);
  const std::size_t wireSize = sequenceHeaderAt + layout_.securedSize(plainSize);
  for (std::size_t i = 0; i < 4; ++i) {
    chunk[4 + i] = static_cast<std::uint8_t>(wireSize >> (8 * i));
  }
  appendSignature(chunk);
  if (layout_.encrypted()) encrypt(chunk, sequenceHeaderAt);
}

void copyWholeChunk(const transport::Chunk& chunk, std::vector<std::uint8_t>& work) {
  Writer w(std::move(work));
  w.reserve(transport::kMessageHeaderSize + chunk.body.size());
  transport::writeMessageHeader(w, chunk.messageType, chunk.chunkType);
  w.patchUInt32(4, static_cast<std::uint32_t>(transport::kMessageHeaderSize + chunk.body.size()));
  w.writeBytes(chunk.body);
  work = std::move(w).take();
}

bool equalInConstantTime(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

void securityCheckFailed(const std::string& detail) {
  throw StackError(status::BadSecurityChecksFailed, detail);
}

}  // namespace opcua::channel

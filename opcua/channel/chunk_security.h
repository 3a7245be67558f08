#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "opcua/transport/ua_tcp_connection.h"

namespace opcua::channel {

inline constexpr std::size_t kSequenceHeaderSize = 8;

// What signature, padding and encryption add to a chunk (OPC 10000-6, 6.7.2.5): the
// sequence header, body, padding and signature are encrypted block by block, each plain
// block of plainBlockSize becoming cipherBlockSize bytes.
struct SecuredLayout {
  std::size_t signatureSize = 0;
  std::size_t plainBlockSize = 0;  // 0: signed only, no padding
  std::size_t cipherBlockSize = 0;
  // ExtraPaddingSize is present when the encrypting key is longer than 2048 bits.
  bool extraPaddingByte = false;

  bool encrypted() const { return plainBlockSize != 0; }
  // The most body bytes a chunk of chunkSize holds after headerSize bytes of message and
  // security header, once secured; 0 when not even one fits.
  std::size_t maxBodySize(std::size_t chunkSize, std::size_t headerSize) const;
  // Padding bytes, not counting the size bytes, after plainSize bytes of sequence header
  // and body, so that those, the padding and the signature fill whole plain blocks.
  std::size_t paddingSize(std::size_t plainSize) const;
  // What plainSize bytes of sequence header and body take on the wire once secured.
  std::size_t securedSize(std::size_t plainSize) const;
};

// Appends PaddingSize, the padding and ExtraPaddingSize for plainSize bytes of sequence
// header and body; every padding byte holds the low byte of the padding size.
void appendPadding(std::vector<std::uint8_t>& chunk, std::size_t plainSize,
                   const SecuredLayout& layout);
// The length of plain (sequence header, body and padding, the signature already cut off)
// without its padding. Throws StackError(BadSecurityChecksFailed) for padding that is not
// well formed.
std::size_t lengthWithoutPadding(std::span<const std::uint8_t> plain, bool extraPaddingByte);

// Signs and encrypts the chunks buildChunks frames.
class ChunkSealer {
 public:
  explicit ChunkSealer(const SecuredLayout& layout) : layout_(layout) {}
  const SecuredLayout& layout() const { return layout_; }
  // chunk holds the message header, the security header and, from sequenceHeaderAt, the
  // sequence header and the body. Appends padding and signature, sets the message size to
  // the size on the wire (which the signature covers) and encrypts from sequenceHeaderAt on.
  void seal(std::vector<std::uint8_t>& chunk, std::size_t sequenceHeaderAt);

 protected:
  ~ChunkSealer() = default;
  // Appends the signature of all of chunk.
  virtual void appendSignature(std::vector<std::uint8_t>& chunk) = 0;
  // Replaces chunk[from, end) by its cipher text.
  virtual void encrypt(std::vector<std::uint8_t>& chunk, std::size_t from) = 0;

 private:
  SecuredLayout layout_;
};

// The chunk as it was on the wire, message header included, into work (whose capacity is
// reused): the bytes a received signature covers, ready to be decrypted in place.
void copyWholeChunk(const transport::Chunk& chunk, std::vector<std::uint8_t>& work);

// Compares in time independent of where the bytes differ, for signatures.
bool equalInConstantTime(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Throws StackError(BadSecurityChecksFailed) with the German detail.
[[noreturn]] void securityCheckFailed(const std::string& detail);

}  // namespace opcua::channel

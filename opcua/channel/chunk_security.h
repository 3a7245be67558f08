#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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
  // chunk holds the message header, whose message size already is the size on the wire
  // (securedSize; the signature covers it), the security header and, from sequenceHeaderAt,
  // the sequence header and the body. Appends padding and signature and encrypts from
  // sequenceHeaderAt on.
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

// What the checks of a received chunk say when it fails them; OPN and MSG answers are named
// in words of their own.
struct OpenFailureTexts {
  // "<cipherText> von N Bytes ist kein Vielfaches der <blockName> B"
  std::string_view cipherText;
  std::string_view blockName;
  std::string_view tooShort;
  std::string_view badSignature;
};

// Checks and opens the chunks the peer sealed, the mirror of ChunkSealer: one way in for OPN
// and MSG/CLO alike.
class ChunkOpener {
 public:
  // layout as the peer seals: its signature, and when cipherBlockSize is set, its cipher
  // blocks and padding.
  ChunkOpener(const SecuredLayout& layout, const OpenFailureTexts& texts)
      : layout_(layout), texts_(texts) {}
  // A received chunk and its bytes after the security header: checks that the cipher text is
  // whole blocks, decrypts, verifies the signature (over the headers as they came and the
  // plain text) and strips the padding. Works in place in the chunk's bytes where it was
  // received (Chunk::whole), else in a copy kept here. Returns the sequence header and body,
  // valid until the next unseal() or until those bytes go. Throws
  // StackError(BadSecurityChecksFailed) for a chunk that fails a check.
  std::span<const std::uint8_t> unseal(const transport::Chunk& chunk,
                                       std::span<const std::uint8_t> afterSecurityHeader);

 protected:
  ~ChunkOpener() = default;
  // Replaces cipherText, whole cipher blocks, by its plain text from its start on; returns
  // the plain text's length.
  virtual std::size_t decrypt(std::span<std::uint8_t> cipherText) = 0;
  // Whether signature is the peer's over signedBytes.
  virtual bool verify(std::span<const std::uint8_t> signedBytes,
                      std::span<const std::uint8_t> signature) = 0;

 private:
  SecuredLayout layout_;
  OpenFailureTexts texts_;
  std::vector<std::uint8_t> work_;  // a chunk opened from a copy; its capacity is kept
};

// Throws StackError(BadSecurityChecksFailed) with the German detail.
[[noreturn]] void securityCheckFailed(const std::string& detail);

}  // namespace opcua::channel

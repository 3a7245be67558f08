#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "opcua/channel/chunk_security.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/transport/ua_tcp_connection.h"

namespace opcua::channel {

// Where one outgoing message goes and how it is split (OPC 10000-6, 6.7.2).
struct ChunkFrame {
  transport::MessageType messageType = transport::MessageType::Message;  // MSG, OPN or CLO
  std::uint32_t channelId = 0;
  std::uint32_t tokenId = 0;  // symmetric header; unused for OPN
  std::uint32_t requestId = 0;
  // OPN only: the encoded asymmetric security header; empty for that of SecurityPolicy None.
  std::span<const std::uint8_t> asymmetricHeader = {};
};

// Splits body into chunks that each fit sendChunkSize once secured by sealer (none: not
// secured), numbering them from sequenceNumber (which is advanced), into chunks: resized to
// their count, each buffer's capacity reused so a caller that keeps them allocates nothing
// once they are large enough. OPN must fit one chunk. Throws StackError(BadRequestTooLarge)
// beyond the server's message or chunk limits.
void buildChunks(const ChunkFrame& frame, std::span<const std::uint8_t> body,
                 const transport::TransportLimits& limits, std::uint32_t& sequenceNumber,
                 std::vector<std::vector<std::uint8_t>>& chunks, ChunkSealer* sealer = nullptr);

// One received MSG/OPN/CLO chunk with its headers taken apart; the views are of the bytes
// of the transport chunk it was parsed from, or of the plain text security made of them.
struct ReceivedChunk {
  transport::MessageType messageType = transport::MessageType::Message;
  transport::ChunkType chunkType = transport::ChunkType::Final;
  std::uint32_t channelId = 0;
  std::uint32_t tokenId = 0;                         // 0 for OPN
  std::string securityPolicyUri;                     // OPN only
  std::span<const std::uint8_t> senderCertificate;   // OPN only
  std::span<const std::uint8_t> receiverThumbprint;  // OPN only
  std::uint32_t sequenceNumber = 0;
  std::uint32_t requestId = 0;
  // After parseSecurityHeader: all after the security header, secured or not; after
  // parseSequenceHeader: the body.
  std::span<const std::uint8_t> body;
};

// The message and security header. Throws StackError(BadDecodingError) for a malformed
// header or an unknown message or chunk type.
ReceivedChunk parseSecurityHeader(const transport::Chunk& chunk);
// The sequence header at the start of plain (the sequence header and body), body the rest.
// Throws StackError(BadDecodingError) when it is cut short.
void parseSequenceHeader(ReceivedChunk& chunk, std::span<const std::uint8_t> plain);
// Both, for a chunk that is not secured.
ReceivedChunk parseChunk(const transport::Chunk& chunk);

// Checks that sequence numbers of received chunks rise by one, allowing the wrap-around
// below 1024 once the number has passed UInt32 max - 1024 (OPC 10000-6, 6.7.2.4).
class SequenceCheck {
 public:
  // Throws StackError(BadSequenceNumberInvalid).
  void accept(std::uint32_t sequenceNumber);

 private:
  bool started_ = false;
  std::uint32_t last_ = 0;
};

// The server abandoned one message with an abort chunk (OPC 10000-6, 6.7.3). The chunk was
// read whole, so the stream stays in step and the channel stays usable.
class MessageAborted : public StackError {
 public:
  using StackError::StackError;
};

// Assembles the chunks of one response within the limits of this side; an abort chunk
// ends the message with the status it carries. Kept from one message to the next, it
// allocates nothing once its buffer has grown to the messages it sees; a message of one
// chunk is not copied at all.
class MessageAssembler {
 public:
  MessageAssembler(std::uint32_t maxMessageSize, std::uint32_t maxChunkCount)
      : maxMessageSize_(maxMessageSize), maxChunkCount_(maxChunkCount) {}

  // Forgets the message so far and starts the next one.
  void clear();
  // True once the final chunk has been added. Throws MessageAborted for an abort chunk
  // (its status and reason) and StackError for a message beyond the limits (BadResponseTooLarge).
  bool add(const ReceivedChunk& chunk);
  // The whole message once add() returned true: a lone chunk's own bytes, else the copy
  // assembled here. Valid until the next add() or clear(), while those bytes live.
  std::span<const std::uint8_t> message() const { return message_; }

 private:
  std::uint32_t maxMessageSize_;
  std::uint32_t maxChunkCount_;
  std::uint32_t chunks_ = 0;
  std::vector<std::uint8_t> body_;
  std::span<const std::uint8_t> message_;
};

}  // namespace opcua::channel

/*
 * Turns an outgoing message body into numbered chunks and takes received chunks apart again.
 * buildChunks() sizes the pieces from the sealer's layout, writes headers and body, and lets the
 * sealer finish each chunk. On the way in, parseSecurityHeader() runs first and leaves the
 * remainder in body; parseSequenceHeader() then reads the plain text, which for a secured chunk
 * exists only after it has been opened. SequenceCheck and MessageAssembler carry state from chunk
 * to chunk: one holds the last number accepted, the other the message collected so far.
 */
#include "opcua/channel/chunk_codec.h"

#include <algorithm>

#include "opcua/crypto/security_policy.h"
#include "opcua/encoding/cursor.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/string_types.h"
#include "opcua/encoding/writer.h"

namespace opcua::channel {
namespace {

// This is 4294966271; only numbers above it may be followed by a restart.
constexpr std::uint32_t kWrapThreshold = 0xFFFFFFFFu - 1024;  // OPC 10000-6, 6.7.2.4

using transport::ChunkType;
using transport::MessageType;

bool isOpen(MessageType type) { return type == MessageType::OpenSecureChannel; }

// A number wraps only once it is greater than the threshold, and restarts below 1024; the
// receiver's check accepts exactly that.
std::uint32_t nextSequenceNumber(std::uint32_t& counter) {
  const std::uint32_t current = counter;
  // The counter holds the number to send next. After 4294966271 comes 4294966272, which is above
  // the threshold, so the number after that is 1.
  counter = counter > kWrapThreshold ? 1 : counter + 1;
  return current;
}

// Must write exactly as many bytes as securityHeaderSize() reports: buildChunks() uses that size
// for the chunk's capacity, its message size and the point where encryption starts.
void writeSecurityHeader(Writer& w, const ChunkFrame& frame) {
  w.writeUInt32(frame.channelId);
  if (!isOpen(frame.messageType)) {
    w.writeUInt32(frame.tokenId);
  } else if (!frame.asymmetricHeader.empty()) {
    w.writeBytes(frame.asymmetricHeader);
  } else {
    encodeStringBytes(w, crypto::noSecurity().uri);
    w.writeInt32(-1);  // sender certificate: none
    w.writeInt32(-1);  // receiver certificate thumbprint: none
  }
}

std::size_t securityHeaderSize(const ChunkFrame& frame) {
  if (!isOpen(frame.messageType)) return 8;
  if (!frame.asymmetricHeader.empty()) return 4 + frame.asymmetricHeader.size();
  // Channel id, length prefix of the URI, the URI itself, and the two lengths of -1 that stand for
  // null byte strings.
  return 4 + 4 + crypto::noSecurity().uri.size() + 4 + 4;
}

// A ByteString of the security header as a view; null and empty alike.
std::span<const std::uint8_t> byteStringView(Cursor& c, std::string_view what) {
  // A null ByteString has length -1, hence the signed type. The returned view points into the
  // cursor's bytes and lives no longer than they do.
  const std::int32_t length = c.readByteLength(what);
  return length <= 0 ? std::span<const std::uint8_t>{}
                     : c.bytes(static_cast<std::size_t>(length), what);
}

[[noreturn]] void tooLarge(const std::string& why) {
  throw StackError(status::BadRequestTooLarge, why);
}

}  // namespace

[[gnu::hot]] void buildChunks(const ChunkFrame& frame, std::span<const std::uint8_t> body,
                              const transport::TransportLimits& limits,
                              std::uint32_t& sequenceNumber,
                              std::vector<std::vector<std::uint8_t>>& chunks, ChunkSealer* sealer) {
  const std::size_t headerSize = transport::kMessageHeaderSize + securityHeaderSize(frame);
  const SecuredLayout layout = sealer ? sealer->layout() : SecuredLayout{};
  // Without a sealer the default layout adds no signature, padding or encryption, so only the
  // sequence header is taken off the room left by the headers.
  const std::size_t perChunk = layout.maxBodySize(limits.sendChunkSize, headerSize);
  if (perChunk == 0) {
    tooLarge("Sendepuffer zu klein: " + std::to_string(limits.sendChunkSize) +
             " Bytes fassen keinen Chunk mit " + std::to_string(headerSize) + " Bytes Kopf");
  }
  // Rounds up: 250 body bytes at 100 per chunk give (250 + 99) / 100 = 3 chunks of 100, 100 and
  // 50. An empty body still needs one chunk to carry its headers.
  const std::size_t count = std::max<std::size_t>(1, (body.size() + perChunk - 1) / perChunk);
  // 0: the server sets no limit (OPC 10000-6, 7.1.2.4); an OPN goes in one chunk whatever
  // the server takes.
  if (limits.maxSendMessageSize != 0 && body.size() > limits.maxSendMessageSize) {
    tooLarge("Anfrage größer als die maximale Nachrichtengröße des Servers: " +
             std::to_string(body.size()) + " statt höchstens " +
             std::to_string(limits.maxSendMessageSize) + " Bytes");
  }
  // As with the message size, a count of 0 means no limit. These checks all come before the first
  // change to chunks or sequenceNumber, so a refused request uses up no sequence number.
  const std::size_t maxCount = isOpen(frame.messageType) ? 1 : limits.maxSendChunkCount;
  if (maxCount != 0 && count > maxCount) {
    tooLarge("Anfrage braucht mehr Chunks als der Server annimmt: " + std::to_string(count) +
             " Chunks zu " + std::to_string(limits.sendChunkSize) + " Bytes statt höchstens " +
             std::to_string(maxCount));
  }

  chunks.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto part = body.subspan(i * perChunk, std::min(perChunk, body.size() - i * perChunk));
    // The writer takes over the old buffer for its capacity and gives it back through take()
    // below.
    Writer w(std::move(chunks[i]));
    const std::size_t plainSize = kSequenceHeaderSize + part.size();
    // Room for what sealing appends, so that the buffer is not grown again for it.
    w.reserve(headerSize + (sealer ? layout.securedSize(plainSize) : plainSize));
    writeMessageHeader(w, frame.messageType,
                       i + 1 == count ? ChunkType::Final : ChunkType::Intermediate);
    writeSecurityHeader(w, frame);
    // Each chunk gets its own sequence number, while the request id stays the same and ties the
    // chunks of a message together.
    w.writeUInt32(nextSequenceNumber(sequenceNumber));
    w.writeUInt32(frame.requestId);
    w.writeBytes(part);
    // The size field sits at offset 4, after the message and chunk type. It has to hold the final
    // size before seal() runs, because the signature covers it; patching it afterwards would
    // invalidate the signature.
    w.patchUInt32(4, static_cast<std::uint32_t>(sealer ? headerSize + layout.securedSize(plainSize)
                                                       : w.size()));
    chunks[i] = std::move(w).take();
    if (sealer) sealer->seal(chunks[i], headerSize);
  }
}

[[gnu::hot]] ReceivedChunk parseSecurityHeader(const transport::Chunk& chunk) {
  const bool open = isOpen(chunk.messageType);
  if (!open && chunk.messageType != MessageType::Message &&
      chunk.messageType != MessageType::CloseSecureChannel) {
    throw StackError(status::BadDecodingError,
                     "Unbekannter Nachrichtentyp " + transport::lettersOf(chunk.messageType));
  }
  switch (chunk.chunkType) {
    case ChunkType::Final:
    case ChunkType::Intermediate:
    case ChunkType::Abort:
      break;
    default:
      throw StackError(status::BadDecodingError, "Unbekannter Chunk-Typ");
  }
  ReceivedChunk result;
  result.messageType = chunk.messageType;
  result.chunkType = chunk.chunkType;
  try {
    Cursor c(chunk.body);
    result.channelId = c.readUInt32();
    if (open) {
      result.securityPolicyUri = decodeStringOrEmpty(c, "SecurityPolicyUri");
      result.senderCertificate = byteStringView(c, "SenderCertificate");
      result.receiverThumbprint = byteStringView(c, "ReceiverCertificateThumbprint");
    } else {
      result.tokenId = c.readUInt32();
    }
    // For a secured chunk this is still sequence header, body and signature, possibly encrypted,
    // so it must be opened before parseSequenceHeader() may read it.
    result.body = c.bytes(c.remaining(), "Chunk-Rumpf");
  } catch (const DecodeError& e) {
    throw e.withContext("Chunk nicht lesbar: ");
  }
  return result;
}

[[gnu::hot]] void parseSequenceHeader(ReceivedChunk& chunk, std::span<const std::uint8_t> plain) {
  try {
    Cursor c(plain);
    chunk.sequenceNumber = c.readUInt32();
    chunk.requestId = c.readUInt32();
    chunk.body = c.bytes(c.remaining(), "Chunk-Rumpf");
  } catch (const DecodeError& e) {
    throw e.withContext("Chunk nicht lesbar: ");
  }
}

ReceivedChunk parseChunk(const transport::Chunk& chunk) {
  ReceivedChunk result = parseSecurityHeader(chunk);
  // The span is passed by value, so parseSequenceHeader() can read from it while it sets
  // result.body to the shorter rest.
  parseSequenceHeader(result, result.body);
  return result;
}

// The first number is accepted whatever it is and sets the starting point. A refused number leaves
// the state as it was.
[[gnu::hot]] void SequenceCheck::accept(std::uint32_t sequenceNumber) {
  if (started_) {
    const bool next = sequenceNumber == last_ + 1;
    // After 4294966272 both 4294966273 and anything from 0 to 1023 pass; after 4294966271 only its
    // direct successor does.
    const bool wrapped = last_ > kWrapThreshold && sequenceNumber < 1024;
    if (!next && !wrapped) {
      throw StackError(status::BadSequenceNumberInvalid,
                       "Sequenznummer " + std::to_string(sequenceNumber) + " folgt nicht auf " +
                           std::to_string(last_));
    }
  }
  started_ = true;
  last_ = sequenceNumber;
}

// Has to run between messages, because add() does not reset the chunk count or the collected body
// after a final chunk. The buffer keeps its capacity.
[[gnu::hot]] void MessageAssembler::clear() {
  chunks_ = 0;
  body_.clear();
  message_ = {};
}

[[gnu::hot]] bool MessageAssembler::add(const ReceivedChunk& chunk) {
  if (chunk.chunkType == ChunkType::Abort) {
    body_.clear();
    try {
      Cursor c(chunk.body);
      const std::uint32_t error = c.readUInt32();
      const std::string reason = decodeStringOrEmpty(c, "Abbruchgrund");
      // MessageAborted derives from StackError and not from DecodeError, so it passes the handler
      // below, which deals only with an abort chunk that cannot be read.
      throw MessageAborted(error, "Server hat die Antwort abgebrochen: " + formatStatusCode(error) +
                                      (reason.empty() ? "" : ", " + reason));
    } catch (const DecodeError& e) {
      throw MessageAborted(e.status(), std::string("Abbruch-Chunk nicht lesbar: ") + e.what());
    }
  }
  ++chunks_;
  // Checked before anything is copied, with the current chunk counted in. Here 0 does not mean
  // unlimited: a chunk limit of 0 refuses the first chunk.
  if (chunks_ > maxChunkCount_ || body_.size() + chunk.body.size() > maxMessageSize_) {
    throw StackError(status::BadResponseTooLarge,
                     "Antwort überschreitet " + std::to_string(maxChunkCount_) + " Chunks oder " +
                         std::to_string(maxMessageSize_) + " Bytes");
  }
  const bool final = chunk.chunkType == ChunkType::Final;
  if (final && chunks_ == 1) {
    message_ = chunk.body;
    return true;
  }
  body_.insert(body_.end(), chunk.body.begin(), chunk.body.end());
  // The view is taken only after the last insert, since a growing vector may move its bytes and
  // leave an earlier view dangling.
  if (final) message_ = body_;
  return final;
}

}  // namespace opcua::channel

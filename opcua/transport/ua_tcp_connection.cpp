/*
 * Carries UA TCP chunks over a socket: it opens the stream, exchanges HEL and ACK, and then sends
 * and receives single chunks. The hello follows connect and sets the limits that sendChunk checks
 * against. Incoming bytes collect in one buffer, where begin_ and end_ enclose what has been
 * received but not yet handed out; bytesWaiting, expectIdle and receiveChunk share it. An ERR from
 * the server surfaces as an exception from receiveChunk, and expectIdle turns one that arrived
 * between requests into ClosedWhileIdle.
 */
#include "opcua/transport/ua_tcp_connection.h"

#include <algorithm>
#include <cstring>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/string_types.h"
#include "opcua/encoding/writer.h"

namespace opcua::transport {
namespace {

constexpr std::uint32_t kMinBufferSize = 8192;  // OPC 10000-6, 7.1.2.3
constexpr std::uint32_t kProtocolVersion = 0;
constexpr std::size_t kMaxEndpointUrlBytes = 4096;

[[noreturn]] void protocolError(const std::string& what) {
  throw StackError(status::BadCommunicationError, what);
}

std::string bufferFigures(std::uint32_t receive, std::uint32_t send, std::uint32_t maxMessage,
                          std::uint32_t maxChunks) {
  return "ReceiveBufferSize " + std::to_string(receive) + ", SendBufferSize " +
         std::to_string(send) + ", MaxMessageSize " + std::to_string(maxMessage) +
         ", MaxChunkCount " + std::to_string(maxChunks);
}

}  // namespace

void UaTcpConnection::connect(const EndpointUrl& endpoint, Clock::time_point deadline) {
  // Also drops bytes left over from an earlier stream, which would otherwise be read as the start
  // of the new one.
  close();
  socket_.connect(endpoint.host, endpoint.port, deadline);
}

// Resets the indexes but leaves the contents of received_ alone; receiveChunk relies on this when
// it reads an ERR body after closing.
void UaTcpConnection::close() noexcept {
  socket_.close();
  begin_ = end_ = 0;
}

void UaTcpConnection::hello(const std::string& endpointUrl, Clock::time_point deadline) {
  if (endpointUrl.size() > kMaxEndpointUrlBytes) {
    throw StackError(status::BadTcpEndpointUrlInvalid, "Endpunkt-URL länger als 4096 Bytes");
  }
  const Clock::time_point start = trace_.start();
  Writer w;
  writeMessageHeader(w, MessageType::Hello, ChunkType::Final);
  w.writeUInt32(kProtocolVersion);
  w.writeUInt32(kReceiveBufferSize);
  w.writeUInt32(kSendBufferSize);
  w.writeUInt32(kMaxMessageSize);
  w.writeUInt32(kMaxChunkCount);
  encodeStringBytes(w, endpointUrl);
  // The size is known only now and covers the header too: 8 header bytes and five UInt32 fields
  // make 28 bytes before the encoded URL.
  w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
  socket_.writeAll(w.data(), deadline);

  Chunk reply;
  try {
    reply = receiveChunk(deadline);
  } catch (const StackError&) {
    close();  // no ACK: nothing more can go over this connection
    throw;
  }
  if (reply.messageType != MessageType::Acknowledge)
    protocolError("Antwort auf HEL ist keine ACK-Nachricht");
  try {
    // The five fields are read in the order in which they stand in the ACK, so these reads must
    // not be rearranged. A body that is too short ends in the DecodeError handler below.
    Cursor c(reply.body);
    const std::uint32_t serverVersion = c.readUInt32();
    const std::uint32_t serverReceive = c.readUInt32();
    const std::uint32_t serverSend = c.readUInt32();
    const std::uint32_t serverMaxMessage = c.readUInt32();
    const std::uint32_t serverMaxChunks = c.readUInt32();
    // Below the least every side must take, not even an OPN with its certificate would fit
    // (OPC 10000-6, 7.1.2.3).
    if (serverReceive < kMinBufferSize || serverSend < kMinBufferSize) {
      protocolError("ACK nennt Puffergröße unter 8192 Bytes");
    }
    // The rest breaks rules of form only: each side keeps to its own figures, and a chunk
    // that is really too large is refused when it comes (OPC 10000-6, 7.1.2.4).
    if (serverVersion > kProtocolVersion) {
      warn("Server verletzt OPC 10000-6, 7.1.2.4: ACK nennt Protokollversion " +
           std::to_string(serverVersion) + ", höher als die erbetene " +
           std::to_string(kProtocolVersion));
    }
    if (serverSend > kReceiveBufferSize) {
      warn("Server verletzt OPC 10000-6, 7.1.2.4: ACK nennt SendBufferSize " +
           std::to_string(serverSend) + ", größer als unsere ReceiveBufferSize " +
           std::to_string(kReceiveBufferSize) + "; Chunks über " +
           std::to_string(kReceiveBufferSize) + " Bytes werden abgelehnt");
    }
    if (serverReceive > kSendBufferSize) {
      warn("Server verletzt OPC 10000-6, 7.1.2.4: ACK nennt ReceiveBufferSize " +
           std::to_string(serverReceive) + ", größer als unsere SendBufferSize " +
           std::to_string(kSendBufferSize) + "; gesendet wird in Chunks bis " +
           std::to_string(kSendBufferSize) + " Bytes");
    }
    // The smaller figure wins: a server that takes 8192 bytes gets chunks of at most 8192, while
    // one that offers more than kSendBufferSize does not raise our own bound. The receive limits
    // below stay at our figures whatever the ACK says.
    limits_.sendChunkSize = std::min(serverReceive, kSendBufferSize);
    limits_.receiveChunkSize = kReceiveBufferSize;
    limits_.maxSendMessageSize = serverMaxMessage;
    limits_.maxSendChunkCount = serverMaxChunks;
    limits_.maxReceiveMessageSize = kMaxMessageSize;
    limits_.maxReceiveChunkCount = kMaxChunkCount;
    if (trace_.on()) {
      trace_.step(
          "HEL/ACK",
          "HEL " +
              bufferFigures(kReceiveBufferSize, kSendBufferSize, kMaxMessageSize, kMaxChunkCount) +
              "; ACK " +
              bufferFigures(serverReceive, serverSend, serverMaxMessage, serverMaxChunks),
          start);
    }
  } catch (const DecodeError& e) {
    protocolError(std::string("ACK nicht lesbar: ") + e.what());
  }
}

// Reports each distinct text once per object. close() does not clear warned_, so a reconnect to
// the same server does not repeat it, but a changed figure makes a new text and is reported again.
// With a warning sink set, the trace gets no note.
void UaTcpConnection::warn(std::string text) {
  if (std::find(warned_.begin(), warned_.end(), text) != warned_.end()) return;
  warned_.push_back(text);
  if (warningSink_) {
    warningSink_(std::move(text));
  } else {
    trace_.note("Warnung", text);
  }
}

[[gnu::hot]] bool UaTcpConnection::bytesWaiting() {
  // Unread bytes count as waiting without asking the socket. This return also protects them, since
  // the receive below writes from the front of the buffer.
  if (begin_ != end_) return true;
  if (received_.empty()) received_.resize(kReceiveBufferSize);
  begin_ = 0;
  end_ = socket_.receiveWaiting(received_);
  return end_ != 0;
}

// Looks for an ERR that arrived while no answer was due, before the next request goes out. It does
// not wait for bytes to arrive unless an ERR header is already here. A close or reset by the peer,
// thrown by bytesWaiting, takes the same path through the catch.
[[gnu::hot]] void UaTcpConnection::expectIdle(Clock::time_point deadline) {
  try {
    // Anything but an ERR is left to the receive of the answer, as before.
    if (!bytesWaiting() || end_ - begin_ < kMessageHeaderSize) return;
    Cursor hc(std::span<const std::uint8_t>(received_).subspan(begin_, kMessageHeaderSize));
    // Reading the header does not move begin_, so any other chunk stays whole for the next
    // receiveChunk. For an ERR, receiveChunk takes in the rest, waiting until deadline if need be,
    // and ends in a throw.
    if (readMessageHeader(hc).messageType == MessageType::Error) receiveChunk(deadline);
  } catch (const StackError& e) {
    close();
    throw ClosedWhileIdle(e.status(), e.what());
  }
}

[[gnu::hot]] void UaTcpConnection::sendChunk(std::span<const std::uint8_t> chunk,
                                             Clock::time_point deadline) {
  // A limit of 0 switches this check off. The chunk is refused before any byte is written, so the
  // stream stays usable.
  if (limits_.sendChunkSize != 0 && chunk.size() > limits_.sendChunkSize) {
    throw StackError(status::BadRequestTooLarge,
                     "Chunk mit " + std::to_string(chunk.size()) +
                         " Bytes größer als der Empfangspuffer des Servers (" +
                         std::to_string(limits_.sendChunkSize) + " Bytes)");
  }
  socket_.writeAll(chunk, deadline);
}

// Returns the next whole chunk, from the buffer alone if it is already complete there. The chunk
// is built from spans over received_, whose bytes a later receive may move or overwrite, so use it
// before receiving again.
[[gnu::hot]] Chunk UaTcpConnection::receiveChunk(Clock::time_point deadline) {
  if (received_.empty()) received_.resize(kReceiveBufferSize);
  MessageHeader header;
  while (true) {
    const std::size_t have = end_ - begin_;
    if (have >= kMessageHeaderSize) {
      Cursor hc(std::span<const std::uint8_t>(received_).subspan(begin_, kMessageHeaderSize));
      header = readMessageHeader(hc);
      const std::uint32_t size = header.messageSize;
      // Must precede the wait for the rest: a size above the buffer could never be completed, and
      // one below 8 would leave no room for the header cut off further down. After a bad size the
      // start of the next chunk is unknown, hence the close.
      if (size < kMessageHeaderSize || size > kReceiveBufferSize) {
        close();
        throw StackError(status::BadTcpMessageTooLarge,
                         size < kMessageHeaderSize
                             ? "Chunk mit Größe " + std::to_string(size) + " kürzer als sein Kopf"
                             : "Chunk mit " + std::to_string(size) +
                                   " Bytes größer als unser Empfangspuffer (" +
                                   std::to_string(kReceiveBufferSize) + " Bytes)");
      }
      if (have >= size) break;
    }
    // The rest of a chunk is missing: move what is here to the front, so that the whole
    // chunk fits, and take in whatever has arrived.
    if (begin_ != 0) {
      std::memmove(received_.data(), received_.data() + begin_, have);
      begin_ = 0;
      end_ = have;
    }
    // There is always room here, as receiveSome requires: the bytes held are fewer than a header
    // or than a size already checked against the buffer. With 50 bytes of an 80-byte chunk at
    // offset 100, they move to 0 and receiving continues at 50.
    end_ += socket_.receiveSome(std::span(received_).subspan(end_), deadline);
  }
  const auto bytes = std::span(received_).subspan(begin_, header.messageSize);
  // Bytes beyond this chunk stay for the next call: with 300 received and a size of 200, begin_
  // moves on by 200 and 100 remain.
  begin_ += header.messageSize;
  const Chunk chunk{header.messageType, header.chunkType, bytes.subspan(kMessageHeaderSize), bytes};
  if (chunk.messageType == MessageType::Error) {
    close();
    try {
      Cursor c(chunk.body);
      const std::uint32_t error = c.readUInt32();
      const std::string reason = decodeStringOrEmpty(c, "ERR-Grund");
      if (trace_.on())
        trace_.note("ERR", formatStatusCode(error) + (reason.empty() ? "" : ": " + reason));
      // An ERR always ends the connection: one that names no bad status is a fault all the same.
      throw ServerError(isBad(error) ? error : status::BadCommunicationError,
                        "Server meldet Fehler " + formatStatusCode(error) +
                            (reason.empty() ? "" : ": " + reason));
    } catch (const DecodeError& e) {
      protocolError(std::string("ERR-Nachricht nicht lesbar: ") + e.what());
    }
  }
  return chunk;
}

}  // namespace opcua::transport

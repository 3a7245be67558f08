#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "opcua/encoding/stack_error.h"
#include "opcua/transport/endpoint_url.h"
#include "opcua/transport/engine_clock.h"
#include "opcua/transport/message_header.h"
#include "opcua/transport/tcp_socket.h"
#include "opcua/transport/trace.h"

namespace opcua::transport {

// Buffer and message limits of one connection after HEL/ACK (OPC 10000-6, 7.1.2.3/7.1.2.4).
struct TransportLimits {
  std::uint32_t sendChunkSize = 0;     // largest chunk we may send (server's receive buffer)
  std::uint32_t receiveChunkSize = 0;  // largest chunk we accept
  // What the server takes per request, from its ACK: the unencrypted body of the message and
  // its chunks.
  std::uint32_t maxSendMessageSize = 0;  // 0 = the server sets no limit
  std::uint32_t maxSendChunkCount = 0;   // 0 = the server sets no limit
  std::uint32_t maxReceiveMessageSize = 0;
  std::uint32_t maxReceiveChunkCount = 0;
};

// One chunk as received: the types from its header and a view of the bytes after the header.
struct Chunk {
  MessageType messageType{};
  ChunkType chunkType = ChunkType::Final;
  std::span<const std::uint8_t> body;
  // The whole chunk, header included, where the connection received it: security decrypts
  // it there, in place. Empty for a chunk held elsewhere.
  std::span<std::uint8_t> whole = {};
};

// The server closed the connection with ERR (OPC 10000-6, 7.1.2.5): its status and reason are
// the server's own word, even a BadTimeout, and no fault seen on this side.
class ServerError : public StackError {
 public:
  using StackError::StackError;
};

// Found before a request went out: the server had ended the idle connection (ERR, close or
// reset), so it refused no request of ours. Its status is the ERR's, or BadConnectionClosed.
class ClosedWhileIdle : public ServerError {
 public:
  using ServerError::ServerError;
};

inline bool closedWhileIdle(const std::exception& failure) {
  return dynamic_cast<const ClosedWhileIdle*>(&failure) != nullptr;
}

// Whether the server said this (sent ERR), rather than a fault seen on this side.
inline bool saidByServer(const std::exception& failure) {
  return dynamic_cast<const ServerError*>(&failure) != nullptr;
}

// The UA TCP connection protocol (OPC 10000-6, 7.1): TCP connect, HEL/ACK, then whole
// chunks each way. An ERR from the server is thrown as ServerError with the server's status.
class UaTcpConnection {
 public:
  // Some small servers (PLCs) refuse a HEL that asks for buffers larger than 65535 bytes.
  static constexpr std::uint32_t kReceiveBufferSize = 65535;
  static constexpr std::uint32_t kSendBufferSize = 65535;
  static constexpr std::uint32_t kMaxMessageSize = 16 * 1024 * 1024;
  static constexpr std::uint32_t kMaxChunkCount = 512;

  // clock: the deadlines of every wait.
  explicit UaTcpConnection(NameResolver resolver = {}, EngineClock clock = {})
      : socket_(std::move(resolver), std::move(clock)) {}

  // The two opening steps, kept apart so a failure can name the one that failed.
  void connect(const EndpointUrl& endpoint, Clock::time_point deadline);
  void hello(const std::string& endpointUrl, Clock::time_point deadline);

  const TransportLimits& limits() const { return limits_; }

  // What the connection or the channel on it noticed that is no failure, such as a rule of
  // form the server broke where going on is safe: each text goes to sink once per connection
  // object (over every connect), or into the trace as "Warnung" while no sink is set.
  using WarningSink = std::function<void(std::string)>;
  void setWarningSink(WarningSink sink) { warningSink_ = std::move(sink); }
  void warn(std::string text);

  // The trace of this connection; its layers above call it through trace().
  void setTrace(Trace trace) {
    trace_ = std::move(trace);
    socket_.setTrace(&trace_);
  }
  const Trace& trace() const { return trace_; }

  // Whether bytes have arrived that nobody has taken yet: those kept from the last receive, or
  // what the socket has without waiting. Throws as a receive does for a peer that has closed.
  bool bytesWaiting();
  // Before a request goes out: throws ClosedWhileIdle when an ERR, the close or a reset has
  // arrived since the last answer. Looks at the bytes kept from the last receive, then asks
  // the socket without waiting.
  void expectIdle(Clock::time_point deadline);
  // chunk holds a whole chunk with its header; it goes out in one write.
  void sendChunk(std::span<const std::uint8_t> chunk, Clock::time_point deadline);
  // The next chunk, taken from what one receive brought in (header and body together, often
  // several chunks at once); its body views the connection's buffer and stays valid until
  // the next receiveChunk, hello or connect. Throws StackError(BadTcpMessageTooLarge) for a
  // chunk larger than kReceiveBufferSize, whatever the ACK said. At the deadline throws
  // StackError(BadTimeout) and keeps what part of a chunk has come, so the stream stays in
  // step for a later receive.
  Chunk receiveChunk(Clock::time_point deadline);

  bool isOpen() const { return socket_.isOpen(); }
  bool peerHasClosed() const { return socket_.peerHasClosed(); }
  // The socket's descriptor, to watch for readability; -1 while closed.
  int nativeHandle() const { return socket_.nativeHandle(); }
  void close() noexcept;

 private:
  TcpSocket socket_;
  TransportLimits limits_;
  Trace trace_;
  WarningSink warningSink_;
  std::vector<std::string> warned_;
  // Received bytes not yet handed out are received_[begin_, end_); the buffer holds one
  // whole chunk of the largest size we accept.
  std::vector<std::uint8_t> received_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace opcua::transport

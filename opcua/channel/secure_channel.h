#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "opcua/channel/asymmetric_security.h"
#include "opcua/channel/channel_security.h"
#include "opcua/channel/chunk_codec.h"
#include "opcua/channel/refused_answer.h"
#include "opcua/channel/symmetric_security.h"
#include "opcua/messages/headers.h"
#include "opcua/transport/engine_clock.h"
#include "opcua/transport/ua_tcp_connection.h"

namespace opcua::channel {

// A secure channel over one UA TCP connection (OPC 10000-6, 6.7), with SecurityPolicy None
// or secured as configure() says. One request is in flight at a time: call() sends it and
// waits for its response. Its buffers are kept from call to call, so a call allocates
// nothing once they have grown (beyond what OpenSSL needs to secure a chunk).
class SecureChannel {
 public:
  static constexpr std::uint32_t kRequestedLifetimeMs = 3'600'000;

  // clock: when a token is due for renewal.
  explicit SecureChannel(transport::UaTcpConnection& connection, transport::EngineClock clock = {})
      : connection_(connection),
        clock_(std::move(clock)),
        assembler_(transport::UaTcpConnection::kMaxMessageSize,
                   transport::UaTcpConnection::kMaxChunkCount) {}

  // The security of the channels open() opens from now on; the default is SecurityPolicy
  // None. Throws StackError(BadConfigurationError) for a secured mode without a secured
  // policy, certificates or key, or the other way round, and StackError(BadInvalidState)
  // while a channel is open.
  void configure(ChannelSecurity security);

  // Opens a new channel on the connection, just after its HEL/ACK.
  void open(transport::Clock::time_point deadline);
  // Readies the channel for the next call, before its request header is stamped: throws
  // transport::ClosedWhileIdle when the server has ended the idle connection, and renews the
  // token once three quarters of its lifetime have passed.
  void prepareCall(transport::Clock::time_point deadline);
  // Sends an encoded service request (type id and body) and returns the encoded response
  // of the same request id, valid until the next call. Readies the channel first unless
  // prepareCall() did since the last call.
  std::span<const std::uint8_t> call(std::span<const std::uint8_t> request,
                                     transport::Clock::time_point deadline);
  // CLO, without waiting for anything; the server closes the socket. Over a connection that
  // has gone, only marks the channel closed.
  void close(transport::Clock::time_point deadline) noexcept;

  bool isOpen() const { return open_ && connection_.isOpen(); }
  // The trace of the connection the channel runs on.
  const transport::Trace& trace() const { return connection_.trace(); }
  // The security token in use; it changes with each renewal.
  std::uint32_t tokenId() const { return symmetric_.currentTokenId(); }
  // Readies a request header for the next request on this channel: the next request
  // handle, the time and the timeout hint; the authentication token is the caller's.
  void stampRequestHeader(RequestHeader& header, std::chrono::milliseconds timeoutHint);

 private:
  void openOrRenew(bool renew, transport::Clock::time_point deadline);
  std::span<const std::uint8_t> exchange(transport::MessageType messageType,
                                         std::span<const std::uint8_t> body,
                                         transport::Clock::time_point deadline);
  void send(transport::MessageType messageType, std::uint32_t requestId,
            std::span<const std::uint8_t> body, transport::Clock::time_point deadline);
  // The response to an OPN or a MSG request: a chunk of the same type is expected.
  std::span<const std::uint8_t> receive(transport::MessageType messageType, std::uint32_t requestId,
                                        transport::Clock::time_point deadline);
  // The sequence header and body of a received chunk, its security checked and removed.
  std::span<const std::uint8_t> unsecured(const transport::Chunk& raw, const ReceivedChunk& chunk);
  bool secured() const { return asymmetric_.has_value(); }
  [[noreturn]] void fail(std::uint32_t status, const std::string& detail);
  // The same for an answer our check discarded, tagged with what it failed.
  [[noreturn]] void refuse(RefusalKind kind, std::uint32_t status, const std::string& detail);

  transport::UaTcpConnection& connection_;
  transport::EngineClock clock_;
  ChannelSecurity security_;
  std::optional<AsymmetricSecurity> asymmetric_;  // set for a secured policy
  SymmetricSecurity symmetric_;
  bool open_ = false;
  bool prepared_ = false;
  std::uint32_t channelId_ = 0;
  std::chrono::milliseconds lifetime_{0};
  transport::Clock::time_point renewAt_{};
  std::uint32_t sendSequence_ = 1;
  std::uint32_t lastRequestId_ = 0;
  std::uint32_t lastRequestHandle_ = 0;
  SequenceCheck receiveSequence_;
  std::vector<std::vector<std::uint8_t>> sendChunks_;
  MessageAssembler assembler_;
};

}  // namespace opcua::channel

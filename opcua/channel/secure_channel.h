#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "opcua/channel/chunk_codec.h"
#include "opcua/messages/headers.h"
#include "opcua/transport/ua_tcp_connection.h"

namespace opcua::channel {

// A secure channel with SecurityPolicy None over one UA TCP connection (OPC 10000-6, 6.7).
// One request is in flight at a time: call() sends it and waits for its response. Its
// buffers are kept from call to call, so a call allocates nothing once they have grown.
class SecureChannel {
 public:
  static constexpr std::uint32_t kRequestedLifetimeMs = 3'600'000;

  explicit SecureChannel(transport::UaTcpConnection& connection)
      : connection_(connection),
        assembler_(transport::UaTcpConnection::kMaxMessageSize,
                   transport::UaTcpConnection::kMaxChunkCount) {}

  void open(transport::Clock::time_point deadline);
  // Sends an encoded service request (type id and body) and returns the encoded response
  // of the same request id, valid until the next call. Renews the token first once three
  // quarters of its lifetime have passed.
  std::span<const std::uint8_t> call(std::span<const std::uint8_t> request,
                                     transport::Clock::time_point deadline);
  // CLO, without waiting for anything; the server closes the socket.
  void close(transport::Clock::time_point deadline) noexcept;

  bool isOpen() const { return open_ && connection_.isOpen(); }
  // The security token in use; it changes with each renewal.
  std::uint32_t tokenId() const { return tokenId_; }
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
  [[noreturn]] void fail(std::uint32_t status, const std::string& detail);

  transport::UaTcpConnection& connection_;
  bool open_ = false;
  std::uint32_t channelId_ = 0;
  std::uint32_t tokenId_ = 0;
  std::uint32_t previousTokenId_ = 0;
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

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "opcua/transport/message_header.h"

namespace fault {

// What a reply to one request has to match: the frame fields of the request it answers.
struct RequestFrame {
  std::uint32_t channelId = 0;
  std::uint32_t tokenId = 0;
  std::uint32_t requestId = 0;
  std::uint32_t requestHandle = 0;
  std::uint32_t nextSequenceNumber = 0;  // the server's next outgoing sequence number
};

// How the server ends its answer to a Read of a node other than the namespace array.
enum class AfterReply { KeepServing, Close, Reset };

struct BadReply {
  std::vector<std::vector<std::uint8_t>> parts;  // sent as they are, one write each
  AfterReply after = AfterReply::KeepServing;
};

// A UA TCP server on 127.0.0.1 that plays a correct session opening (ACK, OpenSecureChannel,
// GetEndpoints, CreateSession, ActivateSession and the namespace array) and answers every
// other Read with the bytes the test scripts. Connections are served one after another on a
// thread of its own; every wait is bounded, and the destructor stops it.
class BadServer {
 public:
  using Script = std::function<BadReply(const RequestFrame&)>;

  explicit BadServer(Script script);
  ~BadServer();
  BadServer(const BadServer&) = delete;
  BadServer& operator=(const BadServer&) = delete;

  std::string url() const;

 private:
  void serve();
  void serveConnection(int fd);

  Script script_;
  testsupport::UniqueFd listener_;
  std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Frames a service body as a final MSG chunk answering frame.
std::vector<std::uint8_t> msgChunk(
    const RequestFrame& frame, std::span<const std::uint8_t> body,
    opcua::transport::ChunkType chunkType = opcua::transport::ChunkType::Final);

}  // namespace fault

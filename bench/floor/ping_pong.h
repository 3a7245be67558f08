#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loopback_socket.h"

namespace bench::floor {

// The floor a client can reach: a plain blocking TCP socket on loopback that sends the bytes
// of one Read request the responder saw and receives the responder's reply, no more.
class PingPong {
 public:
  // Connects to the responder and fetches the Read request to send.
  explicit PingPong(std::uint16_t port);

  void roundTrip();
  std::size_t requestSize() const { return request_.size(); }
  std::size_t replySize() const { return replySize_; }

 private:
  // Receives one whole message (eight-byte header and the size it names) into buffer_.
  std::size_t receiveMessage();

  testsupport::UniqueFd socket_;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> buffer_;
  std::size_t replySize_ = 0;
};

}  // namespace bench::floor

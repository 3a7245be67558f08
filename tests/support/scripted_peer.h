#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "socket_reader.h"

namespace testsupport {

// A UA TCP peer on 127.0.0.1 that follows a script: for each step it reads one whole
// message (eight-byte header and the size it names), keeps it, and sends the step's reply
// bytes. After the last step it closes the connection, unless told to stay silent. Every
// wait is bounded (5 s), so a test cannot hang on it.
class ScriptedPeer {
 public:
  struct Step {
    std::vector<std::uint8_t> reply;
    // Offsets at which the reply is cut: each piece goes out on its own, a pause apart, so
    // that it arrives as a segment of its own.
    std::vector<std::size_t> cuts = {};
  };

  explicit ScriptedPeer(std::vector<Step> steps, bool staySilentAtEnd = false);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // The messages received, one per step; valid after join().
  const std::vector<std::vector<std::uint8_t>>& received() const { return received_; }
  void join();

 private:
  void run();

  std::vector<Step> steps_;
  bool staySilentAtEnd_;
  UniqueFd listener_;
  std::uint16_t port_;
  SocketReader reader_{std::chrono::seconds(5)};
  std::vector<std::vector<std::uint8_t>> received_;
  std::thread thread_;
};

// Little helpers to write a reply by hand.
void appendUInt32(std::vector<std::uint8_t>& out, std::uint32_t value);
void appendString(std::vector<std::uint8_t>& out, const std::string& text);
// A message of the given four header letters ("ACKF") around body, size filled in.
std::vector<std::uint8_t> message(const char* typeAndChunk, const std::vector<std::uint8_t>& body);
std::vector<std::uint8_t> ackBody(std::uint32_t receiveBuffer, std::uint32_t sendBuffer);

}  // namespace testsupport

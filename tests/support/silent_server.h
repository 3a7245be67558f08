#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"

namespace testsupport {

// Listens on 127.0.0.1 (a free port), accepts every connection and never sends a byte: a
// server that hangs. Connections stay open until the object is destroyed.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::uint16_t port() const { return port_; }
  // opc.tcp URL with the given resource path ("/..." or empty).
  std::string url(const std::string& path = "") const;
  // Connections accepted so far.
  int acceptedCount() const { return accepted_.load(); }

 private:
  void acceptLoop();

  UniqueFd listener_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  std::uint16_t port_;
  std::atomic<int> accepted_{0};
  std::vector<UniqueFd> connections_;
  std::thread thread_;
};

}  // namespace testsupport

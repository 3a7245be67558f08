#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_socket.h"

namespace testsupport {

// A TCP relay on 127.0.0.1 in front of a server on 127.0.0.1:targetPort that keeps every byte
// a client sent through it, so that a test can look at what went over the wire. Connections
// are relayed one after the other, each in both directions until either side closes.
class CaptureProxy {
 public:
  explicit CaptureProxy(std::uint16_t targetPort);
  ~CaptureProxy();
  CaptureProxy(const CaptureProxy&) = delete;
  CaptureProxy& operator=(const CaptureProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // Everything the clients sent so far, the connections one after the other.
  std::vector<std::uint8_t> sent() const;

 private:
  void run();
  void relay(int client);

  std::uint16_t targetPort_;
  UniqueFd listener_;
  std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> sent_;
  std::thread thread_;
};

}  // namespace testsupport

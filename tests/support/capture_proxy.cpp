/*
 * Relays loopback TCP connections to a target port on a thread of its own and records what the
 * client side sends. run() accepts one client at a time and relay() serves it until a side closes,
 * while sent() copies the record under the mutex.
 */
#include "capture_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testsupport {
namespace {

// How often the relay looks whether it is to stop.
constexpr int kPollMs = 50;

}  // namespace

CaptureProxy::CaptureProxy(std::uint16_t targetPort)
    : targetPort_(targetPort), listener_(bindLoopback(0)), port_(boundPort(listener_.get())) {
  // The port is bound and listening before the thread starts, so a client can connect as soon as
  // the constructor returns.
  if (::listen(listener_.get(), 4) != 0) {
    throw std::runtime_error(std::string("listen() failed: ") + std::strerror(errno));
  }
  thread_ = std::thread([this] { run(); });
}

CaptureProxy::~CaptureProxy() {
  // The flag must come before the join; the poll timeout lets the thread notice it.
  stopping_ = true;
  thread_.join();
}

std::vector<std::uint8_t> CaptureProxy::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void CaptureProxy::run() {
  while (!stopping_) {
    pollfd waiting{listener_.get(), POLLIN, 0};
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() >= 0) relay(client.get());
  }
}

void CaptureProxy::relay(int client) {
  const UniqueFd server = connectLoopback(targetPort_);
  if (server.get() < 0) return;
  std::uint8_t buffer[65536];
  while (!stopping_) {
    pollfd both[2] = {{client, POLLIN, 0}, {server.get(), POLLIN, 0}};
    if (::poll(both, 2, kPollMs) <= 0) continue;
    for (int side = 0; side < 2; ++side) {
      // A hang-up or error counts as an event too: recv() then reports it and ends the relay.
      if (both[side].revents == 0) continue;
      const ssize_t n = ::recv(both[side].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      const auto size = static_cast<std::size_t>(n);
      if (side == 0) {
        // Recorded before it is forwarded, so once the server reacts to a request, sent() already
        // holds it.
        std::lock_guard lock(mutex_);
        sent_.insert(sent_.end(), buffer, buffer + size);
      }
      if (!sendAll(both[1 - side].fd, std::span(buffer, size))) return;
    }
  }
}

}  // namespace testsupport

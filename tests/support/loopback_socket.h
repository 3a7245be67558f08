#pragma once

#include <cstdint>
#include <span>

namespace testsupport {

// Owns a socket file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// A TCP socket bound to 127.0.0.1 on the given port (0: the kernel picks one), not listening.
UniqueFd bindLoopback(std::uint16_t port);

// The port a bound socket holds.
std::uint16_t boundPort(int fd);

// A TCP socket connected to 127.0.0.1 on the given port; an empty one when that fails.
UniqueFd connectLoopback(std::uint16_t port);

// Sends all of bytes, without SIGPIPE, going on after a signal; false when the peer is gone
// first.
bool sendAll(int fd, std::span<const std::uint8_t> bytes);

// A loopback port nobody listens on at the moment of the call. Another process may take it
// later; for a port that stays refused, hold a RefusedPort instead.
std::uint16_t freeLoopbackPort();

// Holds a loopback port bound but not listening, so a connect to it is refused
// (ECONNREFUSED) for as long as this object lives, and no other process can take the port.
class RefusedPort {
 public:
  RefusedPort();
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd socket_;
  std::uint16_t port_;
};

}  // namespace testsupport

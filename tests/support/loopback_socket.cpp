/*
 * Wraps IPv4 loopback TCP sockets in an owning descriptor, so that every early return or throw
 * closes them. Binding and port lookup throw on failure, while connecting and sending report it
 * through their result. The port helpers build on these: bind to port 0, then ask the kernel which
 * port it chose.
 */
#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace testsupport {

UniqueFd::~UniqueFd() { reset(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset() {
  // 0 is a valid descriptor; only negative values mean that none is held.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

UniqueFd bindLoopback(std::uint16_t port) {
  // SOCK_CLOEXEC keeps programs started by the test from inheriting the socket and holding its
  // port.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    throw std::runtime_error(std::string("socket() failed: ") + std::strerror(errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("bind(127.0.0.1:" + std::to_string(port) +
                             ") failed: " + std::strerror(errno));
  }
  return fd;
}

UniqueFd connectLoopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd.get() < 0 ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd();
  }
  return fd;
}

bool sendAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part: if 4 of 10 bytes went out, the next round offers the other 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::uint16_t boundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("getsockname() failed: ") + std::strerror(errno));
  }
  return ntohs(address.sin_port);
}

// The temporary socket lives until the full expression ends, so the port is read before it closes.
std::uint16_t freeLoopbackPort() { return boundPort(bindLoopback(0).get()); }

RefusedPort::RefusedPort() : socket_(bindLoopback(0)), port_(boundPort(socket_.get())) {}

}  // namespace testsupport

/*
 * Connects to the responder on loopback, asks it for a captured Read request and then replays
 * those bytes, one blocking round trip at a time. The constructor does the whole set-up and a
 * first round trip, so the reply size is known before a caller times anything. Both the request
 * and the replies arrive in one reused buffer, and failures surface as std::runtime_error.
 */
#include "ping_pong.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

#include "responder.h"

namespace bench::floor {
namespace {

constexpr std::size_t kHeaderSize = 8;

[[noreturn]] void failed(const char* what) {
  throw std::runtime_error(std::string("ping-pong: ") + what + ": " + std::strerror(errno));
}

std::uint32_t sizeField(const std::vector<std::uint8_t>& message) {
  std::uint32_t size = 0;
  // Little-endian: the bytes 60 01 00 00 give 0x160, which is 352.
  for (std::size_t i = 0; i < 4; ++i) size |= std::uint32_t{message[4 + i]} << (8 * i);
  return size;
}

void sendAll(int fd, std::span<const std::uint8_t> bytes) {
  if (!testsupport::sendAll(fd, bytes)) failed("send");
}

}  // namespace

PingPong::PingPong(std::uint16_t port)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), buffer_(2 * 65536) {
  if (socket_.get() < 0) failed("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failed("connect");
  }
  // Keeps Nagle's algorithm from holding back small messages, which would show up in the measured
  // times.
  const int on = 1;
  ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  const std::uint8_t ask[kHeaderSize] = {static_cast<std::uint8_t>(kPingPongType[0]),
                                         static_cast<std::uint8_t>(kPingPongType[1]),
                                         static_cast<std::uint8_t>(kPingPongType[2]),
                                         static_cast<std::uint8_t>(kPingPongType[3]),
                                         kHeaderSize,
                                         0,
                                         0,
                                         0};
  sendAll(socket_.get(), ask);
  const std::size_t size = receiveMessage();
  // Copied out because the next reply overwrites buffer_; without the outer header it is a
  // complete message again.
  request_.assign(buffer_.begin() + kHeaderSize, buffer_.begin() + static_cast<long>(size));
  if (request_.size() < kHeaderSize) throw std::runtime_error("ping-pong: no Read request");
  roundTrip();
}

void PingPong::roundTrip() {
  sendAll(socket_.get(), request_);
  replySize_ = receiveMessage();
}

std::size_t PingPong::receiveMessage() {
  std::size_t have = 0;
  std::size_t want = kHeaderSize;
  while (have < want) {
    const ssize_t got = ::recv(socket_.get(), buffer_.data() + have, buffer_.size() - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed("recv");
    if (got == 0) throw std::runtime_error("ping-pong: responder closed the connection");
    have += static_cast<std::size_t>(got);
    if (have >= kHeaderSize) want = sizeField(buffer_);
    // Checked before the next recv, as a size above the buffer could never be reached and one
    // below eight cannot cover its own header.
    if (want < kHeaderSize || want > buffer_.size()) {
      throw std::runtime_error("ping-pong: reply of " + std::to_string(want) + " bytes");
    }
  }
  return want;
}

}  // namespace bench::floor

/*
 * Reads whole length-prefixed messages from a socket without blocking for good. readMessage takes
 * the eight-byte header first, then the rest of the size it names, both through readExact, which
 * calls waitReadable before each recv. The limit starts anew with each of those waits, so it
 * bounds a silence and not the whole message.
 */
#include "socket_reader.h"

#include <poll.h>
#include <sys/socket.h>

namespace testsupport {
namespace {

constexpr std::chrono::milliseconds kSlice{100};

}  // namespace

SocketReader::SocketReader(std::chrono::milliseconds limit, const std::atomic<bool>* stopping)
    : limit_(limit), stopping_(stopping) {}

bool SocketReader::waitReadable(int fd) const {
  const auto until = std::chrono::steady_clock::now() + limit_;
  while (!(stopping_ && *stopping_) && std::chrono::steady_clock::now() < until) {
    pollfd entry{fd, POLLIN, 0};
    // A timeout and a failed poll both go round again, until the limit or the stop flag ends the
    // loop.
    if (::poll(&entry, 1, static_cast<int>(kSlice.count())) > 0) return true;
  }
  return false;
}

bool SocketReader::readExact(int fd, std::span<std::uint8_t> into) const {
  for (std::size_t done = 0; done < into.size();) {
    if (!waitReadable(fd)) return false;
    const ssize_t got = ::recv(fd, into.data() + done, into.size() - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> SocketReader::readMessage(int fd) const {
  std::vector<std::uint8_t> whole(8);
  if (!readExact(fd, whole)) return std::nullopt;
  // The size is a little-endian UInt32 after the four letters of type and chunk.
  std::uint32_t size = 0;
  // Bytes 1C 01 00 00 give 0x1C + (0x01 << 8) = 284, so 276 more are read after the header.
  for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(whole[4 + i]) << (8 * i);
  if (size < 8 || size > kMaxMessage) return std::nullopt;
  whole.resize(size);
  if (!readExact(fd, std::span(whole).subspan(8))) return std::nullopt;
  return whole;
}

}  // namespace testsupport

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace testsupport {

// How the peers of the tests read what a client sends them: every wait ends after a limit
// without input, and waits in short slices, so that a peer being stopped is never kept waiting.
class SocketReader {
 public:
  // A message larger than this is no message a test client sends.
  static constexpr std::uint32_t kMaxMessage = 1 << 20;

  // Gives up after limit without input, or as soon as *stopping is set (when given).
  explicit SocketReader(std::chrono::milliseconds limit,
                        const std::atomic<bool>* stopping = nullptr);

  // True once fd has input, a connection to accept or its end to report.
  bool waitReadable(int fd) const;
  // Fills into; false when the connection ends or a wait gives up first.
  bool readExact(int fd, std::span<std::uint8_t> into) const;
  // One whole UA TCP message: its eight-byte header and the rest of the size the header names
  // (8 to kMaxMessage bytes); nullopt for any other size, or when reading ends first.
  std::optional<std::vector<std::uint8_t>> readMessage(int fd) const;

 private:
  std::chrono::milliseconds limit_;
  const std::atomic<bool>* stopping_;
};

}  // namespace testsupport

#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_socket.h"

namespace testsupport {

// How the man in the middle spoils an answer chunk of the server.
enum class Tamper {
  None,
  FlipByte,    // one byte of the secured part inverted
  CutShort,    // five bytes off the end, the size in the header made to match
  Replay,      // an earlier chunk of the same connection sent in its place
  Swap,        // an intermediate chunk held back and sent after the one that follows it
  Duplicate,   // an intermediate chunk sent twice
  ForeignKey,  // the secured part signed (and encrypted) with keys of another channel
  Withhold,    // the chunk never sent: the client waits into its timeout
  HangUp,      // both connections closed in place of the chunk
};

const char* tamperName(Tamper tamper);

// The security mode of the channels through the proxy, which a MSG chunk does not show: what a
// chunk of another channel's keys has to look like.
enum class Sealing { SignAndEncrypt, Sign };

// A loopback proxy between the engine and a server on 127.0.0.1: the bytes the client sends go
// through as they are, but for the receive buffer its HEL names, made 8192 bytes so that
// larger answers come in several chunks; of the server's MSG chunks, counted over all connections,
// every nth is spoiled as told (the next one that fits, for Swap and Duplicate an intermediate
// chunk, for Replay one after an earlier chunk of its connection). One thread per connection; all
// end with the proxy.
class MitmProxy {
 public:
  explicit MitmProxy(std::uint16_t serverPort, Sealing sealing = Sealing::SignAndEncrypt);
  ~MitmProxy();
  MitmProxy(const MitmProxy&) = delete;
  MitmProxy& operator=(const MitmProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // From now on; Tamper::None lets everything through.
  void spoil(Tamper tamper, int every);
  // Chunks spoiled since the proxy started.
  int spoiled() const { return spoiled_.load(); }
  int connections() const { return connections_.load(); }

 private:
  struct Link;
  void accept();
  void pump(int client, int server);
  // Sends the server's chunk to the client, spoiled when its turn has come.
  bool forward(int client, std::vector<std::uint8_t> chunk, Link& link);

  std::uint16_t serverPort_;
  Sealing sealing_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> spoiled_{0};
  std::atomic<int> connections_{0};
  std::mutex mutex_;  // guards the fields below
  Tamper tamper_ = Tamper::None;
  int every_ = 0;
  int answerChunks_ = 0;
  bool due_ = false;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace testsupport

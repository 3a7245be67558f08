#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/transport/engine_clock.h"

namespace opcua::transport {

class Trace;

// The whole detail of a socket operation that ran out of time.
inline constexpr std::string_view kTimeoutDetail = "Zeitüberschreitung";

// Turns a host name into the addresses to try (numeric IPv4 or IPv6 texts), taking as long
// as it takes; no addresses means the name is unknown. Failures throw StackError. Empty: the
// system's resolver (getaddrinfo).
using NameResolver = std::function<std::vector<std::string>(const std::string& host)>;

// A blocking TCP stream whose every operation ends by a deadline of the engine clock it was
// given. Connecting runs Asio on the caller's thread; sending and receiving call the socket
// directly. A send waits in poll only when the socket cannot take bytes at once; a receive
// that expects bytes still on their way waits in the receive itself, bounded by SO_RCVTIMEO,
// so a round trip costs one call each way. A timed-out connect or send leaves the stream
// unusable (closed); a timed-out receive took nothing from it, and leaves it open.
// Failures throw StackError: BadTimeout, BadConnectionRejected, BadConnectionClosed or
// BadCommunicationError, with a German detail.
class TcpSocket {
 public:
  explicit TcpSocket(NameResolver resolver = {}, EngineClock clock = {});
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Resolves host (name, IPv4 or IPv6 literal) and connects with TCP_NODELAY. Resolving a
  // name counts against the same deadline.
  void connect(const std::string& host, std::uint16_t port, Clock::time_point deadline);
  void writeAll(std::span<const std::uint8_t> data, Clock::time_point deadline);
  // Receives whatever has arrived, up to into.size() (> 0) bytes and at least one; returns
  // the count.
  std::size_t receiveSome(std::span<std::uint8_t> into, Clock::time_point deadline);
  // What has arrived already, up to into.size() bytes, without waiting: 0 when nothing has.
  // The peer's close or reset throws as in receiveSome.
  std::size_t receiveWaiting(std::span<std::uint8_t> into);

  bool isOpen() const;
  // True when the peer has closed or reset the stream; never blocks.
  bool peerHasClosed() const;
  // The socket's descriptor, to watch for readability; -1 while closed.
  int nativeHandle() const;
  void close() noexcept;
  // Name resolution and connect go into trace, which the owner keeps; null: no trace.
  void setTrace(const Trace* trace) { trace_ = trace; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  NameResolver resolver_;
  // False while the last receive filled all the room it was given, so more may be queued and
  // the next receive tries at once instead of waiting in poll first.
  bool drained_ = true;
  const Trace* trace_ = nullptr;
};

}  // namespace opcua::transport

#include "opcua/transport/tcp_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio.hpp>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/transport/trace.h"

namespace opcua::transport {
namespace {

std::string germanReason(const asio::error_code& ec) {
  if (ec == asio::error::connection_refused) return "Verbindung abgelehnt";
  if (ec == asio::error::connection_reset) return "Verbindung vom Server zurückgesetzt";
  if (ec == asio::error::eof) return "Verbindung vom Server geschlossen";
  if (ec == asio::error::broken_pipe) return "Verbindung unterbrochen";
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) {
    return "Host nicht gefunden";
  }
  if (ec == asio::error::network_unreachable) return "Netzwerk nicht erreichbar";
  if (ec == asio::error::host_unreachable) return "Host nicht erreichbar";
  return ec.message();
}

std::uint32_t statusOf(const asio::error_code& ec) {
  if (ec == asio::error::connection_refused) return status::BadConnectionRejected;
  if (ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::broken_pipe || ec == asio::error::not_connected) {
    return status::BadConnectionClosed;
  }
  return status::BadCommunicationError;
}

std::vector<std::string> systemResolve(const std::string& host) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::error_code ec;
  const auto found = resolver.resolve(host, "", ec);
  if (ec) throw StackError(status::BadConnectionRejected, germanReason(ec) + " (" + host + ")");
  std::vector<std::string> addresses;
  for (const auto& entry : found) addresses.push_back(entry.endpoint().address().to_string());
  return addresses;
}

// Runs the resolver on a thread of its own, so the caller waits no longer than the deadline.
// A resolver still busy then (a DNS server that does not answer) finishes alone, and what it
// finds is dropped.
std::vector<std::string> resolveBy(NameResolver resolver, const std::string& host,
                                   const EngineClock& clock, Clock::time_point deadline) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::vector<std::string>> addresses;
    std::exception_ptr failure;
  };
  auto pending = std::make_shared<Pending>();
  std::thread([pending, resolver = std::move(resolver), host] {
    std::optional<std::vector<std::string>> addresses;
    std::exception_ptr failure;
    try {
      addresses = resolver(host);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(pending->mutex);
    pending->addresses = std::move(addresses);
    pending->failure = failure;
    pending->done.notify_all();
  }).detach();
  std::unique_lock lock(pending->mutex);
  while (!pending->done.wait_for(lock, clock.waitLeft(deadline),
                                 [&] { return pending->addresses || pending->failure; })) {
    if (clock.steadyNow() >= deadline) {
      throw StackError(status::BadTimeout, "Namensauflösung von \"" + host + "\" nicht beendet");
    }
  }
  if (pending->failure) std::rethrow_exception(pending->failure);
  return *pending->addresses;
}

std::string joined(const std::vector<std::string>& addresses) {
  std::string text;
  for (const std::string& address : addresses) text += (text.empty() ? "" : ", ") + address;
  return text.empty() ? "keine Adresse" : text;
}

std::string addressText(const asio::ip::tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" +
         std::to_string(endpoint.port());
}

// The error of a failed send or receive, as Asio would report it.
asio::error_code lastError() { return {errno, asio::error::get_system_category()}; }

}  // namespace

// What a timed-out wait does to the stream.
enum class OnTimeout : std::uint8_t { Close, KeepOpen };

struct TcpSocket::Impl {
  explicit Impl(EngineClock engineClock) : clock(std::move(engineClock)) {}

  EngineClock clock;
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  // SO_RCVTIMEO as last set on this socket; 0: never set (receives wait without end).
  std::chrono::milliseconds receiveBound{0};

  // Runs one async operation to its end or the deadline. On timeout the socket is closed,
  // which completes the operation with operation_aborted; the stream is then unusable.
  template <class Start>
  void run(Start start, Clock::time_point deadline) {
    std::optional<asio::error_code> result;
    start([&result](const asio::error_code& ec, auto&&...) { result = ec; });
    io.restart();
    while (!result && clock.steadyNow() < deadline) io.run_one_for(clock.waitLeft(deadline));
    if (!result) {
      asio::error_code ignored;
      socket.close(ignored);
      io.restart();
      io.run();
      throw StackError(status::BadTimeout, std::string(kTimeoutDetail));
    }
    if (*result) {
      asio::error_code ignored;
      socket.close(ignored);
      throw StackError(statusOf(*result), germanReason(*result));
    }
  }

  [[noreturn]] void fail(const asio::error_code& ec) {
    asio::error_code ignored;
    socket.close(ignored);
    throw StackError(statusOf(ec), germanReason(ec));
  }

  // Bounds the next blocking receive by what is left until deadline; false when less than a
  // millisecond is left. The bound is rounded down to a step, so that calls with about the same
  // time left set it once rather than each time; a receive it ends early is simply repeated.
  bool boundReceive(Clock::time_point deadline) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::floor<milliseconds>(clock.waitLeft(deadline));
    if (left.count() < 1) return false;
    if (receiveBound.count() != 0 && receiveBound <= left) return true;
    const milliseconds step(left.count() >= 1000 ? 100 : left.count() >= 20 ? 10 : 1);
    const milliseconds bound = left - left % step;
    const timeval limit{static_cast<time_t>(bound.count() / 1000),
                        static_cast<suseconds_t>(bound.count() % 1000 * 1000)};
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
      fail(lastError());
    }
    receiveBound = bound;
    return true;
  }

  // Waits until the socket is ready for events or the deadline passes.
  void waitFor(short events, Clock::time_point deadline, OnTimeout onTimeout) {
    while (true) {
      if (clock.steadyNow() >= deadline) {
        if (onTimeout == OnTimeout::Close) {
          asio::error_code ignored;
          socket.close(ignored);
        }
        throw StackError(status::BadTimeout, std::string(kTimeoutDetail));
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(clock.waitLeft(deadline));
      pollfd entry{socket.native_handle(), events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready > 0) return;  // readiness or an error: the next call tells which
      if (ready < 0 && errno != EINTR) fail(lastError());
    }
  }
};

TcpSocket::TcpSocket(NameResolver resolver, EngineClock clock)
    : impl_(std::make_unique<Impl>(std::move(clock))), resolver_(std::move(resolver)) {}
TcpSocket::~TcpSocket() = default;

void TcpSocket::connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  close();
  std::vector<asio::ip::tcp::endpoint> targets;
  asio::error_code ec;
  asio::ip::address literal = asio::ip::make_address(host, ec);
  if (!ec) {
    targets.emplace_back(literal, port);
  } else {
    const Clock::time_point resolving = trace_ ? trace_->start() : Clock::time_point{};
    const std::vector<std::string> addresses = resolveBy(
        resolver_ ? resolver_ : NameResolver(systemResolve), host, impl_->clock, deadline);
    if (trace_ && trace_->on())
      trace_->step("Namensauflösung", host + ": " + joined(addresses), resolving);
    for (const std::string& text : addresses) {
      const asio::ip::address address = asio::ip::make_address(text, ec);
      if (!ec) targets.emplace_back(address, port);
    }
    if (targets.empty()) {
      throw StackError(status::BadConnectionRejected, "Host nicht gefunden (" + host + ")");
    }
  }
  const Clock::time_point connecting = trace_ ? trace_->start() : Clock::time_point{};
  impl_->run(
      [&](auto handler) {
        asio::async_connect(impl_->socket, targets,
                            [handler](const asio::error_code& e, const auto&) { handler(e); });
      },
      deadline);
  impl_->socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (trace_ && trace_->on()) {
    const auto remote = impl_->socket.remote_endpoint(ec);
    trace_->step("TCP connect", ec ? host : addressText(remote), connecting);
  }
  // Asio left the socket non-blocking for its connect; receives that wait need it blocking.
  // Sends and receives that must not wait say so per call (MSG_DONTWAIT).
  impl_->socket.native_non_blocking(false, ec);
  if (ec) impl_->fail(ec);
}

[[gnu::hot]] void TcpSocket::writeAll(std::span<const std::uint8_t> data,
                                      Clock::time_point deadline) {
  if (!isOpen()) throw StackError(status::BadNotConnected, "nicht verbunden");
  const int fd = impl_->socket.native_handle();
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      data = data.subspan(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      impl_->waitFor(POLLOUT, deadline, OnTimeout::Close);
    } else if (errno != EINTR) {
      impl_->fail(lastError());
    }
  }
}

[[gnu::hot]] std::size_t TcpSocket::receiveSome(std::span<std::uint8_t> into,
                                                Clock::time_point deadline) {
  if (!isOpen()) throw StackError(status::BadNotConnected, "nicht verbunden");
  const int fd = impl_->socket.native_handle();
  while (true) {
    int flags = MSG_DONTWAIT;
    // After a receive that emptied the queue, the next bytes are usually still on their way:
    // wait for them in the receive rather than asking in vain.
    if (drained_) {
      if (impl_->boundReceive(deadline)) {
        flags = 0;
      } else {
        impl_->waitFor(POLLIN, deadline, OnTimeout::KeepOpen);
      }
    }
    const ssize_t got = ::recv(fd, into.data(), into.size(), flags);
    if (got > 0) {
      drained_ = static_cast<std::size_t>(got) < into.size();
      return static_cast<std::size_t>(got);
    }
    if (got == 0) impl_->fail(asio::error::eof);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      drained_ = true;  // nothing yet, or the bound ran out before the deadline: wait again
    } else if (errno != EINTR) {
      impl_->fail(lastError());
    }
  }
}

[[gnu::hot]] std::size_t TcpSocket::receiveWaiting(std::span<std::uint8_t> into) {
  if (!isOpen()) throw StackError(status::BadNotConnected, "nicht verbunden");
  while (true) {
    const ssize_t got =
        ::recv(impl_->socket.native_handle(), into.data(), into.size(), MSG_DONTWAIT);
    if (got > 0) {
      drained_ = static_cast<std::size_t>(got) < into.size();
      return static_cast<std::size_t>(got);
    }
    if (got == 0) impl_->fail(asio::error::eof);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      drained_ = true;
      return 0;
    }
    if (errno != EINTR) impl_->fail(lastError());
  }
}

[[gnu::hot]] bool TcpSocket::isOpen() const { return impl_->socket.is_open(); }

int TcpSocket::nativeHandle() const { return isOpen() ? impl_->socket.native_handle() : -1; }

bool TcpSocket::peerHasClosed() const {
  if (!isOpen()) return true;
  pollfd entry{impl_->socket.native_handle(), POLLIN, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  if ((entry.revents & (POLLERR | POLLHUP)) != 0) return true;
  std::uint8_t probe = 0;
  return ::recv(entry.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void TcpSocket::close() noexcept {
  asio::error_code ignored;
  impl_->socket.close(ignored);
  impl_->receiveBound = std::chrono::milliseconds(0);
  drained_ = true;
}

}  // namespace opcua::transport

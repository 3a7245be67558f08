#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "opcua/transport/tcp_socket.h"

namespace opcua::transport {

// One line of a connection's trace: the connection (numbered from 1 in the process), the step,
// what came of it, and how long the step took (none for a note such as a warning).
struct TraceEntry {
  std::uint32_t connection = 0;
  std::string_view step;
  std::string_view text;
  std::optional<Clock::duration> took;
};

// Receives the trace of every connection, on the thread of the engine's caller. The stack
// writes no files: whoever sets a sink decides where the lines go.
using TraceSink = std::function<void(const TraceEntry&)>;

// The hook the layers of one connection call. Without a sink it is off, and a layer asks on()
// before it reads a clock or builds a text, so an untraced connection pays one test per step.
// Texts never carry a password, a key, a nonce or a signature.
class Trace {
 public:
  Trace() = default;
  Trace(TraceSink sink, std::uint32_t connection)
      : sink_(sink ? std::make_shared<const TraceSink>(std::move(sink)) : nullptr),
        connection_(connection) {}

  bool on() const { return sink_ != nullptr; }
  std::uint32_t connection() const { return connection_; }
  // When a step starts: now while on, else nothing is read.
  Clock::time_point start() const { return on() ? Clock::now() : Clock::time_point{}; }

  // A step that began at start and has just ended.
  void step(std::string_view name, std::string_view text, Clock::time_point start) const {
    if (sink_) (*sink_)({connection_, name, text, Clock::now() - start});
  }
  // Something seen, without a duration.
  void note(std::string_view name, std::string_view text) const {
    if (sink_) (*sink_)({connection_, name, text, std::nullopt});
  }

 private:
  std::shared_ptr<const TraceSink> sink_;
  std::uint32_t connection_ = 0;
};

}  // namespace opcua::transport

/*
 * Writes 1, 2, 3 and so on to one node from a background thread that starts with construction and
 * runs until destruction or the first exception.
 */
#include "node_writer.h"

#include <cstdint>
#include <cstdio>
#include <exception>

#include "opcua/client/client.h"

namespace bench::subscription {

NodeWriter::NodeWriter(std::string url, std::string node, std::chrono::milliseconds pause)
    : thread_([this, url = std::move(url), node = std::move(node), pause] {
        try {
          opcua::client::Client engine;
          for (std::int32_t value = 1; !stop_.load(); ++value) {
            engine.write(url, node, opcua::Variant::scalar(value),
                         opcua::client::Idempotence::Idempotent);
            std::this_thread::sleep_for(pause);
          }
        } catch (const std::exception& e) {
          // The measurement then waits in vain for data changes and fails by its deadline.
          std::fprintf(stderr, "node writer stopped: %s\n", e.what());
        }
      }) {}

// The thread checks the flag once per round, so the join can last for a write and a full pause.
NodeWriter::~NodeWriter() {
  stop_.store(true);
  thread_.join();
}

}  // namespace bench::subscription

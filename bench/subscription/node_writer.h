#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// Changes a node for a subscription to report: writes a rising Int32 every pause, on a thread
// and engine connection of its own (so that its allocations and calls count on neither the
// measuring thread nor the measured client), until destroyed.
namespace bench::subscription {

class NodeWriter {
 public:
  NodeWriter(std::string url, std::string node, std::chrono::milliseconds pause);
  ~NodeWriter();
  NodeWriter(const NodeWriter&) = delete;
  NodeWriter& operator=(const NodeWriter&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench::subscription

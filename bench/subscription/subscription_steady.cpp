// The subscription in steady state, against the node-opcua test server on 127.0.0.1: heap
// allocations per scalar notification in TakeSubscriptionEvents (the counting operator new of
// tests/support, which counts the calling thread only), while a writer on a thread and
// connection of its own changes the node every WRITE_PAUSE; then the CPU time of the process
// with the subscription on and nothing written, over IDLE_SECONDS, and how often it woke up:
// by bytes on the socket, and at SubscriptionDueAt() without them.
//   subscription_steady [NOTIFICATIONS [IDLE_SECONDS]]
// Exit code 3 when a target is missed, 1 on a failure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "allocation_probe.h"
#include "figures.h"
#include "node_writer.h"
#include "opcua/com.h"
#include "opcua/com/utf16.h"
#include "subscription_pump.h"
#include "test_server.h"

namespace {

using bench::subscription::Clock;
using opcua::client::SubscriptionEvent;

constexpr const char* kNode = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
// The fastest node-opcua grants, so that the allocation count sees a notification per cycle.
constexpr std::chrono::milliseconds kBusyInterval(50);
// The program's default interval.
constexpr std::chrono::milliseconds kIdleInterval(100);
constexpr std::chrono::milliseconds kWritePause(10);
// Notifications before the count starts: the kept storage has grown to its size by then.
constexpr long kWarmUp = 20;
constexpr auto kNotificationDeadline = std::chrono::seconds(10);
constexpr double kIdleCpuPercentLimit = 1.0;

// Data changes taken, and the allocations their takes made on this thread.
struct Count {
  long changes = 0;
  std::uint64_t allocations = 0;
};

// Takes until `changes` more data changes have come, counting the allocations of each take.
void takeChanges(opcua::com::TEasyUAClient& client, bench::subscription::SubscriptionPump& pump,
                 long changes, Count& count) {
  const long until = count.changes + changes;
  while (count.changes < until) {
    const Clock::time_point deadline = Clock::now() + kNotificationDeadline;
    const std::uint64_t before = testsupport::allocationCount();
    const auto events = client.TakeSubscriptionEvents();
    count.allocations += testsupport::allocationCount() - before;
    for (const SubscriptionEvent& event : events) {
      if (event.kind == SubscriptionEvent::Kind::Failed) {
        throw std::runtime_error("subscription failed: " + event.text);
      }
      if (event.kind == SubscriptionEvent::Kind::DataChange) ++count.changes;
    }
    if (count.changes < until) pump.wait(deadline);
    if (Clock::now() >= deadline) throw std::runtime_error("no data change within 10 s");
  }
}

bool allocationsPerNotification(const std::string& url, long notifications) {
  const std::u16string wideUrl = opcua::com::toUtf16(url);
  const std::u16string node = opcua::com::toUtf16(kNode);
  opcua::com::TEasyUAClient client;
  client.Subscribe(wideUrl, node, kBusyInterval);
  bench::subscription::SubscriptionPump pump(client);
  const bench::subscription::NodeWriter writer(url, kNode, kWritePause);
  Count warmUp;
  takeChanges(client, pump, kWarmUp, warmUp);
  Count steady;
  takeChanges(client, pump, notifications, steady);
  client.Unsubscribe();
  bench::printFigure("subscription_steady_notifications", static_cast<double>(steady.changes),
                     "notifications");
  return bench::printAtMost(
      "allocations_per_notification_take_events",
      static_cast<double>(steady.allocations) / static_cast<double>(steady.changes), 0, "allocs");
}

bool idleCost(const std::string& url, std::chrono::seconds idle) {
  opcua::com::TEasyUAClient client;
  client.Subscribe(opcua::com::toUtf16(url), opcua::com::toUtf16(kNode), kIdleInterval);
  bench::subscription::SubscriptionPump pump(client);
  long changes = 0;
  long keepAlives = 0;
  const auto note = [&](const SubscriptionEvent& event) {
    changes += event.kind == SubscriptionEvent::Kind::DataChange;
    keepAlives += event.kind == SubscriptionEvent::Kind::KeepAlive;
  };
  // The first notification comes at once; idling starts after it.
  pump.runUntil(Clock::now() + kNotificationDeadline, note, [&changes] { return changes > 0; });
  if (changes == 0) throw std::runtime_error("no first notification");
  const bench::subscription::Wakeups before = pump.wakeups();
  keepAlives = 0;
  const double cpuBefore = bench::cpuMicros();
  const Clock::time_point start = Clock::now();
  pump.runUntil(start + idle, note);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpuPercent = (bench::cpuMicros() - cpuBefore) / (seconds * 1e6) * 100;
  const auto granted = client.SubscriptionGranted();
  client.Unsubscribe();

  bench::printFigure("subscription_idle_seconds", seconds, "s");
  if (granted) {
    bench::printFigure("subscription_idle_granted_publishing_interval_ms",
                       granted->revisedPublishingIntervalMs, "ms");
    bench::printFigure("subscription_idle_granted_keep_alive_count",
                       granted->revisedMaxKeepAliveCount, "counts");
  }
  bench::printFigure("subscription_idle_keep_alives", static_cast<double>(keepAlives), "answers");
  bench::printFigure("subscription_idle_socket_wakeups_per_s",
                     static_cast<double>(pump.wakeups().bySocket - before.bySocket) / seconds,
                     "wakeups");
  const bool quiet = bench::printAtMost(
      "subscription_idle_due_wakeups", static_cast<double>(pump.wakeups().byDueAt - before.byDueAt),
      0, "wakeups");
  return bench::printAtMost("subscription_idle_cpu_percent_of_core", cpuPercent,
                            kIdleCpuPercentLimit, "%") &&
         quiet;
}

}  // namespace

int main(int argc, char** argv) {
  const long notifications = argc > 1 ? std::clamp(std::atol(argv[1]), 1L, 1'000'000L) : 200;
  const std::chrono::seconds idle(argc > 2 ? std::clamp(std::atol(argv[2]), 1L, 3600L) : 30);
  try {
    testsupport::TestServerOptions options;
    options.localItemsOnly = true;
    testsupport::TestServer server(options);
    server.start();
    bool holds = allocationsPerNotification(server.url(), notifications);
    holds &= idleCost(server.url(), idle);
    server.stop();
    return holds ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "subscription_steady failed: %s\n", e.what());
    return 1;
  }
}

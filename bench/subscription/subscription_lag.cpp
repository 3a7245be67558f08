// Write-to-notification lag through the calls the program makes, for comparison with
// node-opcua's client (node/subscription_lag.js) against the same server.
//   subscription_lag URL NODE N INTERVAL_MS [SAMPLES_FILE]
// Subscribes to the Value of NODE (an Int32) with publishing and sampling interval INTERVAL_MS
// through TEasyUAClient::Subscribe, waits for the first notification, then N times: waits a
// pause from the shared pause sequence (taking what arrives meanwhile), writes the value one
// above the last notified with WriteValue, and times from WriteValue's return to the arrivedAt
// of the first DataChange carrying that value or a later one, both on the steady clock. Prints
// median, 90th percentile and maximum in microseconds, the CPU time per change and what the
// server granted; with SAMPLES_FILE also writes each lag there, in µs, one per line in the
// order of the writes. Exit code 1 on a failure, 2 on bad arguments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "figures.h"
#include "loopback_url.h"
#include "opcua/com.h"
#include "opcua/com/utf16.h"
#include "pause_sequence.h"
#include "subscription_pump.h"

namespace {

using bench::subscription::Clock;
using opcua::client::SubscriptionEvent;

constexpr long kMaxChanges = 1'000'000;
// A notification later than this after its write counts as lost: the run fails.
constexpr auto kNotificationDeadline = std::chrono::seconds(10);

int usage(const char* message) {
  std::fprintf(stderr, "%s\nusage: subscription_lag URL NODE N INTERVAL_MS [SAMPLES_FILE]\n",
               message);
  return 2;
}

long numberIn(const char* text, long low, long high) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= low && value <= high ? value : low - 1;
}

// The latest notified value and when the answer carrying it arrived.
struct Latest {
  bool seen = false;
  std::int32_t value = 0;
  Clock::time_point arrivedAt{};

  void note(const SubscriptionEvent& event) {
    std::int32_t carried = 0;
    if (!bench::subscription::goodInt32(event, carried)) return;
    seen = true;
    value = carried;
    arrivedAt = event.arrivedAt;
  }
};

double microsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return usage("wrong number of arguments");
  const std::string target = argv[1];
  if (!bench::isLoopbackUrl(target)) return usage("URL must name 127.0.0.1, [::1] or localhost");
  const long count = numberIn(argv[3], 1, kMaxChanges);
  if (count < 1) return usage("N must be an integer from 1 to 1000000");
  const long intervalMs = numberIn(argv[4], 10, 10'000);
  if (intervalMs < 10) return usage("INTERVAL_MS must be an integer from 10 to 10000");
  const std::chrono::milliseconds interval(intervalMs);
  const std::u16string url = opcua::com::toUtf16(target);
  const std::u16string node = opcua::com::toUtf16(argv[2]);

  try {
    opcua::com::TEasyUAClient client;
    bench::subscription::SubscriptionPump pump(client);
    Latest latest;
    const auto note = [&latest](const SubscriptionEvent& event) { latest.note(event); };
    client.Subscribe(url, node, interval);
    pump.runUntil(Clock::now() + kNotificationDeadline, note, [&latest] { return latest.seen; });
    if (!latest.seen) throw std::runtime_error("no first notification");

    bench::subscription::PauseSequence pauses(interval);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    const double cpuBefore = bench::cpuMicros();
    for (long i = 0; i < count; ++i) {
      pump.runUntil(Clock::now() + pauses.next(), note);
      const std::int32_t value = latest.value + 1;
      client.WriteValue(url, node, opcua::com::Variant::fromI4(value));
      const Clock::time_point acknowledged = Clock::now();
      const auto carried = [&latest, value] { return latest.value >= value; };
      pump.runUntil(acknowledged + kNotificationDeadline, note, carried);
      if (!carried()) {
        throw std::runtime_error("no notification of " + std::to_string(value) + " within " +
                                 std::to_string(kNotificationDeadline.count()) + " s");
      }
      micros.push_back(microsBetween(acknowledged, latest.arrivedAt));
    }
    const double cpuPerChange = (bench::cpuMicros() - cpuBefore) / static_cast<double>(count);
    const auto granted = client.SubscriptionGranted();
    if (!granted) throw std::runtime_error("no subscription stands after the run");
    client.Unsubscribe();

    if (argc == 6) {
      std::ofstream samples(argv[5]);
      for (double sample : micros) samples << sample << '\n';
      if (!samples) throw std::runtime_error(std::string("cannot write ") + argv[5]);
    }
    const bench::Summary s = bench::summarize(micros);
    bench::printFigure("median_us", s.median, "us");
    bench::printFigure("p90_us", s.p90, "us");
    bench::printFigure("max_us", s.max, "us");
    bench::printFigure("cpu_us_per_change", cpuPerChange, "us");
    bench::printFigure("granted_publishing_interval_ms", granted->revisedPublishingIntervalMs,
                       "ms");
    bench::printFigure("granted_sampling_interval_ms", granted->revisedSamplingIntervalMs, "ms");
    bench::printFigure("granted_queue_size", granted->revisedQueueSize, "values");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "subscription_lag failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

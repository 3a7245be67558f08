// A read at the floor: the client's own cost per round trip. A responder of its own (a child
// process) answers every Read with a reply encoded once, so the server costs next to nothing;
// beside the reads, in the same run, a plain TCP ping-pong moves the same bytes. The benchmark
// places both sides itself: each measurement runs with the responder on the client's core and
// on another core, reads and ping-pongs in turn in the same placement, round by round. Prints
// per placement read and ping-pong p50 and p99, their ratio and CPU per read; then system
// calls per read in steady state (strace -f -c over two runs that differ by N reads) and heap
// allocations per read through the object model (Read, ReadValue, WriteValue), the engine, and
// the secure channel with its transport alone.
//   read_floor [ROUNDS [N]]   the measurement, ROUNDS times N reads and N ping-pongs in turn
//   read_floor serve [CPU]    the responder (the measurement starts it), bound to CPU if given
//   read_floor count URL N    one read to connect and N more, for the system call count
// On a machine with one core only the same-core placement runs, and the output says so.
// TERVALO_BENCH_TRACE_DIR=DIR traces the object model's connections into DIR as Protokoll=1 does.
// Exit code 3 when a target is missed, 1 on a failure, 2 on bad arguments.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "child_process.h"
#include "figures.h"
#include "opcua/channel/secure_channel.h"
#include "opcua/client/client.h"
#include "opcua/com.h"
#include "opcua/com/utf16.h"
#include "opcua/messages/attribute_messages.h"
#include "opcua/transport/endpoint_url.h"
#include "ping_pong.h"
#include "placement.h"
#include "responder.h"
#include "syscall_count.h"
#include "trace_when_asked.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace bench::floor;

constexpr auto kCallTimeout = std::chrono::seconds(5);
constexpr double kPingPongRatioLimit = 1.25;
constexpr double kP99Limit = 3.0;
constexpr double kSyscallLimit = 3.0;

std::string urlOf(std::uint16_t port) {
  return "opc.tcp://127.0.0.1:" + std::to_string(port) + "/floor";
}

double microsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Heap allocations per call of f over n calls.
double allocationsPerCall(long n, const std::function<void()>& f) {
  const std::uint64_t before = testsupport::allocationCount();
  for (long i = 0; i < n; ++i) f();
  return static_cast<double>(testsupport::allocationCount() - before) / static_cast<double>(n);
}

void readThroughObjectModel(opcua::com::TEasyUAClient& client, const std::u16string& url,
                            const std::u16string& node) {
  const auto data = client.Read(url, node);
  if (data->statusCode.isBad()) {
    throw std::runtime_error("Read returned " + opcua::com::toUtf8(data->statusCode.toString()));
  }
}

int count(const std::string& url, long n) {
  const std::u16string wideUrl = opcua::com::toUtf16(url);
  const std::u16string node = opcua::com::toUtf16(std::string(kNodeText));
  opcua::com::TEasyUAClient client;
  for (long i = 0; i <= n; ++i) readThroughObjectModel(client, wideUrl, node);
  return 0;
}

// Secure channel and transport alone: one encoded ReadRequest sent again and again.
double channelAllocationsPerCall(const std::string& url, long n) {
  namespace transport = opcua::transport;
  transport::UaTcpConnection tcp;
  tcp.connect(transport::parseEndpointUrl(url), Clock::now() + kCallTimeout);
  tcp.hello(url, Clock::now() + kCallTimeout);
  opcua::channel::SecureChannel channel(tcp);
  channel.open(Clock::now() + kCallTimeout);
  opcua::ReadRequest request;
  channel.stampRequestHeader(request.requestHeader, kCallTimeout);
  request.nodesToRead.push_back(
      {opcua::NodeId(1, std::string("Local Items.QMR_Test1.QMR_Testwert1_I4")),
       opcua::attribute::Value,
       {},
       {}});
  opcua::Writer w;
  opcua::encodeMessage(w, request);
  const auto call = [&] { channel.call(w.data(), Clock::now() + kCallTimeout); };
  call();
  const double perCall = allocationsPerCall(n, call);
  channel.close(Clock::now() + kCallTimeout);
  return perCall;
}

// A responder bound to one CPU, with our client and the ping-pong connected to it, and the
// samples taken against it.
class Placement {
 public:
  Placement(const char* name, int responderCpu, const fs::path& exe, const fs::path& scratch)
      : name_(name),
        responder_({exe.string(), "serve", std::to_string(responderCpu)},
                   scratch.string() + "." + name + ".responder"),
        port_(portOf(responder_)),
        url_(urlOf(port_)),
        wideUrl_(opcua::com::toUtf16(url_)),
        node_(opcua::com::toUtf16(std::string(kNodeText))) {
    readThroughObjectModel(client_, wideUrl_, node_);
    pingPong_.emplace(port_);
  }

  const std::string& url() const { return url_; }
  opcua::com::TEasyUAClient& client() { return client_; }
  const std::u16string& wideUrl() const { return wideUrl_; }
  const std::u16string& node() const { return node_; }
  const PingPong& pingPong() const { return *pingPong_; }

  // n reads, then n ping-pongs, each timed.
  void round(long n) {
    double cpuBefore = bench::cpuMicros();
    for (long i = 0; i < n; ++i) {
      const auto start = Clock::now();
      readThroughObjectModel(client_, wideUrl_, node_);
      reads_.push_back(microsSince(start));
    }
    readCpu_ += bench::cpuMicros() - cpuBefore;
    cpuBefore = bench::cpuMicros();
    for (long i = 0; i < n; ++i) {
      const auto start = Clock::now();
      pingPong_->roundTrip();
      pings_.push_back(microsSince(start));
    }
    pingCpu_ += bench::cpuMicros() - cpuBefore;
  }

  // Prints this placement's figures, each name ending in the placement's; true when its
  // targets hold.
  bool print() {
    const std::string suffix = std::string("_") + name_;
    const double total = static_cast<double>(reads_.size());
    const bench::Summary read = bench::summarize(reads_);
    const bench::Summary ping = bench::summarize(pings_);
    bench::printFigure("read_p50_us" + suffix, read.median, "us");
    bench::printFigure("read_p99_us" + suffix, read.p99, "us");
    bench::printFigure("pingpong_p50_us" + suffix, ping.median, "us");
    bench::printFigure("pingpong_p99_us" + suffix, ping.p99, "us");
    bool holds = bench::printRatio("read_to_pingpong_p50" + suffix, read.median, ping.median,
                                   kPingPongRatioLimit);
    holds &= bench::printRatio("read_p99_to_p50" + suffix, read.p99, read.median, kP99Limit);
    bench::printFigure("cpu_us_per_read" + suffix, readCpu_ / total, "us");
    bench::printFigure("pingpong_cpu_us_per_round_trip" + suffix, pingCpu_ / total, "us");
    return holds;
  }

 private:
  static std::uint16_t portOf(testsupport::ChildProcess& responder) {
    const auto line = responder.waitForLine("port: ", Clock::now() + std::chrono::seconds(10));
    if (!line) throw std::runtime_error("the responder gave no port");
    return static_cast<std::uint16_t>(std::stoul(line->substr(6)));
  }

  const char* name_;
  testsupport::ChildProcess responder_;
  std::uint16_t port_;
  std::string url_;
  std::u16string wideUrl_;
  std::u16string node_;
  opcua::com::TEasyUAClient client_;
  std::optional<PingPong> pingPong_;
  std::vector<double> reads_;
  std::vector<double> pings_;
  double readCpu_ = 0;
  double pingCpu_ = 0;
};

int measure(int rounds, long n) {
  const fs::path exe = fs::canonical("/proc/self/exe");
  const fs::path scratch =
      fs::temp_directory_path() / ("tervalo-read-floor-" + std::to_string(getpid()));
  const std::vector<int> cpus = allowedCpus();
  // Our side stays on the first CPU; the responder joins it there, or takes the next one.
  pinThisThread(cpus.front());
  std::vector<std::unique_ptr<Placement>> placements;
  placements.push_back(std::make_unique<Placement>("same_core", cpus.front(), exe, scratch));
  if (cpus.size() > 1) {
    placements.push_back(std::make_unique<Placement>("two_cores", cpus[1], exe, scratch));
  }
  for (int round = 0; round < rounds; ++round) {
    for (auto& placement : placements) placement->round(n);
  }

  Placement& first = *placements.front();
  const std::string& url = first.url();
  const auto readOnce = [&] {
    readThroughObjectModel(first.client(), first.wideUrl(), first.node());
  };
  const double objectModelAllocations = allocationsPerCall(n, readOnce);
  const double readValueAllocations =
      allocationsPerCall(n, [&] { first.client().ReadValue(first.wideUrl(), first.node()); });
  const opcua::com::Variant written(42);
  first.client().WriteValue(first.wideUrl(), first.node(), written);
  const double writeValueAllocations = allocationsPerCall(
      n, [&] { first.client().WriteValue(first.wideUrl(), first.node(), written); });
  opcua::client::Client engine;
  engine.read(url, kNodeText);
  const double engineAllocations = allocationsPerCall(n, [&] { engine.read(url, kNodeText); });
  const opcua::Variant engineValue = opcua::Variant::scalar(std::int32_t{42});
  const auto engineWrite = [&] {
    engine.write(url, kNodeText, engineValue, opcua::client::Idempotence::Idempotent);
  };
  engineWrite();
  const double engineWriteAllocations = allocationsPerCall(n, engineWrite);
  const double channelAllocations = channelAllocationsPerCall(url, n);

  const auto fewer = countSyscalls({exe.string(), "count", url, std::to_string(n)}, scratch);
  const auto more = countSyscalls({exe.string(), "count", url, std::to_string(2 * n)}, scratch);
  const auto syscalls = perUnit(more, fewer, static_cast<double>(n));

  bench::printFigure("read_floor_rounds", rounds, "rounds");
  bench::printFigure("read_floor_reads_per_round", static_cast<double>(n), "reads");
  bench::printFigure("read_floor_cpus", static_cast<double>(cpus.size()), "cpus");
  if (cpus.size() == 1) {
    std::printf("read_floor_placements: same core only, this machine has one core\n");
  }
  bench::printFigure("read_request_bytes", static_cast<double>(first.pingPong().requestSize()),
                     "B");
  bench::printFigure("read_reply_bytes", static_cast<double>(first.pingPong().replySize()), "B");
  bool holds = true;
  for (auto& placement : placements) holds &= placement->print();
  for (const auto& [name, calls] : syscalls) {
    if (name != "total" && calls > 0.005)
      bench::printFigure("syscalls_per_read_" + name, calls, "calls");
  }
  holds &= bench::printAtMost("syscalls_per_read", syscalls.at("total"), kSyscallLimit, "calls");
  holds &=
      bench::printAtMost("allocations_per_read_object_model", objectModelAllocations, 0, "allocs");
  holds &= bench::printAtMost("allocations_per_read_value_object_model", readValueAllocations, 0,
                              "allocs");
  holds &= bench::printAtMost("allocations_per_write_value_object_model", writeValueAllocations, 0,
                              "allocs");
  holds &= bench::printAtMost("allocations_per_read_engine", engineAllocations, 0, "allocs");
  holds &= bench::printAtMost("allocations_per_write_engine", engineWriteAllocations, 0, "allocs");
  holds &= bench::printAtMost("allocations_per_call_channel_and_transport", channelAllocations, 0,
                              "allocs");
  return holds ? 0 : 3;
}

int usage(const char* message) {
  std::fprintf(stderr,
               "%s\nusage: read_floor [ROUNDS [N]] | read_floor serve [CPU] | read_floor count URL "
               "N\n",
               message);
  return 2;
}

long parseCount(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= 1 && value <= 1'000'000 ? value : 0;
}

}  // namespace

int main(int argc, char** argv) {
  traceWhenAsked();
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve") {
      if (argc > 3) return usage("serve takes at most a CPU");
      if (argc == 3) {
        const long cpu = parseCount(argv[2]);
        if (cpu == 0 && std::string_view(argv[2]) != "0") return usage("CPU must be a number");
        pinThisThread(static_cast<int>(cpu));
      }
      return serve();
    }
    if (mode == "count") {
      if (argc != 4) return usage("count takes URL and N");
      const long n = parseCount(argv[3]);
      if (n == 0) return usage("N must be an integer from 1 to 1000000");
      if (!std::string_view(argv[2]).starts_with("opc.tcp://127.0.0.1:")) {
        return usage("URL must name 127.0.0.1");
      }
      return count(argv[2], n);
    }
    if (argc > 3) return usage("too many arguments");
    const long rounds = argc > 1 ? parseCount(argv[1]) : 5;
    const long n = argc > 2 ? parseCount(argv[2]) : 2000;
    if (rounds == 0 || rounds > 100 || n == 0) return usage("ROUNDS 1..100, N 1..1000000");
    return measure(static_cast<int>(rounds), n);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_floor failed: %s\n", e.what());
    return 1;
  }
}

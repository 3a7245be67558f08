// A read at the floor: the client's own cost per round trip. A responder of its own (a child
// process) answers every Read with a reply encoded once, so the server costs next to nothing;
// beside the reads, in the same run, a plain TCP ping-pong moves the same bytes. Prints read
// and ping-pong p50 and p99 and their ratio, CPU per read, system calls per read in steady
// state (strace -f -c over two runs that differ by N reads) and heap allocations per read
// through the object model, the engine, and the secure channel with its transport alone.
//   read_floor [ROUNDS [N]]   the measurement, ROUNDS times N reads and N ping-pongs in turn
//   read_floor serve          the responder (the measurement starts it)
//   read_floor count URL N    one read to connect and N more, for the system call count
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

int measure(int rounds, long n) {
  const fs::path exe = fs::canonical("/proc/self/exe");
  const fs::path scratch =
      fs::temp_directory_path() / ("tervalo-read-floor-" + std::to_string(getpid()));
  testsupport::ChildProcess responder({exe.string(), "serve"}, scratch.string() + ".responder");
  const auto portLine = responder.waitForLine("port: ", Clock::now() + std::chrono::seconds(10));
  if (!portLine) throw std::runtime_error("the responder gave no port");
  const auto port = static_cast<std::uint16_t>(std::stoul(portLine->substr(6)));
  const std::string url = urlOf(port);
  const std::u16string wideUrl = opcua::com::toUtf16(url);
  const std::u16string node = opcua::com::toUtf16(std::string(kNodeText));

  opcua::com::TEasyUAClient client;
  readThroughObjectModel(client, wideUrl, node);
  PingPong pingPong(port);

  std::vector<double> reads;
  std::vector<double> pings;
  reads.reserve(static_cast<std::size_t>(rounds * n));
  pings.reserve(static_cast<std::size_t>(rounds * n));
  double readCpu = 0;
  double pingCpu = 0;
  for (int round = 0; round < rounds; ++round) {
    double cpuBefore = bench::cpuMicros();
    for (long i = 0; i < n; ++i) {
      const auto start = Clock::now();
      readThroughObjectModel(client, wideUrl, node);
      reads.push_back(microsSince(start));
    }
    readCpu += bench::cpuMicros() - cpuBefore;
    cpuBefore = bench::cpuMicros();
    for (long i = 0; i < n; ++i) {
      const auto start = Clock::now();
      pingPong.roundTrip();
      pings.push_back(microsSince(start));
    }
    pingCpu += bench::cpuMicros() - cpuBefore;
  }
  const double total = static_cast<double>(rounds) * static_cast<double>(n);

  const double objectModelAllocations =
      allocationsPerCall(n, [&] { readThroughObjectModel(client, wideUrl, node); });
  opcua::client::Client engine;
  engine.read(url, kNodeText);
  const double engineAllocations = allocationsPerCall(n, [&] { engine.read(url, kNodeText); });
  const double channelAllocations = channelAllocationsPerCall(url, n);

  const auto fewer = countSyscalls({exe.string(), "count", url, std::to_string(n)}, scratch);
  const auto more = countSyscalls({exe.string(), "count", url, std::to_string(2 * n)}, scratch);
  const auto syscalls = perUnit(more, fewer, static_cast<double>(n));

  const bench::Summary read = bench::summarize(reads);
  const bench::Summary ping = bench::summarize(pings);
  bench::printFigure("read_floor_rounds", rounds, "rounds");
  bench::printFigure("read_floor_reads_per_round", static_cast<double>(n), "reads");
  bench::printFigure("read_request_bytes", static_cast<double>(pingPong.requestSize()), "B");
  bench::printFigure("read_reply_bytes", static_cast<double>(pingPong.replySize()), "B");
  bench::printFigure("read_p50_us", read.median, "us");
  bench::printFigure("read_p99_us", read.p99, "us");
  bench::printFigure("pingpong_p50_us", ping.median, "us");
  bench::printFigure("pingpong_p99_us", ping.p99, "us");
  bool holds =
      bench::printRatio("read_to_pingpong_p50", read.median, ping.median, kPingPongRatioLimit);
  holds &= bench::printRatio("read_p99_to_p50", read.p99, read.median, kP99Limit);
  bench::printFigure("cpu_us_per_read", readCpu / total, "us");
  bench::printFigure("pingpong_cpu_us_per_round_trip", pingCpu / total, "us");
  for (const auto& [name, calls] : syscalls) {
    if (name != "total" && calls > 0.005)
      bench::printFigure("syscalls_per_read_" + name, calls, "calls");
  }
  holds &= bench::printAtMost("syscalls_per_read", syscalls.at("total"), kSyscallLimit, "calls");
  bench::printFigure("allocations_per_read_object_model", objectModelAllocations, "allocs");
  bench::printFigure("allocations_per_read_engine", engineAllocations, "allocs");
  holds &= bench::printAtMost("allocations_per_call_channel_and_transport", channelAllocations, 0,
                              "allocs");
  return holds ? 0 : 3;
}

int usage(const char* message) {
  std::fprintf(stderr,
               "%s\nusage: read_floor [ROUNDS [N]] | read_floor serve | read_floor count URL N\n",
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
    if (mode == "serve") return argc == 2 ? serve() : usage("serve takes no arguments");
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

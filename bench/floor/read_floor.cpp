// A read at the floor: the client's own cost per round trip. A responder of its own (a child
// process) answers every Read with a reply encoded once, so the server costs next to nothing;
// beside the reads, in the same run, a plain TCP ping-pong moves the same bytes. The benchmark
// places both sides itself: each measurement runs with the responder on the client's core and
// on another core, reads and ping-pongs in turn in the same placement, round by round. Prints
// per placement read and ping-pong p50 and p99, their ratio and CPU per read; then system
// calls per read in steady state (strace -f -c over two runs that differ by N reads) and heap
// allocations per read through the object model (Read, ReadValue, WriteValue, WriteCounter), the
// engine, and the secure channel with its transport alone. In the same rounds the engine reads
// over None and over SignAndEncrypt with Basic256Sha256 (the responder opens each request and
// seals each reply under the token's keys; the same Read and reply as the None run): per
// placement the secured p50 and p99, the ratio of its p50 to the None read's and CPU per read;
// then system calls and allocations per secured read.
//   read_floor [ROUNDS [N]]   the measurement, ROUNDS times N reads and N ping-pongs in turn
//   read_floor serve [CPU [PKI_DIR]]  the responder (the measurement starts it), bound to CPU if
//                             given; with PKI_DIR also the secured endpoint, its certificate
//                             trusted there
//   read_floor count URL N [PKI_DIR]  one read to connect and N more, for the system call
//                             count; with PKI_DIR through the engine over the secured endpoint
// On a machine with one core only the same-core placement runs, and the output says so.
// TERVALO_BENCH_TRACE_DIR=DIR traces the object model's connections into DIR as Protokoll=1 does.
// Exit code 3 when a target is missed, 1 on a failure, 2 on bad arguments.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
#include "opcua/crypto/certificate.h"
#include "opcua/messages/attribute_messages.h"
#include "opcua/transport/endpoint_url.h"
#include "openssl_allocations.h"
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
constexpr double kSecuredRatioLimit = 1.3;

// A call or two that one counted run makes and the other does not (the heap growing, a timer)
// is no call per read: the counts are judged to two decimals, as the lines per call show them.
double perRead(double calls) { return std::round(calls * 100) / 100; }

std::string urlOf(std::uint16_t port) {
  return "opc.tcp://127.0.0.1:" + std::to_string(port) + "/floor";
}

std::string securedUrlOf(std::uint16_t port) {
  return "opc.tcp://127.0.0.1:" + std::to_string(port) + "/" + std::string(kSecuredPath);
}

// The engine's options for the secured endpoint, trusting what PKI_DIR trusts.
opcua::client::ClientOptions securedOptions(const fs::path& pkiDirectory) {
  opcua::client::ClientOptions options;
  options.applicationName = "TervaloOPCClient";
  options.security.mode = "SignAndEncrypt";
  options.security.policy = std::string(securedPolicy().name);
  options.security.pkiDirectory = pkiDirectory;
  options.security.hostName = "localhost";
  return options;
}

void readThroughEngine(opcua::client::Client& engine, const std::string& url) {
  const opcua::DataValue value = engine.read(url, kNodeText);
  if (value.status.value_or(opcua::StatusCode{}).isBad()) {
    throw std::runtime_error("engine read returned a bad status");
  }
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

// The blocks OpenSSL takes per call of f over n calls.
double openSslAllocationsPerCall(long n, const std::function<void()>& f) {
  const std::uint64_t before = openSslAllocationCount();
  for (long i = 0; i < n; ++i) f();
  return static_cast<double>(openSslAllocationCount() - before) / static_cast<double>(n);
}

void readThroughObjectModel(opcua::com::TEasyUAClient& client, const std::u16string& url,
                            const std::u16string& node) {
  const auto data = client.Read(url, node);
  if (data->statusCode.isBad()) {
    throw std::runtime_error("Read returned " + opcua::com::toUtf8(data->statusCode.toString()));
  }
}

int count(const std::string& url, long n, const char* pkiDirectory) {
  if (pkiDirectory) {
    opcua::client::Client engine(securedOptions(pkiDirectory));
    for (long i = 0; i <= n; ++i) readThroughEngine(engine, url);
    return 0;
  }
  const std::u16string wideUrl = opcua::com::toUtf16(url);
  const std::u16string node = opcua::com::toUtf16(std::string(kNodeText));
  opcua::com::TEasyUAClient client;
  for (long i = 0; i <= n; ++i) readThroughObjectModel(client, wideUrl, node);
  return 0;
}

// Secure channel and transport alone: one encoded ReadRequest sent again and again, under
// security when it is given.
double channelAllocationsPerCall(const std::string& url, long n,
                                 opcua::channel::ChannelSecurity security = {}) {
  namespace transport = opcua::transport;
  transport::UaTcpConnection tcp;
  tcp.connect(transport::parseEndpointUrl(url), Clock::now() + kCallTimeout);
  tcp.hello(url, Clock::now() + kCallTimeout);
  opcua::channel::SecureChannel channel(tcp);
  channel.configure(std::move(security));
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

// The SecureChannel's security for the secured endpoint: a key and certificate of this
// process's own, the responder's certificate the one trusted in pkiDirectory.
opcua::channel::ChannelSecurity channelSecurity(const fs::path& pkiDirectory) {
  std::vector<std::uint8_t> der;
  for (const auto& entry : fs::directory_iterator(pkiDirectory / "trusted" / "certs")) {
    if (entry.path().filename().string().starts_with("floor_responder_")) {
      std::ifstream in(entry.path(), std::ios::binary);
      der.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  auto key = opcua::crypto::PrivateKey::generate(2048);
  auto certificate = opcua::crypto::makeSelfSignedCertificate(
      key, {"TervaloFloorChannel", "urn:localhost:TervaloFloorChannel", "localhost",
            std::chrono::hours(24)});
  return {&securedPolicy(), opcua::MessageSecurityMode::SignAndEncrypt, std::move(certificate),
          std::move(key), opcua::crypto::Certificate::fromDer(der)};
}

// Samples of one kind of read in one placement, and the CPU they took.
struct Samples {
  std::vector<double> micros;
  double cpu = 0;

  void take(long n, const std::function<void()>& read) {
    const double cpuBefore = bench::cpuMicros();
    for (long i = 0; i < n; ++i) {
      const auto start = Clock::now();
      read();
      micros.push_back(microsSince(start));
    }
    cpu += bench::cpuMicros() - cpuBefore;
  }
  double cpuPerRead() const { return cpu / static_cast<double>(micros.size()); }
};

// A responder bound to one CPU, with our clients (the object model and the engine over None,
// the engine over the secured endpoint) and the ping-pong connected to it, and the samples
// taken against it.
class Placement {
 public:
  Placement(const char* name, int responderCpu, const fs::path& exe, const fs::path& scratch)
      : name_(name),
        pkiDirectory_(scratch.string() + "." + name + ".pki"),
        responder_({exe.string(), "serve", std::to_string(responderCpu), pkiDirectory_.string()},
                   scratch.string() + "." + name + ".responder"),
        port_(portOf(responder_)),
        url_(urlOf(port_)),
        securedUrl_(securedUrlOf(port_)),
        wideUrl_(opcua::com::toUtf16(url_)),
        node_(opcua::com::toUtf16(std::string(kNodeText))),
        securedEngine_(securedOptions(pkiDirectory_)) {
    readThroughObjectModel(client_, wideUrl_, node_);
    readThroughEngine(engine_, url_);
    readThroughEngine(securedEngine_, securedUrl_);
    pingPong_.emplace(port_);
  }

  const std::string& url() const { return url_; }
  const std::string& securedUrl() const { return securedUrl_; }
  const fs::path& pkiDirectory() const { return pkiDirectory_; }
  opcua::client::Client& securedEngine() { return securedEngine_; }
  opcua::com::TEasyUAClient& client() { return client_; }
  const std::u16string& wideUrl() const { return wideUrl_; }
  const std::u16string& node() const { return node_; }
  const PingPong& pingPong() const { return *pingPong_; }

  // n reads, n ping-pongs, n engine reads over None and n over the secured endpoint, each
  // timed.
  void round(long n) {
    reads_.take(n, [this] { readThroughObjectModel(client_, wideUrl_, node_); });
    pings_.take(n, [this] { pingPong_->roundTrip(); });
    engineReads_.take(n, [this] { readThroughEngine(engine_, url_); });
    securedReads_.take(n, [this] { readThroughEngine(securedEngine_, securedUrl_); });
  }

  // Prints this placement's figures, each name ending in the placement's; true when its
  // targets hold.
  bool print() {
    const std::string suffix = std::string("_") + name_;
    const bench::Summary read = bench::summarize(reads_.micros);
    const bench::Summary ping = bench::summarize(pings_.micros);
    bench::printFigure("read_p50_us" + suffix, read.median, "us");
    bench::printFigure("read_p99_us" + suffix, read.p99, "us");
    bench::printFigure("pingpong_p50_us" + suffix, ping.median, "us");
    bench::printFigure("pingpong_p99_us" + suffix, ping.p99, "us");
    bool holds = bench::printRatio("read_to_pingpong_p50" + suffix, read.median, ping.median,
                                   kPingPongRatioLimit);
    holds &= bench::printRatio("read_p99_to_p50" + suffix, read.p99, read.median, kP99Limit);
    bench::printFigure("cpu_us_per_read" + suffix, reads_.cpuPerRead(), "us");
    bench::printFigure("pingpong_cpu_us_per_round_trip" + suffix, pings_.cpuPerRead(), "us");
    const bench::Summary none = bench::summarize(engineReads_.micros);
    const bench::Summary secured = bench::summarize(securedReads_.micros);
    bench::printFigure("engine_read_p50_us" + suffix, none.median, "us");
    bench::printFigure("engine_read_p99_us" + suffix, none.p99, "us");
    bench::printFigure("secured_read_p50_us" + suffix, secured.median, "us");
    bench::printFigure("secured_read_p99_us" + suffix, secured.p99, "us");
    holds &= bench::printRatio("secured_to_none_p50" + suffix, secured.median, none.median,
                               kSecuredRatioLimit);
    holds &= bench::printRatio("secured_read_p99_to_p50" + suffix, secured.p99, secured.median,
                               kP99Limit);
    bench::printFigure("engine_cpu_us_per_read" + suffix, engineReads_.cpuPerRead(), "us");
    bench::printFigure("secured_cpu_us_per_read" + suffix, securedReads_.cpuPerRead(), "us");
    return holds;
  }

 private:
  static std::uint16_t portOf(testsupport::ChildProcess& responder) {
    const auto line = responder.waitForLine("port: ", Clock::now() + std::chrono::seconds(10));
    if (!line) throw std::runtime_error("the responder gave no port");
    return static_cast<std::uint16_t>(std::stoul(line->substr(6)));
  }

  const char* name_;
  fs::path pkiDirectory_;
  testsupport::ChildProcess responder_;
  std::uint16_t port_;
  std::string url_;
  std::string securedUrl_;
  std::u16string wideUrl_;
  std::u16string node_;
  opcua::com::TEasyUAClient client_;
  opcua::client::Client engine_;
  opcua::client::Client securedEngine_;
  std::optional<PingPong> pingPong_;
  Samples reads_;
  Samples pings_;
  Samples engineReads_;
  Samples securedReads_;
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
  std::uint32_t counter = 0;
  const auto writeCounter = [&] {
    first.client().WriteCounter(first.wideUrl(), first.node(), ++counter);
  };
  writeCounter();
  const double writeCounterAllocations = allocationsPerCall(n, writeCounter);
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
  const auto securedRead = [&] { readThroughEngine(first.securedEngine(), first.securedUrl()); };
  const double securedEngineAllocations = allocationsPerCall(n, securedRead);
  const double securedOpenSslAllocations = openSslAllocationsPerCall(n, securedRead);
  const double securedChannelAllocations =
      channelAllocationsPerCall(first.securedUrl(), n, channelSecurity(first.pkiDirectory()));

  const auto fewer = countSyscalls({exe.string(), "count", url, std::to_string(n)}, scratch);
  const auto more = countSyscalls({exe.string(), "count", url, std::to_string(2 * n)}, scratch);
  const auto syscalls = perUnit(more, fewer, static_cast<double>(n));
  const std::string pki = first.pkiDirectory().string();
  const auto securedFewer =
      countSyscalls({exe.string(), "count", first.securedUrl(), std::to_string(n), pki}, scratch);
  const auto securedMore = countSyscalls(
      {exe.string(), "count", first.securedUrl(), std::to_string(2 * n), pki}, scratch);
  const auto securedSyscalls = perUnit(securedMore, securedFewer, static_cast<double>(n));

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
  holds &= bench::printAtMost("syscalls_per_read", perRead(syscalls.at("total")), kSyscallLimit,
                              "calls");
  holds &=
      bench::printAtMost("allocations_per_read_object_model", objectModelAllocations, 0, "allocs");
  holds &= bench::printAtMost("allocations_per_read_value_object_model", readValueAllocations, 0,
                              "allocs");
  holds &= bench::printAtMost("allocations_per_write_value_object_model", writeValueAllocations, 0,
                              "allocs");
  holds &= bench::printAtMost("allocations_per_write_counter_object_model", writeCounterAllocations,
                              0, "allocs");
  holds &= bench::printAtMost("allocations_per_read_engine", engineAllocations, 0, "allocs");
  holds &= bench::printAtMost("allocations_per_write_engine", engineWriteAllocations, 0, "allocs");
  holds &= bench::printAtMost("allocations_per_call_channel_and_transport", channelAllocations, 0,
                              "allocs");
  for (const auto& [name, calls] : securedSyscalls) {
    if (name != "total" && calls > 0.005)
      bench::printFigure("secured_syscalls_per_read_" + name, calls, "calls");
  }
  holds &= bench::printAtMost("secured_syscalls_per_read", perRead(securedSyscalls.at("total")),
                              kSyscallLimit, "calls");
  holds &= bench::printAtMost("allocations_per_secured_read_engine", securedEngineAllocations, 0,
                              "allocs");
  holds &= bench::printAtMost("allocations_per_secured_call_channel_and_transport",
                              securedChannelAllocations, 0, "allocs");
  // OpenSSL 3.0 copies its digest context at each HMAC start, keyed or not: a figure to
  // watch, not a target of ours.
  bench::printFigure("openssl_allocations_per_secured_read_engine", securedOpenSslAllocations,
                     "allocs");
  for (auto& placement : placements) fs::remove_all(placement->pkiDirectory());
  return holds ? 0 : 3;
}

int usage(const char* message) {
  std::fprintf(stderr,
               "%s\nusage: read_floor [ROUNDS [N]] | read_floor serve [CPU [PKI_DIR]] | read_floor "
               "count URL N [PKI_DIR]\n",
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
  if (!countOpenSslAllocations()) {
    std::fprintf(stderr, "read_floor failed: OpenSSL refuses the counting memory functions\n");
    return 1;
  }
  traceWhenAsked();
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve") {
      if (argc > 4) return usage("serve takes at most a CPU and a PKI folder");
      if (argc >= 3) {
        const long cpu = parseCount(argv[2]);
        if (cpu == 0 && std::string_view(argv[2]) != "0") return usage("CPU must be a number");
        pinThisThread(static_cast<int>(cpu));
      }
      return serve(argc == 4 ? std::optional<fs::path>(argv[3]) : std::nullopt);
    }
    if (mode == "count") {
      if (argc != 4 && argc != 5) return usage("count takes URL, N and perhaps a PKI folder");
      const long n = parseCount(argv[3]);
      if (n == 0) return usage("N must be an integer from 1 to 1000000");
      if (!std::string_view(argv[2]).starts_with("opc.tcp://127.0.0.1:")) {
        return usage("URL must name 127.0.0.1");
      }
      return count(argv[2], n, argc == 5 ? argv[4] : nullptr);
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

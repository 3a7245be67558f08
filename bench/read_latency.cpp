// Read round-trip times through the calls the read tick makes, for comparison with node-opcua's
// client (node/read_latency.js) against the same server.
//   read_latency URL NODE N [MODE POLICY PKI_DIR]
// Connects with the first Read, outside the figures, then times N more Reads of NODE one after
// the other and prints median, 90th and 99th percentile and maximum in microseconds and the
// process's CPU time per read. With MODE and POLICY it connects so, anonymously, its own
// certificate and the trusted server certificate in the PKI folder PKI_DIR, as the program's.
// TERVALO_BENCH_TRACE_DIR=DIR traces the connection into DIR as Protokoll=1 does.
// Exit code 1 on a failed read, 2 on bad arguments.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "figures.h"
#include "loopback_url.h"
#include "opcua/com.h"
#include "opcua/com/utf16.h"
#include "trace_when_asked.h"

namespace {

constexpr long kMaxReads = 10'000'000;

int usage(const char* message) {
  std::fprintf(stderr, "%s\nusage: read_latency URL NODE N [MODE POLICY PKI_DIR]\n", message);
  return 2;
}

// The security the client objects made after this take.
void secureWith(const char* mode, const char* policy, const char* pkiDir) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  opcua::com::sharedParameters().applicationName = "TervaloOPCClient";
  auto& security = opcua::com::sharedParameters().security;
  security.mode = mode;
  security.policy = policy;
  security.pkiDirectory = pkiDir;
  security.hostName = host;
  security.applicationUri = "urn:" + security.hostName + ":TervaloOPCClient";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 7) return usage("wrong number of arguments");
  const std::string target = argv[1];
  if (!bench::isLoopbackUrl(target)) return usage("URL must name 127.0.0.1, [::1] or localhost");
  char* end = nullptr;
  const long count = std::strtol(argv[3], &end, 10);
  if (*end != '\0' || count < 1 || count > kMaxReads) {
    return usage("N must be an integer from 1 to 10000000");
  }
  if (argc == 7) secureWith(argv[4], argv[5], argv[6]);
  traceWhenAsked();
  const std::u16string url = opcua::com::toUtf16(target);
  const std::u16string node = opcua::com::toUtf16(argv[2]);

  try {
    opcua::com::TEasyUAClient client;
    client.Read(url, node);
    // Figures of another endpoint than the one asked for would mislead.
    const std::string inUse = opcua::com::toUtf8(client.EndpointInUse(url));
    if (argc == 7 && !inUse.starts_with(std::string(argv[4]) + ", " + argv[5] + ", ")) {
      std::fprintf(stderr, "read_latency: connected with \"%s\", not %s %s\n", inUse.c_str(),
                   argv[4], argv[5]);
      return 1;
    }
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    const double cpuBefore = bench::cpuMicros();
    for (long i = 0; i < count; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto data = client.Read(url, node);
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
      if (data->statusCode.isBad()) {
        std::fprintf(stderr, "read %ld of %s returned %s\n", i + 1, argv[2],
                     opcua::com::toUtf8(data->statusCode.toString()).c_str());
        return 1;
      }
    }
    const double cpuPerRead = (bench::cpuMicros() - cpuBefore) / static_cast<double>(count);
    const bench::Summary s = bench::summarize(micros);
    bench::printFigure("median_us", s.median, "us");
    bench::printFigure("p90_us", s.p90, "us");
    bench::printFigure("p99_us", s.p99, "us");
    bench::printFigure("max_us", s.max, "us");
    bench::printFigure("cpu_us_per_read", cpuPerRead, "us");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_latency failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

// Read round trip and client cost, ours beside node-opcua's client: starts the node-opcua test
// server on 127.0.0.1 with None and secured endpoints, bound to the first CPU this process may
// use, then runs read_latency and node/read_latency.js against it in turn, ROUNDS times each
// with N reads, both clients bound to the server's CPU (same_core) and, each round in turn, to
// the next CPU (two_cores); prints per placement the medians over the rounds, their ratios and
// the targets, each name ending in the placement's. Then the same over SignAndEncrypt with
// Basic256Sha256, ours beside theirs and beside ours over None, each round all three in turn in
// each placement. When the process may use one CPU only same_core runs, and the output says so.
// TERVALO_BENCH_OUR_CLIENT=PATH runs the read_latency at PATH in place of ours (say, one built
// from another tree), with the same server, placements and rounds.
//   read_compare [ROUNDS [N]]
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "child_figures.h"
#include "figures.h"
#include "floor/placement.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNode = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
constexpr const char* kSecuredMode = "SignAndEncrypt";
constexpr const char* kSecuredPolicy = "Basic256Sha256";
constexpr const char* kOurClientVariable = "TERVALO_BENCH_OUR_CLIENT";
constexpr std::array<const char*, 5> kFigures = {"median_us", "p90_us", "p99_us", "max_us",
                                                 "cpu_us_per_read"};
// A delayed acknowledgement held back by Nagle's algorithm costs about 40 ms on Linux.
constexpr double kDelayedAckStepUs = 40'000;

using Rounds = std::map<std::string, std::vector<double>>;

// The CPU both clients run on, and the figures of their rounds there.
struct Placement {
  Placement(std::string placementSuffix, int cpu)
      : suffix(std::move(placementSuffix)), clientCpu(cpu) {}

  std::string suffix;
  int clientCpu;
  Rounds ours;
  Rounds theirs;
  Rounds oursOverNone;
  Rounds oursSecured;
  Rounds theirsSecured;
};

// Runs one side once on cpu and adds its figures to rounds.
void runOnce(const std::vector<std::string>& command, int cpu, const fs::path& errors,
             Rounds& rounds) {
  for (const auto& [name, value] : bench::runForFigures(command, cpu, errors, kFigures)) {
    rounds[name].push_back(value);
  }
}

// A PKI folder for our side that trusts the server's certificate, as a user sets it up.
fs::path trustingPki(const testsupport::TestServer& server) {
  const fs::path root =
      fs::temp_directory_path() / ("tervalo-read-compare-pki-" + std::to_string(getpid()));
  fs::create_directories(root / "trusted" / "certs");
  fs::copy_file(server.certificateDer(), root / "trusted" / "certs" / "TervaloTestServer.der",
                fs::copy_options::overwrite_existing);
  return root;
}

double medianOf(const Rounds& rounds, const std::string& name) {
  return bench::median(rounds.at(name));
}

// Prints the figures over None of one placement; true when its targets hold.
bool printNone(const Placement& placement) {
  const std::string& suffix = placement.suffix;
  for (const char* name : kFigures) {
    bench::printFigure(std::string("ours_") + name + suffix, medianOf(placement.ours, name), "us");
    bench::printFigure(std::string("node_") + name + suffix, medianOf(placement.theirs, name),
                       "us");
  }
  const double ourMedian = medianOf(placement.ours, "median_us");
  bool holds = bench::printRatio("read_median_ratio" + suffix, ourMedian,
                                 medianOf(placement.theirs, "median_us"), 1.0);
  holds &= bench::printRatio("read_p99_to_median" + suffix, medianOf(placement.ours, "p99_us"),
                             ourMedian, 3.0);
  const auto& maxima = placement.ours.at("max_us");
  holds &=
      bench::printAtMost("ours_read_max_all_rounds" + suffix,
                         *std::max_element(maxima.begin(), maxima.end()), kDelayedAckStepUs, "us");
  holds &= bench::printRatio("read_cpu_ratio" + suffix, medianOf(placement.ours, "cpu_us_per_read"),
                             medianOf(placement.theirs, "cpu_us_per_read"), 1.0);
  return holds;
}

// Prints the figures over SignAndEncrypt of one placement; true when its target holds.
bool printSecured(const Placement& placement) {
  const std::string& suffix = placement.suffix;
  for (const char* name : {"median_us", "p99_us", "cpu_us_per_read"}) {
    bench::printFigure(std::string("ours_secured_") + name + suffix,
                       medianOf(placement.oursSecured, name), "us");
    bench::printFigure(std::string("node_secured_") + name + suffix,
                       medianOf(placement.theirsSecured, name), "us");
  }
  const double ourSecuredMedian = medianOf(placement.oursSecured, "median_us");
  const double ourNoneMedian = medianOf(placement.oursOverNone, "median_us");
  const bool holds = bench::printRatio("secured_read_median_ratio" + suffix, ourSecuredMedian,
                                       medianOf(placement.theirsSecured, "median_us"), 0.5);
  bench::printFigure("ours_none_median_us" + suffix, ourNoneMedian, "us");
  bench::printFigure("ours_secured_over_none_median" + suffix, ourSecuredMedian / ourNoneMedian,
                     "x");
  bench::printFigure("ours_secured_over_none_cpu" + suffix,
                     medianOf(placement.oursSecured, "cpu_us_per_read") /
                         medianOf(placement.oursOverNone, "cpu_us_per_read"),
                     "x");
  return holds;
}

// Our read_latency beside this program, or the one TERVALO_BENCH_OUR_CLIENT names.
fs::path ourClient() {
  if (const char* path = std::getenv(kOurClientVariable); path && *path) {
    if (!fs::is_regular_file(path)) {
      throw std::runtime_error(std::string(kOurClientVariable) + " names no file: " + path);
    }
    const fs::path client = fs::canonical(path);
    std::printf("read_compare_our_client: %s\n", client.c_str());
    return client;
  }
  return fs::canonical("/proc/self/exe").parent_path() / "read_latency";
}

}  // namespace

int main(int argc, char** argv) {
  const int roundCount = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 100) : 3;
  const std::string reads =
      std::to_string(argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 1'000'000) : 2000);
  try {
    const fs::path client = ourClient();
    const fs::path script = fs::path(TERVALO_SOURCE_DIR) / "bench" / "node" / "read_latency.js";
    const fs::path errors =
        fs::temp_directory_path() / ("tervalo-read-compare-" + std::to_string(getpid()) + ".err");

    // The server stays on the first CPU; the clients join it there, or take the next one.
    const std::vector<int> cpus = bench::floor::allowedCpus();
    std::vector<Placement> placements;
    placements.emplace_back("_same_core", cpus.front());
    if (cpus.size() > 1) placements.emplace_back("_two_cores", cpus[1]);

    testsupport::TestServerOptions options;
    options.localItemsOnly = true;
    options.security = "all";
    testsupport::TestServer server(options);
    bench::floor::pinThisThread(cpus.front());
    server.start();

    const std::vector<std::string> ours = {client.string(), server.url(), kNode, reads};
    const std::vector<std::string> theirs = {"node", script.string(), server.url(), kNode, reads};
    for (int round = 0; round < roundCount; ++round) {
      for (auto& placement : placements) {
        runOnce(ours, placement.clientCpu, errors, placement.ours);
        runOnce(theirs, placement.clientCpu, errors, placement.theirs);
      }
    }

    bench::printFigure("read_rounds", roundCount, "rounds");
    bench::printFigure("read_reads_per_round", std::stod(reads), "reads");
    bench::printFigure("read_compare_cpus", static_cast<double>(cpus.size()), "cpus");
    if (cpus.size() == 1) {
      std::printf("read_compare_placements: same core only, this process may use one CPU\n");
    }
    bool holds = true;
    for (const auto& placement : placements) holds &= printNone(placement);

    const fs::path pki = trustingPki(server);
    auto oursSecured = ours;
    oursSecured.insert(oursSecured.end(), {kSecuredMode, kSecuredPolicy, pki.string()});
    auto theirsSecured = theirs;
    theirsSecured.insert(theirsSecured.end(),
                         {kSecuredMode, kSecuredPolicy, server.certificateDer().string()});
    for (int round = 0; round < roundCount; ++round) {
      for (auto& placement : placements) {
        runOnce(ours, placement.clientCpu, errors, placement.oursOverNone);
        runOnce(oursSecured, placement.clientCpu, errors, placement.oursSecured);
        runOnce(theirsSecured, placement.clientCpu, errors, placement.theirsSecured);
      }
    }
    fs::remove_all(pki);
    fs::remove(errors);
    server.stop();

    for (const auto& placement : placements) holds &= printSecured(placement);
    return holds ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_compare failed: %s\n", e.what());
    return 1;
  }
}

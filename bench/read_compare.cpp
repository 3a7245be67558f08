// Read round trip and client cost, ours beside node-opcua's client: starts the node-opcua test
// server on 127.0.0.1 with None and secured endpoints, then runs read_latency and
// node/read_latency.js against it in turn, ROUNDS times each with N reads, and prints the
// medians over the rounds, their ratios and the targets. Then the same over SignAndEncrypt with
// Basic256Sha256, ours beside theirs and beside ours over None, each round all three in turn.
//   read_compare [ROUNDS [N]]
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "figures.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;

constexpr const char* kNode = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
constexpr const char* kSecuredMode = "SignAndEncrypt";
constexpr const char* kSecuredPolicy = "Basic256Sha256";
constexpr std::array<const char*, 5> kFigures = {"median_us", "p90_us", "p99_us", "max_us",
                                                 "cpu_us_per_read"};
// A delayed acknowledgement held back by Nagle's algorithm costs about 40 ms on Linux.
constexpr double kDelayedAckStepUs = 40'000;

using Rounds = std::map<std::string, std::vector<double>>;

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one side once and adds its figures to rounds.
void runOnce(const std::vector<std::string>& command, const fs::path& errors, Rounds& rounds) {
  ChildProcess child(command, errors.string());
  const auto deadline = ChildProcess::Clock::now() + std::chrono::minutes(5);
  for (const char* name : kFigures) {
    const auto line = child.waitForLine(std::string(name) + ":", deadline);
    if (!line) {
      child.waitForExit(std::chrono::seconds(5));
      throw std::runtime_error(command[0] + " gave no " + name + " (" + child.exitDescription() +
                               "): " + readAll(errors));
    }
    rounds[name].push_back(std::strtod(line->c_str() + std::string_view(name).size() + 1, nullptr));
  }
  if (!child.waitForExit(std::chrono::seconds(30))) {
    throw std::runtime_error(command[0] + " did not exit after its figures");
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

}  // namespace

int main(int argc, char** argv) {
  const int roundCount = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 100) : 5;
  const std::string reads =
      std::to_string(argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 1'000'000) : 2000);
  try {
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const fs::path script = fs::path(TERVALO_SOURCE_DIR) / "bench" / "node" / "read_latency.js";
    const fs::path errors =
        fs::temp_directory_path() / ("tervalo-read-compare-" + std::to_string(getpid()) + ".err");

    testsupport::TestServerOptions options;
    options.localItemsOnly = true;
    options.security = "all";
    testsupport::TestServer server(options);
    server.start();

    const std::vector<std::string> ours = {(here / "read_latency").string(), server.url(), kNode,
                                           reads};
    const std::vector<std::string> theirs = {"node", script.string(), server.url(), kNode, reads};
    Rounds ourRounds;
    Rounds theirRounds;
    for (int round = 0; round < roundCount; ++round) {
      runOnce(ours, errors, ourRounds);
      runOnce(theirs, errors, theirRounds);
    }

    bench::printFigure("read_rounds", roundCount, "rounds");
    bench::printFigure("read_reads_per_round", std::stod(reads), "reads");
    for (const char* name : kFigures) {
      bench::printFigure(std::string("ours_") + name, bench::median(ourRounds[name]), "us");
      bench::printFigure(std::string("node_") + name, bench::median(theirRounds[name]), "us");
    }
    const double ourMedian = bench::median(ourRounds["median_us"]);
    bool holds = bench::printRatio("read_median_ratio", ourMedian,
                                   bench::median(theirRounds["median_us"]), 1.0);
    holds &=
        bench::printRatio("read_p99_to_median", bench::median(ourRounds["p99_us"]), ourMedian, 3.0);
    const auto& maxima = ourRounds["max_us"];
    holds &= bench::printAtMost("ours_read_max_all_rounds",
                                *std::max_element(maxima.begin(), maxima.end()), kDelayedAckStepUs,
                                "us");
    holds &= bench::printRatio("read_cpu_ratio", bench::median(ourRounds["cpu_us_per_read"]),
                               bench::median(theirRounds["cpu_us_per_read"]), 1.0);

    const fs::path pki = trustingPki(server);
    auto oursSecured = ours;
    oursSecured.insert(oursSecured.end(), {kSecuredMode, kSecuredPolicy, pki.string()});
    auto theirsSecured = theirs;
    theirsSecured.insert(theirsSecured.end(),
                         {kSecuredMode, kSecuredPolicy, server.certificateDer().string()});
    Rounds ourNone;
    Rounds ourSecured;
    Rounds theirSecured;
    for (int round = 0; round < roundCount; ++round) {
      runOnce(ours, errors, ourNone);
      runOnce(oursSecured, errors, ourSecured);
      runOnce(theirsSecured, errors, theirSecured);
    }
    fs::remove_all(pki);
    fs::remove(errors);
    server.stop();

    for (const char* name : {"median_us", "p99_us", "cpu_us_per_read"}) {
      bench::printFigure(std::string("ours_secured_") + name, bench::median(ourSecured[name]),
                         "us");
      bench::printFigure(std::string("node_secured_") + name, bench::median(theirSecured[name]),
                         "us");
    }
    const double ourSecuredMedian = bench::median(ourSecured["median_us"]);
    holds &= bench::printRatio("secured_read_median_ratio", ourSecuredMedian,
                               bench::median(theirSecured["median_us"]), 0.5);
    bench::printFigure("ours_none_median_us", bench::median(ourNone["median_us"]), "us");
    bench::printFigure("ours_secured_over_none_median",
                       ourSecuredMedian / bench::median(ourNone["median_us"]), "x");
    bench::printFigure(
        "ours_secured_over_none_cpu",
        bench::median(ourSecured["cpu_us_per_read"]) / bench::median(ourNone["cpu_us_per_read"]),
        "x");
    return holds ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_compare failed: %s\n", e.what());
    return 1;
  }
}

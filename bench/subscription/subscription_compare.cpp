// Write-to-notification lag, ours beside node-opcua's client: starts the node-opcua test server
// on 127.0.0.1, bound to the first CPU this process may use, then runs subscription_lag and
// node/subscription_lag.js against it in turn, ROUNDS times each with N writes at publishing
// and sampling interval INTERVAL_MS, both clients bound to the next CPU (the server's own when
// the process may use one CPU only), ours first in odd rounds and theirs first in even ones.
// The lags of all rounds are pooled per client; prints each client's median, p90 and maximum
// over them, the medians of the rounds, CPU per change and what the server granted each, and
// the ratio of the pooled medians against its target. The server's publishing and sampling
// cycles set most of the lag, so both clients wait the same pauses before their writes.
//   subscription_compare [ROUNDS [N [INTERVAL_MS]]]
// Exit code 3 when the target is missed, 1 on a failure.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_figures.h"
#include "figures.h"
#include "floor/placement.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNode = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
constexpr std::array<const char*, 7> kFigures = {"median_us",
                                                 "p90_us",
                                                 "max_us",
                                                 "cpu_us_per_change",
                                                 "granted_publishing_interval_ms",
                                                 "granted_sampling_interval_ms",
                                                 "granted_queue_size"};
// Ours at the median may take this much of theirs: we add nothing to what the server takes.
constexpr double kLagRatioLimit = 1.05;

// One client's runs: every lag of every round, and each round's figures.
struct Side {
  std::string name;
  std::vector<std::string> command;
  std::vector<double> lags;
  std::map<std::string, std::vector<double>> rounds;
};

std::vector<double> samplesIn(const fs::path& file) {
  std::ifstream in(file);
  std::vector<double> samples;
  for (double sample = 0; in >> sample;) samples.push_back(sample);
  return samples;
}

void runOnce(Side& side, int cpu, const fs::path& samples, const fs::path& errors, long expected) {
  auto command = side.command;
  command.push_back(samples.string());
  for (const auto& [name, value] : bench::runForFigures(command, cpu, errors, kFigures)) {
    side.rounds[name].push_back(value);
  }
  const std::vector<double> lags = samplesIn(samples);
  if (static_cast<long>(lags.size()) != expected) {
    throw std::runtime_error(side.name + " wrote " + std::to_string(lags.size()) + " lags, not " +
                             std::to_string(expected));
  }
  side.lags.insert(side.lags.end(), lags.begin(), lags.end());
}

void print(Side& side) {
  const bench::Summary pooled = bench::summarize(side.lags);
  const std::string& n = side.name;
  bench::printFigure(n + "_subscription_lag_median_us", pooled.median, "us");
  bench::printFigure(n + "_subscription_lag_p90_us", pooled.p90, "us");
  bench::printFigure(n + "_subscription_lag_max_us", pooled.max, "us");
  const auto& medians = side.rounds.at("median_us");
  bench::printFigure(n + "_subscription_lag_round_median_low_us",
                     *std::min_element(medians.begin(), medians.end()), "us");
  bench::printFigure(n + "_subscription_lag_round_median_high_us",
                     *std::max_element(medians.begin(), medians.end()), "us");
  bench::printFigure(n + "_subscription_cpu_us_per_change",
                     bench::median(side.rounds.at("cpu_us_per_change")), "us");
  bench::printFigure(n + "_granted_publishing_interval_ms",
                     bench::median(side.rounds.at("granted_publishing_interval_ms")), "ms");
  bench::printFigure(n + "_granted_sampling_interval_ms",
                     bench::median(side.rounds.at("granted_sampling_interval_ms")), "ms");
  bench::printFigure(n + "_granted_queue_size", bench::median(side.rounds.at("granted_queue_size")),
                     "values");
}

}  // namespace

int main(int argc, char** argv) {
  const int roundCount = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 100) : 5;
  const long changes = argc > 2 ? std::clamp(std::atol(argv[2]), 1L, 100'000L) : 200;
  const long intervalMs = argc > 3 ? std::clamp(std::atol(argv[3]), 10L, 10'000L) : 50;
  try {
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const fs::path script = fs::path(TERVALO_SOURCE_DIR) / "bench" / "node" / "subscription_lag.js";
    const std::string stem =
        (fs::temp_directory_path() / ("tervalo-subscription-compare-" + std::to_string(getpid())))
            .string();
    const fs::path errors = stem + ".err";
    const fs::path samples = stem + ".lags";

    const std::vector<int> cpus = bench::floor::allowedCpus();
    const int clientCpu = cpus.size() > 1 ? cpus[1] : cpus.front();

    testsupport::TestServerOptions options;
    options.localItemsOnly = true;
    testsupport::TestServer server(options);
    bench::floor::pinThisThread(cpus.front());
    server.start();

    const std::vector<std::string> arguments = {server.url(), kNode, std::to_string(changes),
                                                std::to_string(intervalMs)};
    Side ours{"ours", {(here / "subscription_lag").string()}, {}, {}};
    Side theirs{"node", {"node", script.string()}, {}, {}};
    for (Side* side : {&ours, &theirs}) {
      side->command.insert(side->command.end(), arguments.begin(), arguments.end());
    }
    for (int round = 0; round < roundCount; ++round) {
      Side& first = round % 2 == 0 ? ours : theirs;
      Side& second = round % 2 == 0 ? theirs : ours;
      runOnce(first, clientCpu, samples, errors, changes);
      runOnce(second, clientCpu, samples, errors, changes);
    }
    server.stop();
    fs::remove(errors);
    fs::remove(samples);

    bench::printFigure("subscription_rounds", roundCount, "rounds");
    bench::printFigure("subscription_changes_per_round", static_cast<double>(changes), "changes");
    bench::printFigure("subscription_requested_interval_ms", static_cast<double>(intervalMs), "ms");
    if (cpus.size() == 1) {
      std::printf(
          "subscription_compare_placement: server and clients on one CPU, this process "
          "may use one CPU only\n");
    }
    print(ours);
    print(theirs);
    const double ourMedian = bench::median(ours.lags);
    const double theirMedian = bench::median(theirs.lags);
    return bench::printRatio("subscription_lag_ratio", ourMedian, theirMedian, kLagRatioLimit) ? 0
                                                                                               : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "subscription_compare failed: %s\n", e.what());
    return 1;
  }
}

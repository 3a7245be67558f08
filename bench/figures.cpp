/*
 * Turns samples into percentiles and prints figures in a fixed form of one line each. The
 * functions that check a target print the verdict and also return it, so a caller can go on with
 * the result.
 */
#include "figures.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// Nearest rank, without interpolation: of 5 samples the median is rank ceil(2.5) = 3, index 2; of
// 4 it is rank 2, the lower of the middle two. There must be at least one sample, which
// summarize() sees to.
double atRank(const std::vector<double>& sorted, double fraction) {
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

const char* verdict(bool holds) { return holds ? "ok" : "MISSED"; }

}  // namespace

Summary summarize(std::vector<double>& samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {atRank(samples, 0.5), atRank(samples, 0.9), atRank(samples, 0.99), samples.back()};
}

// Takes a copy, so the caller's samples keep their order.
double median(std::vector<double> samples) { return summarize(samples).median; }

double cpuMicros() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

void printFigure(std::string_view name, double value, std::string_view unit) {
  // A string_view need not end in a null character, hence the explicit lengths.
  std::printf("%.*s: %.1f %.*s\n", static_cast<int>(name.size()), name.data(), value,
              static_cast<int>(unit.size()), unit.data());
  // Output to a pipe is buffered in full; the flush lets a reading process see each figure at
  // once.
  std::fflush(stdout);
}

bool printRatio(std::string_view name, double ours, double theirs, double limit) {
  // Without a positive value to compare with, the ratio is infinite and misses any finite limit.
  const double ratio = theirs > 0 ? ours / theirs : INFINITY;
  const bool holds = ratio <= limit;
  std::printf("%.*s: %.2f (target <= %.2f) %s\n", static_cast<int>(name.size()), name.data(), ratio,
              limit, verdict(holds));
  std::fflush(stdout);
  return holds;
}

bool printAtMost(std::string_view name, double value, double limit, std::string_view unit) {
  // Compares the unrounded value: 10.04 against 10 prints as 10.0 and still reads MISSED.
  const bool holds = value <= limit;
  const int unitSize = static_cast<int>(unit.size());
  std::printf("%.*s: %.1f %.*s (target <= %.0f %.*s) %s\n", static_cast<int>(name.size()),
              name.data(), value, unitSize, unit.data(), limit, unitSize, unit.data(),
              verdict(holds));
  std::fflush(stdout);
  return holds;
}

}  // namespace bench

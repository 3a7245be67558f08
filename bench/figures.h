#pragma once

#include <string>
#include <string_view>
#include <vector>

// The figures the benchmarks print: one per line, "name: value unit", so a script can read them.
namespace bench {

struct Summary {
  double median = 0;
  double p90 = 0;
  double p99 = 0;
  double max = 0;
};

// Nearest-rank percentiles of the samples (which it sorts); all zero when there are none.
Summary summarize(std::vector<double>& samples);
double median(std::vector<double> samples);

// User and system CPU time of this process so far, in microseconds.
double cpuMicros();

void printFigure(std::string_view name, double value, std::string_view unit);
// "name: ratio (target <= limit) ok|MISSED"; returns whether the target holds.
bool printRatio(std::string_view name, double ours, double theirs, double limit);
// "name: value unit (target <= limit unit) ok|MISSED"; returns whether the target holds.
bool printAtMost(std::string_view name, double value, double limit, std::string_view unit);

}  // namespace bench

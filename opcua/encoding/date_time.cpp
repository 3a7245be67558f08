#include "opcua/encoding/date_time.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace opcua {

namespace {

// 1601-01-01 to 1899-12-30 is 109205 days; 1601-01-01 to 1970-01-01 is 134774 days.
constexpr std::int64_t kOleEpochTicks = 109'205 * kTicksPerDay;
constexpr std::int64_t kUnixEpochTicks = 134'774 * kTicksPerDay;
constexpr std::int64_t kTicksPerMillisecond = 10'000;
constexpr double kMsPerDay = 86'400'000.0;
// 0100-01-01 and 9999-12-31 23:59:59.999 as OLE dates.
constexpr double kOleMin = -657'434.0;
constexpr double kOleMax = 2'958'466.0;
// The range OPC UA names for a DateTime (OPC 10000-6, 5.2.2.5): 1601-01-01 00:00 (ticks 0)
// to 9999-12-31 23:59:59. Values at or beyond either end mean that end.
constexpr std::int64_t kMaxTicks = (109'205 + 2'958'465) * kTicksPerDay + 86'399 * 10'000'000LL;
constexpr double kOleOfMinTicks = -109'205.0;
constexpr double kOleOfMaxTicks = 2'958'465.0 + 86'399.0 / 86'400.0;

}  // namespace

DateTime dateTimeNow() {
  using namespace std::chrono;
  const auto sinceUnix = duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(
      system_clock::now().time_since_epoch());
  return DateTime{kUnixEpochTicks + sinceUnix.count()};
}

double toOleDate(DateTime t) {
  if (t.ticks <= 0) return kOleOfMinTicks;
  if (t.ticks >= kMaxTicks) return kOleOfMaxTicks;
  const std::int64_t rel = t.ticks - kOleEpochTicks;
  if (rel >= 0) return static_cast<double>(rel) / static_cast<double>(kTicksPerDay);
  // Before the epoch the whole part counts days backwards, the fraction forwards.
  std::int64_t days = rel / kTicksPerDay;
  std::int64_t timeOfDay = rel % kTicksPerDay;
  if (timeOfDay < 0) {
    --days;
    timeOfDay += kTicksPerDay;
  }
  return static_cast<double>(days) -
         static_cast<double>(timeOfDay) / static_cast<double>(kTicksPerDay);
}

DateTime fromOleDate(double oleDate) {
  if (!(oleDate > kOleMin - 1.0 && oleDate < kOleMax)) {
    throw std::out_of_range("OLE date " + std::to_string(oleDate) +
                            " outside 0100-01-01..9999-12-31");
  }
  const double whole = std::trunc(oleDate);
  const double timeOfDay = std::fabs(oleDate - whole);
  const double ms = whole * kMsPerDay + std::round(timeOfDay * kMsPerDay);
  const std::int64_t ticks = kOleEpochTicks + static_cast<std::int64_t>(ms) * kTicksPerMillisecond;
  if (ticks <= 0) return DateTime{0};
  if (ticks >= kMaxTicks) return DateTime{std::numeric_limits<std::int64_t>::max()};
  return DateTime{ticks};
}

}  // namespace opcua

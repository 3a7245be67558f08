#include "opcua/com/ole_date.h"

#include <cmath>
#include <limits>

#include "opcua/com/com_error.h"

namespace opcua::com {
namespace {

// 1601-01-01 to 1899-12-30 is 109205 days.
constexpr std::int64_t kOleEpochTicks = 109'205 * kTicksPerDay;
constexpr std::int64_t kTicksPerMillisecond = 10'000;
constexpr std::int64_t kMsPerDay = 86'400'000;
// 0100-01-01 and 9999-12-31 23:59:59.999 as OLE dates.
constexpr double kOleMin = -657'434.0;
constexpr double kOleMax = 2'958'466.0;
// The range OPC UA names for a DateTime (OPC 10000-6, 5.2.2.5): 1601-01-01 00:00 (ticks 0)
// to 9999-12-31 23:59:59. Values at or beyond either end mean that end, and the extremes of
// Int64 convert without overflow.
constexpr std::int64_t kMaxTicks = (109'205 + 2'958'465) * kTicksPerDay + 86'399 * 10'000'000LL;
constexpr double kOleOfMinTicks = -109'205.0;
constexpr double kOleOfMaxTicks = 2'958'465.0 + 86'399.0 / 86'400.0;

}  // namespace

OleDateParts splitOleDate(OleDate date) {
  const double whole = std::trunc(date);
  OleDateParts parts{static_cast<std::int64_t>(whole),
                     std::llround(std::fabs(date - whole) * static_cast<double>(kMsPerDay))};
  if (parts.millisecondOfDay >= kMsPerDay) {
    parts.millisecondOfDay -= kMsPerDay;
    ++parts.days;
  }
  return parts;
}

[[gnu::hot]] OleDate toOleDate(DateTime t) {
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

DateTime fromOleDate(OleDate date) {
  if (!(date > kOleMin - 1.0 && date < kOleMax)) {
    throw ComError(DISP_E_OVERFLOW, "Datum außerhalb des OLE-Bereichs");
  }
  const OleDateParts parts = splitOleDate(date);
  const std::int64_t ticks =
      kOleEpochTicks + parts.days * kTicksPerDay + parts.millisecondOfDay * kTicksPerMillisecond;
  if (ticks <= 0) return DateTime{0};
  if (ticks >= kMaxTicks) return DateTime{std::numeric_limits<std::int64_t>::max()};
  return DateTime{ticks};
}

}  // namespace opcua::com

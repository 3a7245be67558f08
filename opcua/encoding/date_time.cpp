/*
 * Reads the system clock in 100 ns ticks and moves it from the 1970 epoch to the 1601 one by
 * adding a fixed offset.
 */
#include "opcua/encoding/date_time.h"

#include <chrono>

namespace opcua {

namespace {

// 1601-01-01 to 1970-01-01 is 134774 days.
constexpr std::int64_t kUnixEpochTicks = 134'774 * kTicksPerDay;

}  // namespace

[[gnu::hot]] DateTime dateTimeNow() {
  using namespace std::chrono;
  const auto sinceUnix = duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(
      system_clock::now().time_since_epoch());
  return DateTime{kUnixEpochTicks + sinceUnix.count()};
}

}  // namespace opcua

/*
 * Checks that dateTimeNow() counts 100-nanosecond ticks since 1601 by bracketing it between two
 * readings of the system clock.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "opcua/encoding/date_time.h"

namespace opcua {
namespace {

TEST(DateTime, NowIsTheSystemClockInTicksSince1601) {
  const auto before = std::chrono::system_clock::now();
  const DateTime now = dateTimeNow();
  const auto after = std::chrono::system_clock::now();
  // 1601-01-01 to 1970-01-01 is 11644473600 seconds.
  const auto toTicks = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() *
               10 +
           116444736000000000;
  };
  // Conversion to microseconds cuts off up to 9 ticks, so 10 are allowed either way.
  EXPECT_GE(now.ticks, toTicks(before) - 10);
  EXPECT_LE(now.ticks, toTicks(after) + 10);
}

}  // namespace
}  // namespace opcua

/*
 * Checks how a due time becomes a whole number of milliseconds for a timer: 0 when due, rounded up
 * when ahead, and capped at INT_MAX.
 */
#include "subscription_watch.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using Clock = opcua::transport::Clock;
using namespace std::chrono_literals;

TEST(SubscriptionWatch, TimerDelayIsZeroWhenDueAndRoundsUpOtherwise) {
  const Clock::time_point now = Clock::now();
  // Rounding down would fire the timer too early. Thirty days are 2,592,000,000 ms, more than the
  // 2,147,483,647 an int holds, so that row must give the cap and not a negative number.
  const struct Case {
    const char* what;
    Clock::time_point due;
    int delayMs;
  } cases[] = {
      {"at once (the client's time_point::min())", Clock::time_point::min(), 0},
      {"past", now - 3s, 0},
      {"now", now, 0},
      {"a nanosecond ahead", now + 1ns, 1},
      {"1.5 ms ahead", now + 1500us, 2},
      {"10 s ahead", now + 10s, 10000},
      {"beyond what the timer takes", now + std::chrono::hours(24 * 30), INT_MAX},
      {"never (time_point::max())", Clock::time_point::max(), INT_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubscriptionWatch::timerDelayUntil(c.due, now), c.delayMs) << c.what;
  }
}

}  // namespace

#include "write_lag.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = WriteLag::Clock;

// A known sequence, times in ms from t0: write ("w") acknowledged at `at`, or a read ("r")
// that started at `at`, returned at `until` with `value`; then what the read gives.
struct Step {
  char kind;
  int at;
  int until;
  const char* value;
  std::optional<std::uint32_t> lagMs;
  bool stale;
};

TEST(WriteLag, KnownSequence) {
  const Clock::time_point t0{};
  const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  const std::vector<Step> steps = {
      // A read before any write stops nothing and is not stale.
      {'r', 0, 2, "0", std::nullopt, false},
      {'w', 10, 0, "1", std::nullopt, false},
      // Started before the acknowledgement: it neither stops the clock nor counts as stale.
      {'r', 9, 12, "0", std::nullopt, false},
      // Started after it and still the old value: stale.
      {'r', 20, 22, "0", std::nullopt, true},
      {'r', 30, 33, "0", std::nullopt, true},
      // The first read that shows 1 stops its clock when it returned: 45 - 10.
      {'r', 40, 45, "1", 35u, false},
      // Later reads of the same value stop nothing.
      {'r', 50, 51, "1", std::nullopt, false},
      {'w', 1010, 0, "2", std::nullopt, false},
      {'w', 2010, 0, "3", std::nullopt, false},
      // Shows 2 while 3 is acknowledged too: 2's clock stops (1030 - 1010), 3's runs on, stale.
      {'r', 2020, 2030, "2", 1020u, true},
      // A value skipped ahead stops every older clock; the longest is given.
      {'w', 3010, 0, "4", std::nullopt, false},
      {'r', 3020, 3025, "4", 1015u, false},
      // A value no write left (another writer, say) is stale while a clock runs.
      {'w', 4010, 0, "5", std::nullopt, false},
      {'r', 4020, 4021, "99", std::nullopt, true},
      {'r', 4030, 4040, "5", 30u, false},
      // Two clocks run at a stale read: it is one stale read, however many writes it missed.
      {'w', 5010, 0, "6", std::nullopt, false},
      {'w', 5020, 0, "7", std::nullopt, false},
      {'r', 5030, 5031, "5", std::nullopt, true},
      {'r', 5040, 5050, "7", 40u, false},
  };
  WriteLag lag;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.kind == 'w') {
      lag.addWrite(QString::fromLatin1(s.value), ms(s.at));
      continue;
    }
    const WriteLag::ReadOutcome outcome =
        lag.addRead(ms(s.at), ms(s.until), QString::fromLatin1(s.value));
    EXPECT_EQ(outcome.lagMs, s.lagMs) << "step " << i;
    EXPECT_EQ(outcome.stale, s.stale) << "step " << i;
  }
  // Clocks stopped: 35, 1020, 1015 and 15 (writes 3 and 4), 30, 40 and 30 (writes 6 and 7);
  // the figures in µs, the median within the resolution of the statistics.
  EXPECT_EQ(lag.acknowledgedWrites(), 7u);
  EXPECT_EQ(lag.lags().reads(), 7u);
  EXPECT_EQ(lag.lags().maximum(), 1'020'000u);
  EXPECT_NEAR(static_cast<double>(lag.lags().percentile(50)), 35'000, 35'000 / 128);
  EXPECT_EQ(lag.staleReads(), 5u);
  lag.reset();
  EXPECT_EQ(lag.lags().reads(), 0u);
  EXPECT_EQ(lag.staleReads(), 0u);
  EXPECT_EQ(lag.acknowledgedWrites(), 0u);
}

TEST(WriteLag, ValuesThatRepeatAreTakenAsTheNewestWrite) {
  // A Boolean node: odd writes show True, even ones False.
  const Clock::time_point t0{};
  WriteLag lag;
  lag.addWrite("True", t0 + 10ms);
  EXPECT_EQ(lag.addRead(t0 + 20ms, t0 + 25ms, "True").lagMs, 15u);
  lag.addWrite("False", t0 + 1010ms);
  EXPECT_TRUE(lag.addRead(t0 + 1020ms, t0 + 1021ms, "True").stale);
  lag.addWrite("True", t0 + 2010ms);
  // True is write 3 now, the newest: it shows 2 and 3 at once.
  const WriteLag::ReadOutcome outcome = lag.addRead(t0 + 2020ms, t0 + 2022ms, "True");
  EXPECT_EQ(outcome.lagMs, 1012u);
  EXPECT_FALSE(outcome.stale);
}

TEST(WriteLag, ForgetsTheOldestWritesBeyondItsMemory) {
  const Clock::time_point t0{};
  WriteLag lag;
  for (std::size_t i = 0; i <= WriteLag::kRemembered; ++i) {
    lag.addWrite(QString::number(i), t0 + std::chrono::seconds(i));
  }
  // Write 0 is forgotten: its value is unknown now, and every remembered clock still runs.
  const auto later = t0 + std::chrono::seconds(WriteLag::kRemembered + 1);
  EXPECT_TRUE(lag.addRead(later, later, "0").stale);
  EXPECT_EQ(lag.addRead(later, later, QString::number(WriteLag::kRemembered)).lagMs,
            1000u * WriteLag::kRemembered);
  EXPECT_EQ(lag.lags().reads(), WriteLag::kRemembered);
}

}  // namespace

#include "read_time_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "recent_ticks.h"

namespace {

// Nearest rank over a sorted copy: what the histogram must give exactly.
std::uint32_t nearestRank(std::vector<std::uint32_t> values, unsigned percent) {
  std::sort(values.begin(), values.end());
  const std::size_t rank = std::max<std::size_t>(1, (percent * values.size() + 99) / 100);
  return values[rank - 1];
}

struct Case {
  const char* name;
  std::vector<std::uint32_t> dts;
  std::uint32_t median;
  std::uint32_t p99;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace

class ReadTimeStatisticsCases : public testing::TestWithParam<Case> {};

TEST_P(ReadTimeStatisticsCases, ExactFiguresOfAKnownSequence) {
  const Case& c = GetParam();
  ReadTimeStatistics s;
  for (const std::uint32_t dt : c.dts) s.addRead(dt);
  EXPECT_EQ(s.reads(), c.dts.size());
  EXPECT_EQ(s.minimum(), *std::min_element(c.dts.begin(), c.dts.end()));
  EXPECT_EQ(s.maximum(), *std::max_element(c.dts.begin(), c.dts.end()));
  EXPECT_EQ(s.percentile(50), c.median);
  EXPECT_EQ(s.percentile(99), c.p99);
  for (const unsigned p : {0u, 1u, 25u, 50u, 75u, 90u, 99u, 100u}) {
    EXPECT_EQ(s.percentile(p), nearestRank(c.dts, p)) << "percentile " << p;
  }
}

std::vector<std::uint32_t> oneToHundred() {
  std::vector<std::uint32_t> v;
  for (std::uint32_t i = 100; i >= 1; --i) v.push_back(i);
  return v;
}

// 990 fast reads and ten slow ones: the 99th percentile is the last fast one, not a slow one.
std::vector<std::uint32_t> tail() {
  std::vector<std::uint32_t> v(990, 2);
  v.insert(v.end(), 10, 250);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ReadTimeStatisticsCases,
    testing::Values(
        Case{"single", {7}, 7, 7}, Case{"even count takes the lower middle", {1, 2, 3, 4}, 2, 4},
        Case{"one to hundred", oneToHundred(), 50, 99}, Case{"tail", tail(), 2, 2},
        Case{"zero durations", {0, 0, 0, 1}, 0, 1},
        // Across the group boundary and beyond the counted array: a read of over a
        // minute and the largest DT there is.
        Case{"long reads", {255, 256, 65535, 65536, 70000, 4294967295u}, 65535, 4294967295u}),
    [](const testing::TestParamInfo<Case>& param) {
      std::string name = param.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(ReadTimeStatistics, EmptyGivesZeroesAndResetForgetsEverything) {
  ReadTimeStatistics s;
  EXPECT_EQ(s.percentile(50), 0u);
  EXPECT_EQ(s.minimum(), 0u);
  s.addRead(5);
  s.addRead(70000);
  s.addFailedRead();
  s.addFailedWrite();
  s.addFailedWrite();
  EXPECT_EQ(s.failedReads(), 1u);
  EXPECT_EQ(s.failedWrites(), 2u);
  s.reset();
  EXPECT_EQ(s.reads(), 0u);
  EXPECT_EQ(s.failedReads(), 0u);
  EXPECT_EQ(s.failedWrites(), 0u);
  EXPECT_EQ(s.maximum(), 0u);
  EXPECT_EQ(s.countOf(5), 0u);
  EXPECT_EQ(s.countOf(70000), 0u);
  s.addRead(9);
  EXPECT_EQ(s.minimum(), 9u);
  EXPECT_EQ(s.percentile(99), 9u);
}

// Second attempts by the timer that made them, discarded answers by kind; reset forgets them.
TEST(ReadTimeStatistics, SecondAttemptsAndDiscardedAnswersAddUp) {
  using opcua::channel::RefusalKind;
  ReadTimeStatistics s;
  opcua::client::CallCounts read;
  read.retried = 2;
  read.refused = {2, 0, 1, 0};
  opcua::client::CallCounts write;
  write.retried = 1;
  write.refused = {0, 3, 0, 0};
  s.addCalls(false, read);
  s.addCalls(true, write);
  s.addCalls(false, read);
  EXPECT_EQ(s.retriedReads(), 4u);
  EXPECT_EQ(s.retriedWrites(), 1u);
  EXPECT_EQ(s.retried(), 5u);
  EXPECT_EQ(s.refused(RefusalKind::Security), 4u);
  EXPECT_EQ(s.refused(RefusalKind::SequenceNumber), 3u);
  EXPECT_EQ(s.refused(RefusalKind::RequestId), 2u);
  EXPECT_EQ(s.refused(RefusalKind::Decoding), 0u);
  EXPECT_EQ(s.refusedAnswers(), 9u);
  s.reset();
  EXPECT_EQ(s.retried(), 0u);
  EXPECT_EQ(s.refusedAnswers(), 0u);
}

TEST(ReadTimeStatistics, ManyReadsOfFewValuesStayExact) {
  ReadTimeStatistics s;
  for (int i = 0; i < 1'000'000; ++i) s.addRead(static_cast<std::uint32_t>(i % 10));
  EXPECT_EQ(s.reads(), 1'000'000u);
  EXPECT_EQ(s.countOf(3), 100'000u);
  EXPECT_EQ(s.percentile(50), 4u);
  EXPECT_EQ(s.percentile(99), 9u);
}

TEST(RecentTicks, KeepsTheNewestInOrder) {
  RecentTicks ticks(3);
  for (std::uint32_t dt = 1; dt <= 5; ++dt) ticks.add({RecentTicks::Kind::Read, dt});
  ticks.add({RecentTicks::Kind::FailedWrite, 0});
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks.at(0).dtMs, 4u);
  EXPECT_EQ(ticks.at(1).dtMs, 5u);
  EXPECT_EQ(ticks.at(2).kind, RecentTicks::Kind::FailedWrite);
  ticks.clear();
  EXPECT_EQ(ticks.size(), 0u);
  ticks.add({RecentTicks::Kind::FailedRead, 0});
  EXPECT_EQ(ticks.at(0).kind, RecentTicks::Kind::FailedRead);
}

// The sequence numbers of a subscription's notifications: order, wrap, keep-alives, gaps and
// duplicates, and the silence check on the engine clock.
#include "opcua/client/sequence_book.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "skipping_clock.h"

namespace opcua::client {
namespace {

using Arrival = SequenceBook::Arrival;
using std::chrono::milliseconds;

// The largest sequence number; the one after it is 1, since 0 is not used.
constexpr std::uint32_t kMax = 0xFFFFFFFFu;

// One arrival: a notification numbered n, or a keep-alive naming n as the next number.
struct Step {
  // Selects the call: true feeds n to keepAlive, false feeds it to notification.
  bool keepAlive;
  std::uint32_t n;
  Arrival expected;
  // Both stay 0 unless the step is expected to reveal a gap; the loop compares them for every
  // step, so a verdict without a gap must report zeros.
  std::uint32_t firstMissing = 0;
  std::uint32_t missingCount = 0;
};

// Short forms for the table. With the defaults a step is expected to be in order and to report
// nothing missing.
Step data(std::uint32_t n, Arrival a = Arrival::InOrder, std::uint32_t first = 0,
          std::uint32_t count = 0) {
  return {false, n, a, first, count};
}
Step alive(std::uint32_t n, Arrival a = Arrival::InOrder, std::uint32_t first = 0,
           std::uint32_t count = 0) {
  return {true, n, a, first, count};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  // What missing() must return after the last step, oldest first. After a wrap that is not numeric
  // order: the gap from kMax - 1 to 2 leaves kMax, then 1.
  std::vector<std::uint32_t> missingAfter;
};

// Each row feeds its steps to a fresh book. A keep-alive names the next number without using it
// up: after data(3), alive(6) reveals 4 and 5 as missing, and 6 itself is still to come. A missing
// number that arrives late counts as in order and leaves the missing list, while an old number
// that was not missing is a duplicate.
TEST(SequenceBookTest, ArrivalsAreJudgedAsTheNumberingRulesSay) {
  const std::vector<Case> cases = {
      {"in order from 1", {data(1), data(2), data(3)}, {}},
      {"keep-alive names the next number, no gap", {data(1), alive(2), alive(2), data(2)}, {}},
      {"first arrival is a keep-alive", {alive(7), data(7), data(8)}, {}},
      {"wrap from the largest to 1 is no gap", {data(kMax - 1), data(kMax), data(1), data(2)}, {}},
      {"keep-alive before the wrap", {data(kMax - 1), alive(kMax), data(kMax), data(1)}, {}},
      {"keep-alive after the wrap", {data(kMax), alive(1), data(1), alive(2)}, {}},
      {"keep-alive at the wrap naming 1", {data(kMax), alive(1), alive(1), data(1)}, {}},
      {"gap of two", {data(4), data(7, Arrival::Gap, 5, 2)}, {5, 6}},
      {"gap across the wrap skips 0", {data(kMax - 1), data(2, Arrival::Gap, kMax, 2)}, {kMax, 1}},
      {"keep-alive shows a gap", {data(3), alive(6, Arrival::Gap, 4, 2)}, {4, 5}},
      {"keep-alive across the wrap shows a gap",
       {data(kMax), alive(2, Arrival::Gap, 1, 1), data(2)},
       {1}},
      {"duplicate is not handed out twice", {data(1), data(2), data(2, Arrival::Duplicate)}, {}},
      {"an old number is a duplicate",
       {data(10), data(11), data(3, Arrival::Duplicate), data(12)},
       {}},
      {"a missing one that comes late fills its place",
       {data(1), data(3, Arrival::Gap, 2, 1), data(2), data(4)},
       {}},
      {"0 is never a number",
       {data(1), data(0, Arrival::Duplicate), alive(0, Arrival::Duplicate), data(2)},
       {}},
      {"stale keep-alive naming the last number",
       {data(5), alive(5, Arrival::Duplicate), data(6)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new book for each row, because the first arrival sets where the numbering starts; numbers
    // left from the row before would turn it into a gap or a duplicate.
    SequenceBook book;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      // The verdict speaks about this one arrival only; what is still open over all steps is
      // checked after the loop.
      const SequenceBook::Verdict verdict =
          step.keepAlive ? book.keepAlive(step.n) : book.notification(step.n);
      EXPECT_EQ(verdict.arrival, step.expected);
      EXPECT_EQ(verdict.firstMissing, step.firstMissing);
      EXPECT_EQ(verdict.missingCount, step.missingCount);
    }
    EXPECT_EQ(book.missing(), c.missingAfter);
  }
}

// A settled number is closed for good: it leaves the missing list, and a later arrival of it is a
// duplicate, where an unsettled one would still fill its place. The second half shows that the
// list of missing numbers is bounded while the verdict still reports the gap in full.
TEST(SequenceBookTest, SettledNumbersLeaveTheMissingAndALargeGapIsBounded) {
  SequenceBook book;
  book.notification(1);
  book.notification(5);
  EXPECT_EQ(book.missing(), (std::vector<std::uint32_t>{2, 3, 4}));
  // Taken from the middle of 2, 3, 4, so both neighbours have to stay.
  book.settle(3);
  EXPECT_EQ(book.missing(), (std::vector<std::uint32_t>{2, 4}));
  // Republished once, it is a duplicate when it comes again.
  EXPECT_EQ(book.notification(3).arrival, Arrival::Duplicate);

  SequenceBook large;
  large.notification(100);
  // The numbers 101 to 1100 are skipped, which makes a gap of exactly 1000.
  const SequenceBook::Verdict verdict = large.notification(100 + 1000 + 1);
  EXPECT_EQ(verdict.arrival, Arrival::Gap);
  EXPECT_EQ(verdict.missingCount, 1000u);
  EXPECT_EQ(large.missing().size(), SequenceBook::kMaxMissing);
  // The oldest numbers of the gap are the ones kept; those beyond kMaxMissing are counted by
  // givenUp() instead.
  EXPECT_EQ(large.missing().front(), 101u);
  EXPECT_EQ(large.givenUp(), 1000u - SequenceBook::kMaxMissing);
  // After a reset nothing is expected: any number starts afresh.
  large.reset();
  EXPECT_TRUE(large.missing().empty());
  EXPECT_EQ(large.notification(7).arrival, Arrival::InOrder);
}

// The clock is moved by hand, so no real waiting is needed. silentNow changes the book: it returns
// true once when the limit has passed and then disarms the check until the next answer, so asking
// twice is not the same as asking once.
TEST(SequenceBookTest, SilenceIsCountedOncePerSilenceOnTheEngineClock) {
  testsupport::SkippingClock clock;
  const transport::EngineClock engine = clock.engineClock();
  SequenceBook book;
  // Before the first answer there is nothing to measure from, and the largest time point stands
  // for no check due.
  EXPECT_EQ(book.silenceDueAt(), transport::Clock::time_point::max());
  const milliseconds limit(1100);  // keep-alive 10 x 100 ms plus one interval
  // Read once and reused, so that the due time can be compared exactly.
  const auto answeredAt = engine.steadyNow();
  book.answered(answeredAt, limit);
  EXPECT_EQ(book.silenceDueAt(), answeredAt + limit);
  EXPECT_FALSE(book.silentNow(engine.steadyNow()));
  clock.skip(milliseconds(1000));
  EXPECT_FALSE(book.silentNow(engine.steadyNow()));
  // 1000 + 200 ms is past the limit of 1100 ms.
  clock.skip(milliseconds(200));
  EXPECT_TRUE(book.silentNow(engine.steadyNow()));
  // The same silence is not counted again, however long it lasts.
  clock.skip(milliseconds(5000));
  EXPECT_FALSE(book.silentNow(engine.steadyNow()));
  EXPECT_EQ(book.silenceDueAt(), transport::Clock::time_point::max());
  // An answer ends it; the next silence counts once more.
  book.answered(engine.steadyNow(), limit);
  EXPECT_FALSE(book.silentNow(engine.steadyNow()));
  // This skip alone covers the full limit, counted from the new answer and not from the first one.
  clock.skip(milliseconds(1100));
  EXPECT_TRUE(book.silentNow(engine.steadyNow()));
}

}  // namespace
}  // namespace opcua::client

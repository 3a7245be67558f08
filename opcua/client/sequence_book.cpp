/*
 * Keeps account of a run of sequence numbers: notification() and keepAlive() hand what they cannot
 * settle themselves to arrived(), which compares the number with expected_ and calls it in order,
 * a gap or a duplicate. Skipped numbers wait in missing_ until they arrive late or settle() takes
 * them out, and handled ones go into the ring recent_. Apart from that, answered() sets a deadline
 * for silence that silentNow() reports once.
 */
#include "opcua/client/sequence_book.h"

#include <algorithm>

namespace opcua::client {
namespace {

// A number this far ahead of the one expected or more is taken as one from the past.
constexpr std::uint32_t kAheadAtMost = 0x7FFFFFFFu;

}  // namespace

void SequenceBook::reset() {
  expected_ = 0;
  missing_.clear();
  recent_.fill(0);
  recentNext_ = 0;
}

void SequenceBook::remember(std::uint32_t n) {
  recent_[recentNext_] = n;
  recentNext_ = (recentNext_ + 1) % recent_.size();
}

SequenceBook::Verdict SequenceBook::arrived(std::uint32_t n, std::uint32_t nextExpected,
                                            bool keepAlive) {
  Verdict verdict;
  if (expected_ == 0 || n == expected_) {
    expected_ = nextExpected;
    return verdict;
  }
  // With 5 expected, 8 is 3 ahead, a gap of 5, 6 and 7; 3 comes out as 4294967293 ahead and so is
  // from the past.
  const std::uint32_t ahead = distance(expected_, n);
  if (ahead >= kAheadAtMost ||
      (!keepAlive && std::find(recent_.begin(), recent_.end(), n) != recent_.end())) {
    verdict.arrival = Arrival::Duplicate;
    return verdict;
  }
  verdict.arrival = Arrival::Gap;
  verdict.firstMissing = expected_;
  verdict.missingCount = ahead;
  std::uint32_t m = expected_;
  for (std::uint32_t i = 0; i < ahead; ++i, m = next(m)) {
    if (missing_.size() == kMaxMissing) {
      // With missing_ empty and 100 numbers skipped, 64 are kept and 100 - 64 = 36 are added here.
      givenUp_ += ahead - i;
      break;
    }
    missing_.push_back(m);
  }
  expected_ = nextExpected;
  return verdict;
}

SequenceBook::Verdict SequenceBook::notification(std::uint32_t n) {
  if (n == 0) return {Arrival::Duplicate, 0, 0};
  // A missing one that comes late after all is in order for what it is.
  if (const auto late = std::find(missing_.begin(), missing_.end(), n); late != missing_.end()) {
    missing_.erase(late);
    remember(n);
    return {};
  }
  if (std::find(recent_.begin(), recent_.end(), n) != recent_.end()) {
    return {Arrival::Duplicate, 0, 0};
  }
  const Verdict verdict = arrived(n, next(n), false);
  if (verdict.arrival != Arrival::Duplicate) remember(n);
  return verdict;
}

SequenceBook::Verdict SequenceBook::keepAlive(std::uint32_t n) {
  if (n == 0) return {Arrival::Duplicate, 0, 0};
  return arrived(n, n, true);
}

void SequenceBook::settle(std::uint32_t n) {
  const auto found = std::find(missing_.begin(), missing_.end(), n);
  if (found != missing_.end()) missing_.erase(found);
  // Remembered even when it was given up as lost, so that the message turning up later counts as a
  // duplicate.
  remember(n);
}

void SequenceBook::answered(transport::Clock::time_point at, transport::Clock::duration limit) {
  silentAt_ = at + limit;
  silenceCounted_ = false;
}

bool SequenceBook::silentNow(transport::Clock::time_point now) {
  if (silenceCounted_ || now < silentAt_) return false;
  silenceCounted_ = true;
  return true;
}

transport::Clock::time_point SequenceBook::silenceDueAt() const {
  return silenceCounted_ ? transport::Clock::time_point::max() : silentAt_;
}

}  // namespace opcua::client

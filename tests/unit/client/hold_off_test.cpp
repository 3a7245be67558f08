// The hold-off after slow failures: its lengths while an endpoint stays silent, the reset at an
// answer, and the calls it turns away.
#include "opcua/client/hold_off.h"

#include <gtest/gtest.h>

#include <vector>

#include "opcua/client/client_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::client {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using transport::Clock;

constexpr milliseconds kFirst = 5s;
constexpr milliseconds kLongest = 60s;

// The lengths of count hold-offs in a row, each starting where the one before ended.
std::vector<milliseconds> lengthsInARow(EndpointHoldOff& holdOff, int count,
                                        Clock::time_point& now) {
  std::vector<milliseconds> lengths;
  for (int i = 0; i < count; ++i) {
    const milliseconds length = holdOff.nextLength(kFirst, kLongest);
    holdOff.hold(now + length, length, status::BadTimeout, "still");
    lengths.push_back(length);
    now += length;
  }
  return lengths;
}

TEST(EndpointHoldOffTest, DoublesWhileTheEndpointStaysSilentAndStartsOverAtAnAnswer) {
  EndpointHoldOff holdOff;
  Clock::time_point now = Clock::now();
  EXPECT_EQ(lengthsInARow(holdOff, 6, now),
            (std::vector<milliseconds>{5s, 10s, 20s, 40s, 60s, 60s}));
  holdOff.answered();
  EXPECT_EQ(lengthsInARow(holdOff, 2, now), (std::vector<milliseconds>{5s, 10s}));
  // A first length beyond the longest is kept once, then capped.
  holdOff.answered();
  EXPECT_EQ(holdOff.nextLength(90s, kLongest), 90s);
}

TEST(EndpointHoldOffTest, TurnsCallsAwayWithItsTextUntilItsEnd) {
  EndpointHoldOff holdOff;
  const Clock::time_point start = Clock::now();
  holdOff.throwIfHeld(start);  // nothing held yet
  holdOff.hold(start + kFirst, kFirst, status::BadTimeout,
               "Zeitüberschreitung (kein neuer Versuch bis 12:00:05)");
  for (const Clock::time_point at : {start, start + kFirst - 1ms}) {
    try {
      holdOff.throwIfHeld(at);
      ADD_FAILURE() << "not held";
    } catch (const ClientError& e) {
      EXPECT_EQ(e.status(), status::BadTimeout);
      EXPECT_STREQ(e.what(), "Zeitüberschreitung (kein neuer Versuch bis 12:00:05)");
    }
  }
  EXPECT_NO_THROW(holdOff.throwIfHeld(start + kFirst));
}

TEST(HoldOffsTest, OneHoldOffPerUrl) {
  HoldOffs holdOffs;
  EndpointHoldOff& first = holdOffs.of("opc.tcp://127.0.0.1:4840/A");
  EXPECT_EQ(&holdOffs.of("opc.tcp://127.0.0.1:4840/A"), &first);
  EXPECT_NE(&holdOffs.of("opc.tcp://127.0.0.1:4840/B"), &first);
}

}  // namespace
}  // namespace opcua::client

/*
 * Checks the text that heldOffText builds from a failure text and the end of a hold-off: the
 * failure comes first, then the local clock time in brackets. The table covers rounding to whole
 * seconds and the changes between winter and summer time.
 */
#include "opcua/client/held_off_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "time_zone.h"

namespace opcua::client {
namespace {

using namespace std::chrono;

TEST(HeldOffText, EarlierFailureThenUntilWhenInLocalTime) {
  // The expected clock texts hold for Berlin only, so the zone has to stay set until the last row
  // has run.
  const testsupport::InTimeZone berlin("Europe/Berlin");
  struct Case {
    const char* name;
    sys_time<milliseconds> until;
    const char* clock;
  };
  const sys_days spring = 2024y / March / 31;
  const sys_days autumn = 2024y / October / 27;
  // Ends are given in UTC. 08:14:04.100 rounds up to 08:14:05 and shows as 09:14:05 in winter. In
  // autumn 00:30 and 01:30 UTC both show as 02:30:00.
  const Case cases[] = {
      {"winter time", sys_days{2026y / December / 16} + 8h + 14min + 5s, "09:14:05"},
      {"a part of a second rounds up", sys_days{2026y / December / 16} + 8h + 14min + 4100ms,
       "09:14:05"},
      {"summer time", sys_days{2026y / July / 1} + 7h, "09:00:00"},
      // 01:00 UTC is when Berlin's clocks jump from 02:00 to 03:00.
      {"rounded up across the spring gap", spring + 59min + 59s + 200ms, "03:00:00"},
      {"first pass of the doubled hour", autumn + 30min, "02:30:00"},
      {"second pass of the doubled hour", autumn + 1h + 30min, "02:30:00"},
      {"rounded up past midnight", sys_days{2026y / December / 31} + 22h + 59min + 59s + 1ms,
       "00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heldOffText("Zeitüberschreitung, Status BadTimeout (0x800A0000)", c.until),
              std::string("Zeitüberschreitung, Status BadTimeout (0x800A0000) (kein neuer "
                          "Versuch bis ") +
                  c.clock + ")")
        << c.name;
  }
}

}  // namespace
}  // namespace opcua::client

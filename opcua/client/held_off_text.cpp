/*
 * Builds the message for a call turned away during a hold-off, with its end in local time.
 */
#include "opcua/client/held_off_text.h"

#include <cstdio>
#include <ctime>

namespace opcua::client {

std::string heldOffText(const std::string& failure, std::chrono::system_clock::time_point until) {
  // Rounding comes before the conversion to whole seconds: 09:14:04.2 shows as 09:14:05.
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::ceil<std::chrono::seconds>(until));
  std::tm local{};
  localtime_r(&seconds, &local);
  char clock[40];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return failure + " (kein neuer Versuch bis " + clock + ")";
}

}  // namespace opcua::client

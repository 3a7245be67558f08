/*
 * Formats a time point through localtime_r and snprintf, with the milliseconds worked out
 * separately.
 */
#include "local_time_text.h"

#include <cstdio>
#include <ctime>

int writeLocalTimeText(char* out, std::size_t size, std::chrono::system_clock::time_point when,
                       char separator) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
  // floor keeps the millisecond part at 0 to 999 before 1970 too: -1 ms gives second -1, and -1 +
  // 1000 = 999.
  const auto seconds =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(ms).count());
  std::tm local{};
  localtime_r(&seconds, &local);
  return std::snprintf(out, size, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, separator, local.tm_hour, local.tm_min,
                       local.tm_sec, static_cast<int>(ms.count() - seconds * 1000LL));
}

#pragma once

#include <cstdint>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"

namespace opcua {

// OPC 10000-6, 5.2.2.5: Int64 count of 100 ns ticks since 1601-01-01 UTC.
struct DateTime {
  std::int64_t ticks = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

inline void decode(Cursor& c, DateTime& v) { v.ticks = c.readInt64(); }
inline void encode(Writer& w, const DateTime& v) { w.writeInt64(v.ticks); }

inline constexpr std::int64_t kTicksPerDay = 864'000'000'000;

DateTime dateTimeNow();

// OLE automation date: days since 1899-12-30 as a double, no time zone.
// For negative values the fraction still counts the time of day forwards:
// -1.25 is 1899-12-29 06:00. Conversion back rounds to the millisecond,
// about the precision a double of days holds. fromOleDate throws
// std::out_of_range outside the OLE range (years 100 to 9999) or for NaN.
// Both keep to the range OPC UA names (OPC 10000-6, 5.2.2.5): ticks 0 and
// below are 1601-01-01 00:00, 9999-12-31 23:59:59 and later are Int64 max.
double toOleDate(DateTime t);
DateTime fromOleDate(double oleDate);

}  // namespace opcua

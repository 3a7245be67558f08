/*
 * Represents a point in time as a bare tick count that travels as one Int64, through the decode
 * and encode overloads the array templates call.
 */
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

// 86,400 seconds of 10,000,000 ticks each.
inline constexpr std::int64_t kTicksPerDay = 864'000'000'000;

DateTime dateTimeNow();

}  // namespace opcua

#pragma once

#include <cstdint>

#include "opcua/encoding/date_time.h"

namespace opcua::com {

// OLE automation date: days since 1899-12-30 as a double, no time zone. For negative values
// the fraction still counts the time of day forwards: -1.25 is 1899-12-29 06:00.
using OleDate = double;

// A finite OLE date as the calendar reads it: whole days since 1899-12-30 and the time of
// day, rounded to the millisecond (about the precision a double of days holds); rounding up
// to midnight carries into the next day.
struct OleDateParts {
  std::int64_t days = 0;
  std::int64_t millisecondOfDay = 0;
};
OleDateParts splitOleDate(OleDate date);

OleDate toOleDate(DateTime t);
// Throws ComError(DISP_E_OVERFLOW) outside the OLE range (years 100 to 9999) or for NaN.
DateTime fromOleDate(OleDate date);

}  // namespace opcua::com

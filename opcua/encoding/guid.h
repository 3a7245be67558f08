#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"

namespace opcua {

// OPC 10000-6, 5.2.2.6: Data1..Data3 little-endian, Data4 as eight bytes.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
  // Field by field, so that a Guid can key a map (the class registry's ids).
  friend auto operator<=>(const Guid&, const Guid&) = default;
};

void decode(Cursor& c, Guid& v);
void encode(Writer& w, const Guid& v);

// Text form "C496578A-0DFE-4B8F-870A-745238C6AEAE" (upper case on output,
// either case on input). parseGuid throws StackError(BadInvalidArgument) for any other text.
std::string formatGuid(const Guid& g);
Guid parseGuid(std::string_view text);

}  // namespace opcua

/*
 * Converts GUIDs between the struct, its 16 bytes on the wire and its 36-character text. The first
 * three fields are integers and the last eight bytes a plain sequence, so the text shows the
 * integers most significant digit first and the sequence in stored order. Parsing accepts one
 * layout with fixed dash positions and throws for the rest.
 */
#include "opcua/encoding/guid.h"

#include <algorithm>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua {

void decode(Cursor& c, Guid& v) {
  v.data1 = c.readUInt32();
  v.data2 = c.readUInt16();
  v.data3 = c.readUInt16();
  auto tail = c.bytes(8, "Guid");
  std::copy(tail.begin(), tail.end(), v.data4.begin());
}

void encode(Writer& w, const Guid& v) {
  w.writeUInt32(v.data1);
  w.writeUInt16(v.data2);
  w.writeUInt16(v.data3);
  w.writeBytes(v.data4);
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Takes the digits from the top nibble down and keeps leading zeros: 0x0DFE with 4 digits shifts
// by 12, 8, 4 and 0 and gives "0DFE".
void appendHex(std::string& out, std::uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHex[(value >> (4 * i)) & 0xF];
}

[[noreturn]] void notAGuid(std::string_view text) {
  throw StackError(status::BadInvalidArgument, "ungültige GUID \"" + std::string(text) + "\"");
}

int hexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

std::string formatGuid(const Guid& g) {
  std::string out;
  out.reserve(36);
  appendHex(out, g.data1, 8);
  out += '-';
  appendHex(out, g.data2, 4);
  out += '-';
  appendHex(out, g.data3, 4);
  out += '-';
  for (std::size_t i = 0; i < 8; ++i) {
    // The fourth text group is the first two bytes of data4, the fifth the other six.
    if (i == 2) out += '-';
    appendHex(out, g.data4[i], 2);
  }
  return out;
}

Guid parseGuid(std::string_view text) {
  // Positions of the hex digit pairs in "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    notAGuid(text);
  }
  std::array<std::uint8_t, 16> bytes{};
  std::size_t b = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each dash-separated group has an even number of digits, so a pair starting at i stays inside
    // its group and i + 1 stays below 36. The 32 digits fill the 16 bytes exactly; a dash
    // elsewhere fails in hexDigit.
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    const int hi = hexDigit(text[i]);
    const int lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) notAGuid(text);
    bytes[b++] = static_cast<std::uint8_t>(hi * 16 + lo);
    ++i;
  }
  Guid g;
  // The text has the high byte first: "C496578A" gives C4, 96, 57, 8A and so 0xC496578A.
  g.data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
            static_cast<std::uint32_t>(bytes[1]) << 16 | static_cast<std::uint32_t>(bytes[2]) << 8 |
            bytes[3];
  g.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  g.data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  std::copy(bytes.begin() + 8, bytes.end(), g.data4.begin());
  return g;
}

}  // namespace opcua

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"

namespace opcua {

// Symbolic constants, e.g. status::BadNodeIdUnknown == 0x80340000.
namespace status {
#define TERVALO_STATUS_CODE(name, value) inline constexpr std::uint32_t name = value;
#include "opcua/encoding/status_code_list.h"
#undef TERVALO_STATUS_CODE
}  // namespace status

// Severity lives in the top two bits (OPC 10000-4, 7.39).
constexpr bool isGood(std::uint32_t code) noexcept { return (code >> 30) == 0; }
constexpr bool isUncertain(std::uint32_t code) noexcept { return (code >> 30) == 1; }
constexpr bool isBad(std::uint32_t code) noexcept { return (code >> 30) >= 2; }
// The code without its info bits (the lower 16), as the named constants are.
constexpr std::uint32_t codeBits(std::uint32_t code) noexcept { return code & 0xFFFF0000u; }

// OPC 10000-6, 5.2.2.11: a UInt32.
struct StatusCode {
  std::uint32_t value = status::Good;
  constexpr bool isGood() const noexcept { return opcua::isGood(value); }
  constexpr bool isUncertain() const noexcept { return opcua::isUncertain(value); }
  constexpr bool isBad() const noexcept { return opcua::isBad(value); }
  friend bool operator==(const StatusCode&, const StatusCode&) = default;
};

inline void decode(Cursor& c, StatusCode& v) { v.value = c.readUInt32(); }
inline void encode(Writer& w, const StatusCode& v) { w.writeUInt32(v.value); }

// "BadNodeIdUnknown"; the info bits (lower 16) do not affect the lookup.
// Unknown codes give the hex form "0x80AB0000".
std::string statusCodeName(std::uint32_t code);
// "BadNodeIdUnknown (0x80340000)": the name and the full code in hex; an
// unknown code is given once, in hex.
std::string formatStatusCode(std::uint32_t code);
// Upper-case, eight digits with "0x" prefix.
std::string statusCodeHex(std::uint32_t code);

}  // namespace opcua

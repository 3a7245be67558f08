#pragma once

#include <cstdint>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"

// UA Binary encode/decode overloads for the fixed-size built-in types
// (OPC 10000-6, 5.2.2.1 to 5.2.2.3). Every built-in and structure type offers
// the same pair: decode(Cursor&, T&) and encode(Writer&, const T&).
namespace opcua {

inline void decode(Cursor& c, bool& v) { v = c.readBoolean(); }
inline void decode(Cursor& c, std::int8_t& v) { v = c.readSByte(); }
inline void decode(Cursor& c, std::uint8_t& v) { v = c.readByte(); }
inline void decode(Cursor& c, std::int16_t& v) { v = c.readInt16(); }
inline void decode(Cursor& c, std::uint16_t& v) { v = c.readUInt16(); }
inline void decode(Cursor& c, std::int32_t& v) { v = c.readInt32(); }
inline void decode(Cursor& c, std::uint32_t& v) { v = c.readUInt32(); }
inline void decode(Cursor& c, std::int64_t& v) { v = c.readInt64(); }
inline void decode(Cursor& c, std::uint64_t& v) { v = c.readUInt64(); }
inline void decode(Cursor& c, float& v) { v = c.readFloat(); }
inline void decode(Cursor& c, double& v) { v = c.readDouble(); }

inline void encode(Writer& w, bool v) { w.writeBoolean(v); }
inline void encode(Writer& w, std::int8_t v) { w.writeSByte(v); }
inline void encode(Writer& w, std::uint8_t v) { w.writeByte(v); }
inline void encode(Writer& w, std::int16_t v) { w.writeInt16(v); }
inline void encode(Writer& w, std::uint16_t v) { w.writeUInt16(v); }
inline void encode(Writer& w, std::int32_t v) { w.writeInt32(v); }
inline void encode(Writer& w, std::uint32_t v) { w.writeUInt32(v); }
inline void encode(Writer& w, std::int64_t v) { w.writeInt64(v); }
inline void encode(Writer& w, std::uint64_t v) { w.writeUInt64(v); }
inline void encode(Writer& w, float v) { w.writeFloat(v); }
inline void encode(Writer& w, double v) { w.writeDouble(v); }
// A string literal would silently pick the bool overload.
void encode(Writer& w, const char* v) = delete;

// Decodes a value of any type that has a decode(Cursor&, T&) overload.
template <class T>
T decode(Cursor& c) {
  T value{};
  decode(c, value);
  return value;
}

}  // namespace opcua

/*
 * Moves extension objects between the wire and a type id, an encoding byte and an uninterpreted
 * body. Array decoding reuses the elements it is given, which works because the single decode
 * overwrites or clears every member.
 */
#include "opcua/encoding/extension_object.h"

#include <string>

#include "opcua/encoding/string_types.h"

namespace opcua {

[[gnu::hot]] void decode(Cursor& c, ExtensionObject& v) {
  decode(c, v.typeId);
  const std::uint8_t enc = c.readByte();
  // Tested before the cast, on the raw byte.
  if (enc > 2) c.fail("ExtensionObject", "unbekannte Rumpfkodierung " + std::to_string(enc));
  v.encoding = static_cast<BodyEncoding>(enc);
  v.body.clear();
  if (v.encoding == BodyEncoding::None) return;
  const std::int32_t n = c.readByteLength("ExtensionObject-Rumpf");
  // A null body and an empty one both end up as an empty vector, and encode writes either as
  // length 0.
  if (n <= 0) return;
  auto bytes = c.bytes(static_cast<std::size_t>(n), "ExtensionObject-Rumpf");
  c.charge(bytes.size(), "ExtensionObject-Rumpf");
  v.body.assign(bytes.begin(), bytes.end());
}

bool decodeArray(Cursor& c, std::vector<ExtensionObject>& out, std::string_view what) {
  const std::int32_t n = c.readArrayLength(what, 1);
  if (n <= 0) {
    out.clear();
    // False reports a null array, true an empty one; out is empty in both cases.
    return n == 0;
  }
  const auto count = static_cast<std::size_t>(n);
  c.charge(count * sizeof(ExtensionObject), what);
  // With 5 old elements and count 3, two are dropped and three decoded over; with 2 old ones, two
  // are decoded over and the third is appended.
  if (out.size() > count) out.resize(count);
  out.reserve(count);
  // decode() sets every member, so an element decoded over is the one on the wire.
  for (std::size_t i = 0; i < count; ++i) decode(c, i < out.size() ? out[i] : out.emplace_back());
  return true;
}

[[gnu::hot]] void encode(Writer& w, const ExtensionObject& v) {
  encode(w, v.typeId);
  w.writeByte(static_cast<std::uint8_t>(v.encoding));
  if (v.encoding != BodyEncoding::None) encodeByteStringBytes(w, v.body);
}

}  // namespace opcua

/*
 * Reads and writes the length-prefixed types. A negative length is null and yields an empty
 * optional, while length 0 yields an empty value. The overloads on optionals keep that difference
 * in both directions; decodeStringOrEmpty and the two functions ending in Bytes serve callers that
 * have no null.
 */
#include "opcua/encoding/string_types.h"

#include <limits>

namespace opcua {

namespace {

[[gnu::hot]] void writeLength(Writer& w, std::size_t n, std::string_view what) {
  // Checked before the cast: a size above 2147483647 does not fit the Int32, where negative values
  // are read as null.
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw EncodeError(std::string(what) + " mit " + std::to_string(n) +
                      " Bytes übersteigt die Int32-Länge");
  }
  w.writeInt32(static_cast<std::int32_t>(n));
}

template <class Out>
std::optional<Out> readBytes(Cursor& c, std::string_view what) {
  const std::int32_t n = c.readByteLength(what);
  if (n < 0) return std::nullopt;
  auto view = c.bytes(static_cast<std::size_t>(n), what);
  // Charged after the view is obtained but before the copy below allocates storage for it.
  c.charge(view.size(), what);
  return Out(view.begin(), view.end());
}

}  // namespace

void decode(Cursor& c, UaString& v) { v = readBytes<std::string>(c, "String"); }
void decode(Cursor& c, UaByteString& v) {
  v = readBytes<std::vector<std::uint8_t>>(c, "ByteString");
}
void decode(Cursor& c, XmlElement& v) { v.xml = readBytes<std::string>(c, "XmlElement"); }

std::string decodeStringOrEmpty(Cursor& c, std::string_view what) {
  auto s = readBytes<std::string>(c, what);
  return s ? std::move(*s) : std::string();
}

[[gnu::hot]] void encodeStringBytes(Writer& w, std::string_view v) {
  writeLength(w, v.size(), "String");
  w.writeBytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
}

[[gnu::hot]] void encodeByteStringBytes(Writer& w, std::span<const std::uint8_t> v) {
  writeLength(w, v.size(), "ByteString");
  w.writeBytes(v);
}

[[gnu::hot]] void encode(Writer& w, const UaString& v) {
  // Null is the length -1 alone, with no bytes after it.
  if (!v) return w.writeInt32(-1);
  encodeStringBytes(w, *v);
}

void encode(Writer& w, const UaByteString& v) {
  if (!v) return w.writeInt32(-1);
  encodeByteStringBytes(w, *v);
}

void encode(Writer& w, const XmlElement& v) { encode(w, v.xml); }

}  // namespace opcua

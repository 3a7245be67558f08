#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"

// String, ByteString and XmlElement (OPC 10000-6, 5.2.2.4, 5.2.2.7, 5.2.2.8):
// Int32 length then the bytes; length -1 is null, kept apart from empty.
namespace opcua {

using UaString = std::optional<std::string>;
using UaByteString = std::optional<std::vector<std::uint8_t>>;

struct XmlElement {
  UaString xml;
  friend bool operator==(const XmlElement&, const XmlElement&) = default;
};

void decode(Cursor& c, UaString& v);
void decode(Cursor& c, UaByteString& v);
void decode(Cursor& c, XmlElement& v);
void encode(Writer& w, const UaString& v);
void encode(Writer& w, const UaByteString& v);
void encode(Writer& w, const XmlElement& v);

// For fields where null and empty mean the same (e.g. a string node id).
std::string decodeStringOrEmpty(Cursor& c, std::string_view what);
void encodeStringBytes(Writer& w, std::string_view v);
void encodeByteStringBytes(Writer& w, std::span<const std::uint8_t> v);

}  // namespace opcua

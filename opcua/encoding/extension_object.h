#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/node_id.h"
#include "opcua/encoding/writer.h"

namespace opcua {

enum class BodyEncoding : std::uint8_t { None = 0, ByteString = 1, Xml = 2 };

// OPC 10000-6, 5.2.2.15: a type id and a body this layer keeps as bytes;
// the message layer decodes bodies whose type it knows.
struct ExtensionObject {
  NodeId typeId;
  BodyEncoding encoding = BodyEncoding::None;
  std::vector<std::uint8_t> body;
  friend bool operator==(const ExtensionObject&, const ExtensionObject&) = default;
};

void decode(Cursor& c, ExtensionObject& v);
void encode(Writer& w, const ExtensionObject& v);
// An array of them as decodeArray (array.h) decodes one, but into the elements already there,
// so that their bodies' storage is kept from message to message (a Publish answer's
// notifications); found by argument-dependent lookup wherever decodeArray is called.
bool decodeArray(Cursor& c, std::vector<ExtensionObject>& out, std::string_view what);

}  // namespace opcua

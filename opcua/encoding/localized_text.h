#pragma once

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/string_types.h"
#include "opcua/encoding/writer.h"

namespace opcua {

// OPC 10000-6, 5.2.2.14: a mask byte saying which of locale and text follow.
struct LocalizedText {
  UaString locale;
  UaString text;
  friend bool operator==(const LocalizedText&, const LocalizedText&) = default;
};

void decode(Cursor& c, LocalizedText& v);
void encode(Writer& w, const LocalizedText& v);

}  // namespace opcua

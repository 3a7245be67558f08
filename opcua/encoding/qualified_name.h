#pragma once

#include <cstdint>
#include <string>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"

namespace opcua {

// OPC 10000-6, 5.2.2.13: UInt16 namespace index, then a String name.
struct QualifiedName {
  std::uint16_t namespaceIndex = 0;
  std::string name;
  // Sent as a null String (the name must be empty): the null QualifiedName that a ReadValueId's
  // dataEncoding must be for any attribute but Value (OPC 10000-4, 7.29). Decoding leaves it
  // unset.
  bool nullName = false;
  friend bool operator==(const QualifiedName&, const QualifiedName&) = default;
};

void decode(Cursor& c, QualifiedName& v);
void encode(Writer& w, const QualifiedName& v);

}  // namespace opcua

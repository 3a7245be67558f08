#include "opcua/encoding/qualified_name.h"

#include "opcua/encoding/string_types.h"

namespace opcua {

void decode(Cursor& c, QualifiedName& v) {
  v.namespaceIndex = c.readUInt16();
  v.name = decodeStringOrEmpty(c, "QualifiedName");
}

void encode(Writer& w, const QualifiedName& v) {
  w.writeUInt16(v.namespaceIndex);
  // A name that is empty goes as a null String, so that an unset QualifiedName is the null one
  // that a ReadValueId's dataEncoding must be for any attribute but Value (OPC 10000-4, 7.29).
  if (v.name.empty()) return w.writeInt32(-1);
  encodeStringBytes(w, v.name);
}

}  // namespace opcua

/*
 * Reads and writes a namespace index followed by a name; a null name is read as an empty one.
 */
#include "opcua/encoding/qualified_name.h"

#include "opcua/encoding/string_types.h"

namespace opcua {

void decode(Cursor& c, QualifiedName& v) {
  v.namespaceIndex = c.readUInt16();
  v.name = decodeStringOrEmpty(c, "QualifiedName");
}

[[gnu::hot]] void encode(Writer& w, const QualifiedName& v) {
  w.writeUInt16(v.namespaceIndex);
  // Length -1 marks a null string; no bytes follow.
  if (v.nullName) return w.writeInt32(-1);
  encodeStringBytes(w, v.name);
}

}  // namespace opcua

#pragma once

#include "opcua/com/variant.h"
#include "opcua/encoding/variant.h"

namespace opcua::com {

// UA value to OLE variant. Types OLE lacks become text (Guid, NodeId, ExpandedNodeId,
// QualifiedName, LocalizedText, XmlElement), bytes (ByteString, ExtensionObject body) or
// their numeric code (StatusCode as VT_UI4); DateTime becomes VT_DATE without time-zone shift.
com::Variant toOleVariant(const opcua::Variant& value);

// OLE variant to the UA value written: each VT to its UA built-in type; VT_EMPTY and
// VT_NULL give the null variant. Types without a UA counterpart fail with
// ComError(DISP_E_TYPEMISMATCH).
opcua::Variant toUaVariant(const com::Variant& value);

}  // namespace opcua::com

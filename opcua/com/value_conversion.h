#pragma once

#include "opcua/com/variant.h"
#include "opcua/encoding/variant.h"

namespace opcua::com {

// UA value to OLE variant. Types OLE lacks become text (Guid, NodeId, ExpandedNodeId,
// QualifiedName, LocalizedText, XmlElement), a byte string (ByteString), VT_ERROR (StatusCode)
// or a record: an ExtensionObject of a standard structure this component knows
// (ServerStatusDataType, BuildInfo) by its fields, any other by its encoding id and body; a
// DataValue and a DiagnosticInfo by the fields they hold. DateTime becomes VT_DATE without
// time-zone shift, the null ExtensionObject the empty variant.
com::Variant toOleVariant(const opcua::Variant& value);

// OLE variant to the UA value written: each VT to its UA built-in type; VT_EMPTY and
// VT_NULL give the null variant. Types without a UA counterpart fail with
// ComError(DISP_E_TYPEMISMATCH).
opcua::Variant toUaVariant(const com::Variant& value);

}  // namespace opcua::com

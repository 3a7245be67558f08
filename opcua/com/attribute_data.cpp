/*
 * Gives a status code its display text, converting the symbolic name to UTF-16.
 */
#include "opcua/com/attribute_data.h"

#include "opcua/com/utf16.h"
#include "opcua/encoding/status_code.h"

namespace opcua::com {

std::u16string UAStatusCode::toString() const { return toUtf16(statusCodeName(value_)); }

}  // namespace opcua::com

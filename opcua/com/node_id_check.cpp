/*
 * Judges a node id by running the parser itself, dropping its result and turning its exception
 * into text for display.
 */
#include "opcua/com/node_id_check.h"

#include "opcua/com/utf16.h"
#include "opcua/encoding/node_id_text.h"

namespace opcua::com {

std::u16string nodeIdTextProblem(std::u16string_view text) {
  try {
    parseExpandedNodeId(toUtf8(text));
    return {};
  } catch (const NodeIdTextError& e) {
    return toUtf16(std::string(e.what()) + " - " + formatStatusCode(e.status()));
  }
}

}  // namespace opcua::com

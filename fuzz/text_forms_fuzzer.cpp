// The texts the program takes from its INI file and hands to the stack: node-id texts and
// endpoint URLs. What parses as a node id is formatted and parsed back to the same id.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "opcua/encoding/node_id_text.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/transport/endpoint_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const opcua::ExpandedNodeId id = opcua::parseExpandedNodeId(text);
    const std::string formatted = opcua::formatExpandedNodeId(id);
    if (!(opcua::parseExpandedNodeId(formatted) == id)) {
      std::fprintf(stderr, "node id text does not parse back: %s\n", formatted.c_str());
      std::abort();
    }
  } catch (const opcua::NodeIdTextError&) {
  }
  try {
    opcua::transport::parseEndpointUrl(text);
  } catch (const opcua::StackError&) {
  }
  return 0;
}

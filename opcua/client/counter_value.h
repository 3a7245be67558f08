#pragma once

#include <cstdint>
#include <optional>

#include "opcua/encoding/node_id.h"
#include "opcua/encoding/variant.h"

namespace opcua::client {

// The rising counter as a value of the node's data type: wrapped as that type wraps (its low
// bits, two's complement for the signed ones), odd or even for Boolean, its decimal text for
// String. Any other type, or none known, gives Int32 with the counter's bits, as the program
// has always written it.
// What a counter write sent and what the server said to it.
struct CounterWrite {
  StatusCode result;
  Variant value;
};

Variant counterValue(const std::optional<NodeId>& dataType, std::uint32_t counter);

// Whether counterValue writes the type as itself: Boolean to Double and String.
bool counterTypeKnown(const std::optional<NodeId>& dataType);

}  // namespace opcua::client

/*
 * Turns a rising counter into a Variant of the type that a node's DataType id names. Both public
 * functions go through builtInTypeOf, which answers Null for an id it cannot map, so the test for
 * a known type and the conversion judge an id alike.
 */
#include "opcua/client/counter_value.h"

#include <string>

namespace opcua::client {

namespace {

// The DataType of a built-in type is the node i=<its id> (OPC 10000-6, 5.1.2).
[[gnu::hot]] VariantType builtInTypeOf(const std::optional<NodeId>& dataType) {
  // A small number in another namespace is not a built-in type, and get_if gives null for an
  // identifier that is not numeric.
  const std::uint32_t* id = dataType && dataType->namespaceIndex == 0
                                ? std::get_if<std::uint32_t>(&dataType->identifier)
                                : nullptr;
  // The range is checked before the cast: i=12 gives String, i=290 gives Null.
  return id && *id <= static_cast<std::uint32_t>(VariantType::DiagnosticInfo)
             ? static_cast<VariantType>(*id)
             : VariantType::Null;
}

}  // namespace

bool counterTypeKnown(const std::optional<NodeId>& dataType) {
  const VariantType type = builtInTypeOf(dataType);
  return type >= VariantType::Boolean && type <= VariantType::String;
}

[[gnu::hot]] Variant counterValue(const std::optional<NodeId>& dataType, std::uint32_t counter) {
  switch (builtInTypeOf(dataType)) {
    case VariantType::Boolean:
      return Variant::scalar(counter % 2 == 1);
    case VariantType::SByte:
      // 200 is written as -56, and 256 as 0.
      return Variant::scalar(static_cast<std::int8_t>(counter));
    case VariantType::Byte:
      return Variant::scalar(static_cast<std::uint8_t>(counter));
    case VariantType::Int16:
      return Variant::scalar(static_cast<std::int16_t>(counter));
    case VariantType::UInt16:
      return Variant::scalar(static_cast<std::uint16_t>(counter));
    case VariantType::UInt32:
      return Variant::scalar(counter);
    case VariantType::Int64:
      return Variant::scalar(static_cast<std::int64_t>(counter));
    case VariantType::UInt64:
      return Variant::scalar(static_cast<std::uint64_t>(counter));
    case VariantType::Float:
      // Above 16777216 neighbouring counters can round to the same float: 16777217 becomes
      // 16777216.
      return Variant::scalar(static_cast<float>(counter));
    case VariantType::Double:
      return Variant::scalar(static_cast<double>(counter));
    case VariantType::String:
      return Variant::scalar(UaString(std::to_string(counter)));
    default:
      // Int32 itself also ends here; 4294967295 is written as -1.
      return Variant::scalar(static_cast<std::int32_t>(counter));
  }
}

}  // namespace opcua::client

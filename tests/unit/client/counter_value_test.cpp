/*
 * Runs counterValue over a table of data type node ids and counter values and compares the Variant
 * it returns, type and value alike. A small integer type gets the counter reduced to its width,
 * and wider or floating types get it whole. Anything that is not one of the handled built-in ids
 * in namespace 0 ends as Int32.
 */
#include "opcua/client/counter_value.h"

#include <gtest/gtest.h>

#include <limits>

namespace opcua::client {
namespace {

struct Case {
  const char* name;
  // Empty when the node's type is not known; that case is expected to give an Int32 as well.
  std::optional<NodeId> dataType;
  std::uint32_t counter;
  Variant expected;
};

// A built-in type's node id is its VariantType number in namespace 0, so the enum value serves
// directly as the numeric identifier.
NodeId builtIn(VariantType type) { return NodeId(0, static_cast<std::uint32_t>(type)); }

TEST(CounterValue, TakesTheTypeAndWrapsAsItWraps) {
  const std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
  // The narrow rows keep the low bits: 200 - 256 = -56 as SByte, 300 - 256 = 44 as Byte, 40000 -
  // 65536 = -25536 as Int16. The String row lies above the Int32 maximum, so it shows that the
  // text is made from the unsigned counter.
  const Case cases[] = {
      {"Boolean odd", builtIn(VariantType::Boolean), 7, Variant::scalar(true)},
      {"Boolean even", builtIn(VariantType::Boolean), 8, Variant::scalar(false)},
      {"SByte wraps negative", builtIn(VariantType::SByte), 200, Variant::scalar(std::int8_t{-56})},
      {"SByte wraps round", builtIn(VariantType::SByte), 300, Variant::scalar(std::int8_t{44})},
      {"Byte wraps", builtIn(VariantType::Byte), 300, Variant::scalar(std::uint8_t{44})},
      {"Int16 wraps", builtIn(VariantType::Int16), 40000, Variant::scalar(std::int16_t{-25536})},
      {"UInt16 wraps", builtIn(VariantType::UInt16), 70001, Variant::scalar(std::uint16_t{4465})},
      {"Int32 from 2^31 on", builtIn(VariantType::Int32), 2147483648u,
       Variant::scalar(std::int32_t{std::numeric_limits<std::int32_t>::min()})},
      {"UInt32", builtIn(VariantType::UInt32), top, Variant::scalar(top)},
      {"Int64 holds it whole", builtIn(VariantType::Int64), top,
       Variant::scalar(std::int64_t{4294967295})},
      {"UInt64", builtIn(VariantType::UInt64), top, Variant::scalar(std::uint64_t{4294967295})},
      {"Float", builtIn(VariantType::Float), 42, Variant::scalar(42.0f)},
      {"Double", builtIn(VariantType::Double), top, Variant::scalar(4294967295.0)},
      {"String", builtIn(VariantType::String), 4000000001u,
       Variant::scalar(UaString("4000000001"))},
      {"DateTime: Int32", builtIn(VariantType::DateTime), 5, Variant::scalar(std::int32_t{5})},
      {"a subtype (Duration, i=290): Int32", NodeId(0, 290), 5, Variant::scalar(std::int32_t{5})},
      {"another namespace's i=6: Int32", NodeId(2, 6u), 5, Variant::scalar(std::int32_t{5})},
      {"a string id: Int32", NodeId(0, std::string("Int16")), 5, Variant::scalar(std::int32_t{5})},
      {"no type known: Int32", std::nullopt, top, Variant::scalar(std::int32_t{-1})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(counterValue(c.dataType, c.counter), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace opcua::client

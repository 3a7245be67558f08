#pragma once

#include <cstdint>
#include <string>

#include "opcua/com/variant.h"

namespace opcua::com {

class UAStatusCode {
 public:
  UAStatusCode() = default;
  explicit UAStatusCode(std::uint32_t value) : value_(value) {}
  std::uint32_t value() const { return value_; }
  // Symbolic name ("Good", "BadNodeIdUnknown"); the hex form for an unknown code.
  std::u16string toString() const;
  bool isBad() const { return (value_ >> 30) >= 2; }

 private:
  std::uint32_t value_ = 0;
};

// Attribute data (interface _UAAttributeData) as Read returns it.
struct UAAttributeData {
  Variant value;
  OleDate serverTimestamp = 0;
  OleDate sourceTimestamp = 0;
  UAStatusCode statusCode;
};

}  // namespace opcua::com

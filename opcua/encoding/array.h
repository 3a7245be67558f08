#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"

// Arrays (OPC 10000-6, 5.2.5): Int32 length, -1 for null, then the elements.
// A null array decodes as empty (decodeArray says which it was); an empty vector encodes
// with length 0.
namespace opcua {

namespace detail {
// Fewest bytes one encoded element can take; lets hostile lengths fail
// before anything is allocated.
template <class T>
inline constexpr std::size_t kMinEncodedSize = std::is_arithmetic_v<T> ? sizeof(T) : 1;
}  // namespace detail

// False for a null array (length -1).
template <class T>
bool decodeArray(Cursor& c, std::vector<T>& out, std::string_view what) {
  const std::int32_t n = c.readArrayLength(what, detail::kMinEncodedSize<T>);
  out.clear();
  if (n <= 0) return n == 0;
  // Charged before anything is allocated: the claim is only checked against the bytes
  // left, and an element in memory may be far larger than its encoding.
  c.charge(static_cast<std::size_t>(n) * sizeof(T), what);
  out.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    T element{};
    decode(c, element);
    out.push_back(std::move(element));
  }
  return true;
}

template <class T>
void encodeArray(Writer& w, const std::vector<T>& values) {
  if (values.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw EncodeError("Feld mit " + std::to_string(values.size()) +
                      " Elementen übersteigt die Int32-Länge");
  }
  w.writeInt32(static_cast<std::int32_t>(values.size()));
  for (const auto& v : values) encode(w, v);
}

}  // namespace opcua

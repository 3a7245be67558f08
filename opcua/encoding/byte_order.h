#pragma once

#include <bit>
#include <cstddef>

namespace opcua {

// value with its bytes in UA Binary's order (little-endian) in memory, or back: the same value
// on a little-endian machine, its bytes reversed on a big-endian one.
template <class T>
T littleEndian(T value) {
  if constexpr (std::endian::native == std::endian::big) {
    T out = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      out = static_cast<T>((out << 8) | ((value >> (8 * i)) & 0xFF));
    }
    return out;
  }
  return value;
}

}  // namespace opcua

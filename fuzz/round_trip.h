#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"

namespace fuzz {

// Stops the run when a value that decoded cannot be written back as the same bytes: what we
// decode and what we encode must agree (compared as bytes, so NaN payloads pass).
template <class T, class Decode, class Encode>
void checkRoundTrip(const T& first, Decode decodeFn, Encode encodeFn) {
  opcua::Writer once;
  encodeFn(once, first);
  opcua::Cursor again(once.data());
  T second = decodeFn(again);
  opcua::Writer twice;
  encodeFn(twice, second);
  const auto a = once.data();
  const auto b = twice.data();
  if (!again.atEnd() || !std::equal(a.begin(), a.end(), b.begin(), b.end())) {
    std::fprintf(stderr, "re-encoding differs (%zu and %zu bytes)\n", a.size(), b.size());
    std::abort();
  }
}

}  // namespace fuzz

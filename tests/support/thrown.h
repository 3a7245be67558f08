#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace testsupport {

// The exception of type E that f throws; the test fails when f throws none. E is one of the
// stack's errors, built from a status or code and a text, or from a text alone.
template <class E, class F>
E thrownBy(F f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "nothing thrown";
  if constexpr (std::is_constructible_v<E, std::uint32_t, std::string>) {
    return E(0, "");
  } else {
    return E(std::string());
  }
}

}  // namespace testsupport

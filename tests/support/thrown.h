#pragma once

#include <gtest/gtest.h>

namespace opcua::testing {

// The exception of type E that f throws; the test fails when f throws none. E is one of the
// stack's errors, built from a status or code and a text.
template <class E, class F>
E thrownBy(F f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "nothing thrown";
  return E(0, "");
}

}  // namespace opcua::testing

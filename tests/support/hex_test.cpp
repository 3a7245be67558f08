// The hex the reference scripts and the tests exchange bytes in.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hex.h"

namespace testsupport {
namespace {

TEST(Hex, WritesTwoLowercaseDigitsAByteAndReadsThemBack) {
  const struct {
    Bytes bytes;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0A, 0xF0, 0xFF}, "0af0ff"},
      {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}, "123456789abcde"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(c.bytes), c.text);
    EXPECT_EQ(fromHex(c.text), c.bytes) << c.text;
  }
  // Uppercase is accepted on reading only, so it cannot be a row of the round-trip table.
  EXPECT_EQ(fromHex("0AF0FF"), (Bytes{0x0A, 0xF0, 0xFF}));
}

TEST(Hex, RefusesWhatIsNotWholeBytesOfHexDigits) {
  // "0g" and "g0" put the bad digit in the low and the high place; "0x12" has an even length, so
  // it gets past the length check and fails at the x.
  for (const char* text : {"a", "abc", "0g", "g0", "-", "12 34", "0x12"}) {
    EXPECT_THROW(fromHex(text), std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace testsupport

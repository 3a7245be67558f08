#include <gtest/gtest.h>

#include <string_view>

#include "opcua/encoding/text_compare.h"

namespace opcua {
namespace {

TEST(TextCompare, EqualButForTheCaseOfAsciiLetters) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"SignAndEncrypt", "signandencrypt", true},
      {"Basic256Sha256", "BASIC256SHA256", true},
      {"", "", true},
      {"Sign", "Sign ", false},
      {"Sign", "Sig", false},
      {"Sign\0a"sv, "Sign\0b"sv, false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: not ASCII, compared as bytes
      {"[", "{", false},                // 0x5B and 0x7B differ by 32 but are not letters
      {"@", "`", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << "/" << c.b;
}

}  // namespace
}  // namespace opcua

/*
 * Checks how 32-bit status codes are named, formatted and split into severity, code and info bits.
 * The upper 16 bits hold the code, with the severity in the top two, and the lower 16 do not
 * affect the name. Literal tables cover chosen codes, while one test expands the list header to
 * check its entries against the lookup.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "opcua/encoding/status_code.h"

namespace opcua {
namespace {

TEST(StatusCode, NamesAndFormatsCodes) {
  // For an unknown code the name is its hex text, and the formatted form is that same text without
  // a second copy in brackets.
  struct Row {
    std::uint32_t code;
    const char* name;
    const char* formatted;
  };
  const Row rows[] = {
      {0x00000000, "Good", "Good (0x00000000)"},
      {0x40000000, "Uncertain", "Uncertain (0x40000000)"},
      {0x80000000, "Bad", "Bad (0x80000000)"},
      {0x80340000, "BadNodeIdUnknown", "BadNodeIdUnknown (0x80340000)"},
      {0x80330000, "BadNodeIdInvalid", "BadNodeIdInvalid (0x80330000)"},
      {0x803B0000, "BadNotWritable", "BadNotWritable (0x803B0000)"},
      {0x80740000, "BadTypeMismatch", "BadTypeMismatch (0x80740000)"},
      {0x800A0000, "BadTimeout", "BadTimeout (0x800A0000)"},
      {0x80250000, "BadSessionIdInvalid", "BadSessionIdInvalid (0x80250000)"},
      {0x80AE0000, "BadConnectionClosed", "BadConnectionClosed (0x80AE0000)"},
      {0x80860000, "BadSecureChannelClosed", "BadSecureChannelClosed (0x80860000)"},
      {0x80800000, "BadTcpMessageTooLarge", "BadTcpMessageTooLarge (0x80800000)"},
      {0x408F0000, "UncertainNoCommunicationLastUsableValue",
       "UncertainNoCommunicationLastUsableValue (0x408F0000)"},
      {0x00A20000, "GoodEntryInserted", "GoodEntryInserted (0x00A20000)"},
      // Info bits are ignored for the name but kept in the hex.
      {0x80340400, "BadNodeIdUnknown", "BadNodeIdUnknown (0x80340400)"},
      {0x0000048F, "Good", "Good (0x0000048F)"},
      // Unknown codes.
      {0x8FFF0000, "0x8FFF0000", "0x8FFF0000"},
      {0x00FE0001, "0x00FE0001", "0x00FE0001"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(statusCodeName(r.code), r.name) << std::hex << r.code;
    EXPECT_EQ(formatStatusCode(r.code), r.formatted) << std::hex << r.code;
  }
}

TEST(StatusCode, TableIsConsistentBothWays) {
  std::set<std::uint32_t> values;
  std::set<std::string> names;
  std::size_t count = 0;
// Has to be defined before the include, which turns each list entry into these statements inside
// the test body. The low half of a listed value must be zero, because a lookup that ignores the
// info bits could not tell two values apart by them.
#define TERVALO_STATUS_CODE(name, value)   \
  ++count;                                 \
  values.insert(value);                    \
  names.insert(#name);                     \
  EXPECT_EQ(statusCodeName(value), #name); \
  EXPECT_EQ((value)&0xFFFFu, 0u) << #name;
#include "opcua/encoding/status_code_list.h"
#undef TERVALO_STATUS_CODE
  // Sets drop duplicates, so a repeated value leaves fewer elements than entries counted.
  EXPECT_EQ(values.size(), count) << "two names share a code";
  EXPECT_EQ(names.size(), count) << "two codes share a name";
  // Without this, an include that expanded to nothing would pass the checks above with 0 on both
  // sides.
  EXPECT_GT(count, 200u);
}

TEST(StatusCode, CodeBitsDropTheInfoBitsOnly) {
  const struct {
    std::uint32_t code, bits;
  } rows[] = {
      {0x00000000, 0x00000000}, {0x800A0000, 0x800A0000}, {0x80340001, 0x80340000},
      {0x801AFFFF, 0x801A0000}, {0x0000FFFF, 0x00000000}, {0xFFFFFFFF, 0xFFFF0000},
  };
  for (const auto& r : rows) EXPECT_EQ(codeBits(r.code), r.bits) << std::hex << r.code;
}

TEST(StatusCode, SeverityComesFromTheTopTwoBits) {
  struct Row {
    std::uint32_t code;
    bool good, uncertain, bad;
  };
  // Rows lie on both sides of each boundary: 0x3FFFFFFF is the last good code and 0x40000000 the
  // first uncertain one. Top bits 11, as in 0xC0000000, count as bad too.
  const Row rows[] = {
      {0x00000000, true, false, false}, {0x3FFFFFFF, true, false, false},
      {0x40000000, false, true, false}, {0x7FFFFFFF, false, true, false},
      {0x80000000, false, false, true}, {0xC0000000, false, false, true},
      {0x80340000, false, false, true}, {0x408F0000, false, true, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(isGood(r.code), r.good) << std::hex << r.code;
    EXPECT_EQ(isUncertain(r.code), r.uncertain) << std::hex << r.code;
    EXPECT_EQ(isBad(r.code), r.bad) << std::hex << r.code;
    // The members of StatusCode have to agree with the free functions.
    const StatusCode s{r.code};
    EXPECT_EQ(s.isGood(), r.good);
    EXPECT_EQ(s.isBad(), r.bad);
  }
}

}  // namespace
}  // namespace opcua

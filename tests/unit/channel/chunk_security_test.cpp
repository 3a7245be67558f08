// The padding of encrypted chunks as the receiver checks it (OPC 10000-6, 6.7.2.5): what a
// sender may put there is cross-checked with node-opcua; here, what a hostile one might.
#include <gtest/gtest.h>

#include "opcua/channel/chunk_security.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "thrown.h"

namespace opcua::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Eight bytes of sequence header and the body, then the footer as given.
Bytes plainWith(std::size_t body, const Bytes& footer) {
  Bytes plain(kSequenceHeaderSize + body, 0x77);
  plain.insert(plain.end(), footer.begin(), footer.end());
  return plain;
}

Bytes repeated(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PaddingTest, WellFormedPaddingIsStripped) {
  struct Case {
    const char* what;
    std::size_t body;
    Bytes footer;
    bool extra;
  };
  const Case cases[] = {
      {"no padding, only PaddingSize", 10, {0}, false},
      {"five bytes", 10, repeated(6, 5), false},
      {"no body", 0, repeated(4, 3), false},
      {"ExtraPaddingSize, no padding", 10, {0, 0}, true},
      // 300 bytes: PaddingSize 44 (300 & 0xFF), the padding all 44, ExtraPaddingSize 1.
      {"ExtraPaddingSize, 300 bytes", 10, concat(repeated(301, 44), {1}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes plain = plainWith(c.body, c.footer);
    EXPECT_EQ(lengthWithoutPadding(plain, c.extra), kSequenceHeaderSize + c.body);
  }
}

TEST(PaddingTest, MalformedPaddingFailsTheSecurityChecks) {
  struct Case {
    const char* what;
    Bytes plain;
    bool extra;
  };
  const Case cases[] = {
      {"a padding byte differs", plainWith(10, {5, 5, 5, 4, 5, 5}), false},
      {"PaddingSize differs", plainWith(10, {4, 5, 5, 5, 5, 5}), false},
      {"longer than the chunk", plainWith(3, repeated(40, 40)), false},
      {"reaches into the sequence header", plainWith(0, repeated(9, 9)), false},
      {"nothing but a sequence header", plainWith(0, {}), false},
      {"cut short", Bytes{0}, false},
      {"ExtraPaddingSize claims 256 more", plainWith(10, {0, 1}), true},
      {"ExtraPaddingSize, a padding byte differs",
       plainWith(10, concat(concat(repeated(150, 44), {43}), concat(repeated(150, 44), {1}))),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        testsupport::thrownBy<StackError>([&] { lengthWithoutPadding(c.plain, c.extra); }).status(),
        status::BadSecurityChecksFailed);
  }
}

}  // namespace
}  // namespace opcua::channel

/*
 * Feeds the decoders messages that claim huge counts or nest deeply, and checks that they are
 * refused without costing much memory. Each case couples its bytes with a decode call whose type
 * is hidden, so one loop can run different target types. The allocation probes are shared state:
 * they are reset before a decode and read after it. DecodeError is expected where a length or
 * depth is invalid, DecodeLimitError where the lengths fit but the decoded values would exceed the
 * memory budget. Further tests check that input within these limits still decodes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "allocation_probe.h"
#include "codec_check.h"
#include "opcua/encoding/builtin_types.h"
#include "thrown.h"

namespace opcua {
namespace {

using testsupport::Bytes;
using testsupport::largestAllocation;
using testsupport::peakHeap;
using testsupport::resetLargestAllocation;
using testsupport::resetPeakHeap;
using testsupport::thrownBy;

// Nothing decoded from a few bytes may allocate more than this.
constexpr std::size_t kSmallAllocation = 64 * 1024;

// decodeIt hides the target type, so cases for String, Variant or DiagnosticInfo can share one
// vector.
struct HostileCase {
  std::string name;
  Bytes bytes;
  std::function<void(Cursor&)> decodeIt;
};

// T cannot be deduced and has to be named at the call. The decoded value is dropped, since the
// tests look only at the error and the memory used.
template <class T>
HostileCase hostile(std::string name, Bytes bytes) {
  return {std::move(name), std::move(bytes), [](Cursor& c) { decode<T>(c); }};
}

// Builds nesting: each repeated byte opens a level and the tail ends the innermost one, so
// repeated(0x18, 3, {0x00}) gives four Variants inside each other.
Bytes repeated(std::uint8_t byte, std::size_t count, Bytes tail) {
  Bytes out(count, byte);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Places a little-endian 32-bit count between head and tail without comparing it with the tail, so
// it can lie: 0x7FFFFFFF becomes FF FF FF 7F whatever follows.
Bytes withCount(Bytes head, std::uint32_t count, Bytes tail) {
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Each refused as undecodable, with a text that says what, where and why.
TEST(HostileInput, FailsWithoutLargeAllocation) {
  struct Refused {
    HostileCase input;
    std::string text;
  };
  // A refused length is reported at the offset just after its four bytes, because it is compared
  // with what follows: for the Variant arrays that is 1 type byte + 4 count bytes = 5. In the
  // nested cases each 0x18 or 0x40 takes one byte per level, so the 101st level starts at offset
  // 100.
  const std::vector<Refused> cases{
      {hostile<UaString>("String length 0x7FFFFFFF, 4 bytes left",
                         withCount({}, 0x7FFFFFFF, {'a', 'b', 'c', 'd'})),
       "Dekodieren von String bei Offset 4: Länge 2147483647 übersteigt die 4 übrigen Bytes"},
      {hostile<UaByteString>("ByteString length 0x7FFFFFFF", withCount({}, 0x7FFFFFFF, {1})),
       "Dekodieren von ByteString bei Offset 4: Länge 2147483647 übersteigt die 1 übrigen Bytes"},
      {hostile<Variant>("Variant array of 2^31-1 Variants", withCount({0x98}, 0x7FFFFFFF, {0, 0})),
       "Dekodieren von Variant-Feld bei Offset 5: Feld mit 2147483647 Elementen übersteigt die 2 "
       "übrigen Bytes"},
      {hostile<Variant>("Variant array of 2^31-1 Strings", withCount({0x8C}, 0x7FFFFFFF, {0, 0})),
       "Dekodieren von Variant-Feld bei Offset 5: Feld mit 2147483647 Elementen übersteigt die 2 "
       "übrigen Bytes"},
      {hostile<Variant>("Variant array of 2^31-1 Doubles", withCount({0x8B}, 0x7FFFFFFF, {0})),
       "Dekodieren von Variant-Feld bei Offset 5: Feld mit 2147483647 Elementen übersteigt die 1 "
       "übrigen Bytes"},
      {hostile<Variant>("Variant dimensions 2^31-1",
                        withCount({0xC3, 0x01, 0, 0, 0, 7}, 0x7FFFFFFF, {1, 0, 0, 0})),
       "Dekodieren von Variant-Felddimensionen bei Offset 10: Feld mit 2147483647 Elementen "
       "übersteigt die 4 übrigen Bytes"},
      {hostile<DataValue>("DataValue with huge String", withCount({0x01, 0x0C}, 0x7FFFFFF0, {})),
       "Dekodieren von String bei Offset 6: Länge 2147483632 übersteigt die 0 übrigen Bytes"},
      {hostile<ExtensionObject>("ExtensionObject body 2^31-1",
                                withCount({0x00, 0x00, 0x01}, 0x7FFFFFFF, {})),
       "Dekodieren von ExtensionObject-Rumpf bei Offset 7: Länge 2147483647 übersteigt die 0 "
       "übrigen Bytes"},
      {hostile<Variant>("Variant nested beyond the cap", repeated(0x18, 1000, {0x00})),
       "Dekodieren von Variant bei Offset 100: Verschachtelung tiefer als 100 Ebenen"},
      {hostile<Variant>("Variant through DataValue beyond the cap",
                        [] {
                          Bytes b;
                          // Each pair opens a Variant and the DataValue inside it. Both count as
                          // levels, so 50 pairs use up the cap of 100 and the next Variant fails
                          // at offset 100.
                          for (int i = 0; i < 300; ++i) b.insert(b.end(), {0x17, 0x01});
                          b.push_back(0x00);
                          return b;
                        }()),
       "Dekodieren von Variant bei Offset 100: Verschachtelung tiefer als 100 Ebenen"},
      {hostile<DiagnosticInfo>("DiagnosticInfo nested beyond the cap",
                               repeated(0x40, 1000, {0x00})),
       "Dekodieren von DiagnosticInfo bei Offset 100: Verschachtelung tiefer als 100 Ebenen"},
  };
  for (const auto& [h, text] : cases) {
    // Reset for each case, so that the figure checked below belongs to this decode alone.
    resetLargestAllocation();
    Cursor c(h.bytes);
    const DecodeError e = thrownBy<DecodeError>([&] { h.decodeIt(c); });
    EXPECT_EQ(e.status(), status::BadDecodingError) << h.name;
    EXPECT_EQ(e.what(), text) << h.name;
    // The largest single block is what counts here: reserving room for the claimed elements up
    // front would show as one huge request.
    EXPECT_LT(largestAllocation(), kSmallAllocation) << h.name;
  }
}

// Lengths that fit the bytes left but whose decoded form would not fit the memory one message
// may take: refused before the elements are decoded.
TEST(HostileInput, DecodedMemoryIsBounded) {
  // A null Variant or an empty DataValue is a single zero byte and an empty String a four-byte
  // zero length, so these counts match the bytes present. The cost lies in the decoded elements,
  // which take far more room than their encoding.
  constexpr std::size_t kElements = 16 * 1024 * 1024;
  const std::vector<HostileCase> cases{
      hostile<Variant>("16 Mi null Variants", withCount({0x98}, kElements, Bytes(kElements, 0))),
      hostile<Variant>("16 Mi empty Strings",
                       withCount({0x8C}, kElements / 4, Bytes(kElements, 0))),
      hostile<Variant>("16 Mi DataValues", withCount({0x97}, kElements, Bytes(kElements, 0))),
      // The array itself fits; the DataValue each element boxes does not.
      hostile<Variant>("700 000 Variants each boxing a DataValue",
                       [] {
                         constexpr std::uint32_t kCount = 700'000;
                         Bytes elements;
                         for (std::uint32_t i = 0; i < kCount; ++i)
                           elements.insert(elements.end(), {0x17, 0x00});
                         return withCount({0x98}, kCount, elements);
                       }()),
  };
  for (const auto& h : cases) {
    // Peak heap is watched instead of the largest block, because many small boxed values can add
    // up without any one of them being large.
    resetPeakHeap();
    Cursor c(h.bytes);
    EXPECT_THROW(h.decodeIt(c), DecodeLimitError) << h.name;
    // The budget counts what the values take; the allocator rounds each block up a little.
    EXPECT_LT(peakHeap(), Cursor::kMemoryBudget + Cursor::kMemoryBudget / 8) << h.name;
  }
  // Within the budget, the same kind of message decodes.
  const Bytes within = withCount({0x98}, 1 << 16, Bytes(1 << 16, 0));
  Cursor fits(within);
  Variant v;
  decode(fits, v);
  EXPECT_EQ(v.arrayIf<Variant>()->size(), std::size_t{1} << 16);
}

TEST(HostileInput, NestingUpToTheCapIsAccepted) {
  // Cursor::kMaxDepth levels: the outermost Variant plus kMaxDepth - 1 inner ones.
  const Bytes atCap = repeated(0x18, Cursor::kMaxDepth - 1, {0x00});
  Cursor c(atCap);
  Variant v = decode<Variant>(c);
  EXPECT_TRUE(c.atEnd());
  int depth = 1;
  // Follows the inner Variants until one holds no further Variant. Counting starts at 1 for the
  // outermost.
  for (const Variant* p = &v; p->scalarIf<Variant>(); p = p->scalarIf<Variant>()) ++depth;
  EXPECT_EQ(depth, Cursor::kMaxDepth);

  // One wrapper more than above puts the innermost null Variant at level kMaxDepth + 1.
  const Bytes overCap = repeated(0x18, Cursor::kMaxDepth, {0x00});
  Cursor over(overCap);
  try {
    decode<Variant>(over);
    ADD_FAILURE() << "decoded past the nesting cap";
  } catch (const DecodeError& e) {
    EXPECT_NE(std::string(e.what()).find("Verschachtelung"), std::string::npos) << e.what();
  }

  // DiagnosticInfo has the same cap: each 0x40 announces an inner one and 0x00 ends the chain.
  const Bytes diagAtCap = repeated(0x40, Cursor::kMaxDepth - 1, {0x00});
  Cursor d(diagAtCap);
  EXPECT_NO_THROW(decode<DiagnosticInfo>(d));
}

TEST(HostileInput, DepthIsReleasedAfterEachValue) {
  // Many sibling values at moderate depth must not add up towards the cap.
  Bytes b = withCount({0x98}, 500, {});
  // Each element is three levels deep, four with the outer Variant. If a level were not given back
  // when its value ends, the 500 elements would add up to 1500 and hit the cap.
  for (int i = 0; i < 500; ++i) b.insert(b.end(), {0x18, 0x18, 0x00});
  Cursor c(b);
  const Variant v = decode<Variant>(c);
  ASSERT_NE(v.arrayIf<Variant>(), nullptr);
  EXPECT_EQ(v.arrayIf<Variant>()->size(), 500u);
}

}  // namespace
}  // namespace opcua

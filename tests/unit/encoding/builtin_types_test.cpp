/*
 * Checks the binary encoding of the built-in types against byte sequences written out by hand. One
 * table pairs values with their bytes and feeds two parameterised tests, the round trip and the
 * failure of truncated input, so a new row gets both. Forms that are read but not written, and
 * malformed bytes that have to end in a DecodeError, have tests of their own because they work in
 * one direction only. The last two tests cover wrong arguments, which end in a StackError, and
 * decoding an array over an older one.
 */
#include <gtest/gtest.h>

#include <functional>

#include "codec_check.h"
#include "opcua/encoding/builtin_types.h"

namespace opcua {
namespace {

using testsupport::Bytes;
using testsupport::caseName;
using testsupport::CodecCase;
using testsupport::codecCase;
using testsupport::expectEveryPrefixFails;

// On the wire the first three fields are little-endian and the last eight bytes keep their order:
// 0x72962B91 becomes 91 2B 96 72, while 8D 28 stays as it is. GUID_BYTES has to be changed
// together with this value.
const Guid kGuid{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
// A macro, because the bytes have to expand inside longer braced lists, as after the three leading
// bytes of the guid NodeId.
#define GUID_BYTES \
  0x91, 0x2B, 0x96, 0x72, 0x75, 0xFA, 0xE6, 0x4A, 0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63

// Sets all seven fields, which gives the mask 0x7F. The four numbers differ, so fields written in
// the wrong order would show. The inner one sets a single field and adds only 01 09 00 00 00.
DiagnosticInfo fullDiagnosticInfo() {
  DiagnosticInfo inner;
  inner.symbolicId = 9;
  DiagnosticInfo d;
  d.symbolicId = 1;
  d.namespaceUri = 2;
  d.locale = 3;
  d.localizedText = 4;
  d.additionalInfo = "x";
  d.innerStatusCode = StatusCode{0x80000000};
  // A type cannot contain itself by value, so the nested one is held through a Box.
  d.innerDiagnosticInfo = Box<DiagnosticInfo>(inner);
  return d;
}

// Sets all six fields, for the mask 0x3F. On the wire each timestamp is followed at once by its
// own picoseconds; the different values for source and server show up a mix-up between them.
DataValue fullDataValue() {
  DataValue v;
  v.value = Variant::scalar(std::int32_t{5});
  v.status = StatusCode{status::BadNodeIdUnknown};
  v.sourceTimestamp = DateTime{0x0102030405060708};
  v.sourcePicoseconds = 10;
  v.serverTimestamp = DateTime{0x1112131415161718};
  v.serverPicoseconds = 20;
  return v;
}

// A DataValue with one field, mask 0x02, to go inside a Variant: the fields that are not set take
// no bytes.
DataValue statusOnly(std::uint32_t code) {
  DataValue v;
  v.status = StatusCode{code};
  return v;
}

DiagnosticInfo symbolicOnly(std::int32_t id) {
  DiagnosticInfo d;
  d.symbolicId = id;
  return d;
}

// The rows are checked in both directions, so each may only hold the form the encoder itself
// writes; other readable forms belong in AcceptsNonCanonicalForms. Null and empty are separate
// rows because they differ on the wire: a null String has the length -1 (FF FF FF FF), an empty
// one the length 0.
std::vector<CodecCase> builtinCases() {
  // A NodeId takes the shortest form that fits: 72 in namespace 0 needs two bytes, 1025 in
  // namespace 5 four, while 70000 exceeds 16 bits and namespace 300 exceeds one byte, so both take
  // the numeric form. A Variant's first byte is the type id plus 0x80 for an array and 0x40 for
  // dimensions: the Byte matrix has 0x80 + 0x40 + 3 = 0xC3, and its dimensions 2 and 3 follow the
  // elements.
  return {
      codecCase("Boolean", true, {0x01}),
      codecCase("SByte", std::int8_t{-2}, {0xFE}),
      codecCase("Byte", std::uint8_t{0xAB}, {0xAB}),
      codecCase("Int16", std::int16_t{-2}, {0xFE, 0xFF}),
      codecCase("UInt16", std::uint16_t{0x1234}, {0x34, 0x12}),
      codecCase("Int32", std::int32_t{-123456789}, {0xEB, 0x32, 0xA4, 0xF8}),
      codecCase("UInt32", std::uint32_t{0xDEADBEEF}, {0xEF, 0xBE, 0xAD, 0xDE}),
      codecCase("Int64", std::int64_t{-2}, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
      codecCase("UInt64", std::uint64_t{0x0102030405060708},
                {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}),
      codecCase("Float", 1.5f, {0x00, 0x00, 0xC0, 0x3F}),
      codecCase("Double", -2.5, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}),
      codecCase("String", UaString("abc"), {0x03, 0, 0, 0, 'a', 'b', 'c'}),
      codecCase("String null", UaString(), {0xFF, 0xFF, 0xFF, 0xFF}),
      codecCase("String empty", UaString(""), {0, 0, 0, 0}),
      codecCase("DateTime", DateTime{0x01D5A2B3C4D5E6F7},
                {0xF7, 0xE6, 0xD5, 0xC4, 0xB3, 0xA2, 0xD5, 0x01}),
      codecCase("Guid", kGuid, {GUID_BYTES}),
      codecCase("ByteString", UaByteString(Bytes{1, 2}), {0x02, 0, 0, 0, 1, 2}),
      codecCase("ByteString null", UaByteString(), {0xFF, 0xFF, 0xFF, 0xFF}),
      codecCase("ByteString empty", UaByteString(Bytes{}), {0, 0, 0, 0}),
      codecCase("XmlElement", XmlElement{"<a/>"}, {0x04, 0, 0, 0, '<', 'a', '/', '>'}),
      codecCase("NodeId two-byte", NodeId(0, 72u), {0x00, 0x48}),
      codecCase("NodeId four-byte", NodeId(5, 1025u), {0x01, 0x05, 0x01, 0x04}),
      codecCase("NodeId numeric", NodeId(1, 70000u), {0x02, 0x01, 0x00, 0x70, 0x11, 0x01, 0x00}),
      codecCase("NodeId numeric wide namespace", NodeId(300, 1u),
                {0x02, 0x2C, 0x01, 0x01, 0x00, 0x00, 0x00}),
      codecCase("NodeId string", NodeId(1, std::string("Hot")),
                {0x03, 0x01, 0x00, 0x03, 0, 0, 0, 'H', 'o', 't'}),
      codecCase("NodeId guid", NodeId(0, kGuid), {0x04, 0x00, 0x00, GUID_BYTES}),
      codecCase("NodeId opaque", NodeId(2, Bytes{0xDE, 0xAD}),
                {0x05, 0x02, 0x00, 0x02, 0, 0, 0, 0xDE, 0xAD}),
      codecCase("ExpandedNodeId local", ExpandedNodeId{NodeId(2, 10u), "", 0},
                {0x01, 0x02, 0x0A, 0x00}),
      codecCase("ExpandedNodeId uri and server", ExpandedNodeId{NodeId(0, 5u), "urn:x", 3},
                {0xC0, 0x05, 0x05, 0, 0, 0, 'u', 'r', 'n', ':', 'x', 0x03, 0, 0, 0}),
      codecCase("ExpandedNodeId string with uri",
                ExpandedNodeId{NodeId(0, std::string("a")), "u", 0},
                {0x83, 0x00, 0x00, 0x01, 0, 0, 0, 'a', 0x01, 0, 0, 0, 'u'}),
      codecCase("StatusCode", StatusCode{status::BadNodeIdUnknown}, {0x00, 0x00, 0x34, 0x80}),
      codecCase("QualifiedName", QualifiedName{2, "Nm"}, {0x02, 0x00, 0x02, 0, 0, 0, 'N', 'm'}),
      codecCase("LocalizedText both", LocalizedText{"en", "Hi"},
                {0x03, 0x02, 0, 0, 0, 'e', 'n', 0x02, 0, 0, 0, 'H', 'i'}),
      codecCase("LocalizedText text only", LocalizedText{std::nullopt, "Hi"},
                {0x02, 0x02, 0, 0, 0, 'H', 'i'}),
      codecCase("LocalizedText empty", LocalizedText{}, {0x00}),
      codecCase("ExtensionObject no body", ExtensionObject{NodeId(0, 321u), BodyEncoding::None, {}},
                {0x01, 0x00, 0x41, 0x01, 0x00}),
      codecCase("ExtensionObject binary body",
                ExtensionObject{NodeId(0, 321u), BodyEncoding::ByteString, {0xAA, 0xBB, 0xCC}},
                {0x01, 0x00, 0x41, 0x01, 0x01, 0x03, 0, 0, 0, 0xAA, 0xBB, 0xCC}),
      codecCase("ExtensionObject xml body",
                ExtensionObject{NodeId(0, 321u), BodyEncoding::Xml, {'<', 'a', '/', '>'}},
                {0x01, 0x00, 0x41, 0x01, 0x02, 0x04, 0, 0, 0, '<', 'a', '/', '>'}),
      codecCase("DataValue full", fullDataValue(),
                {0x3F, 0x06, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x80,
                 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x0A, 0x00,
                 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x14, 0x00}),
      codecCase("DataValue empty", DataValue{}, {0x00}),
      codecCase("Variant null", Variant{}, {0x00}),
      codecCase("Variant Int32", Variant::scalar(std::int32_t{7}), {0x06, 0x07, 0, 0, 0}),
      codecCase("Variant String", Variant::scalar(UaString("ok")), {0x0C, 0x02, 0, 0, 0, 'o', 'k'}),
      codecCase("Variant Float", Variant::scalar(1.5f), {0x0A, 0x00, 0x00, 0xC0, 0x3F}),
      codecCase("Variant UInt16 array", Variant::array(std::vector<std::uint16_t>{1, 2}),
                {0x85, 0x02, 0, 0, 0, 0x01, 0x00, 0x02, 0x00}),
      codecCase(
          "Variant Byte matrix",
          Variant::array(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}, {2, 3}),
          {0xC3, 0x06, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0x02, 0, 0, 0, 0x02, 0, 0, 0, 0x03, 0, 0, 0}),
      codecCase("Variant null Int32 array", Variant::nullArray<std::int32_t>(),
                {0x86, 0xFF, 0xFF, 0xFF, 0xFF}),
      codecCase("Variant empty Int32 array", Variant::array(std::vector<std::int32_t>{}),
                {0x86, 0x00, 0x00, 0x00, 0x00}),
      // OPC 10000-6, 5.2.2.16: a dimension of 0 or less means no elements.
      codecCase("Variant dimension -1", Variant::array(std::vector<std::int32_t>{}, {-1}),
                {0xC6, 0, 0, 0, 0, 0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
      codecCase("Variant dimensions 3 and 0", Variant::array(std::vector<std::int32_t>{}, {3, 0}),
                {0xC6, 0, 0, 0, 0, 0x02, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}),
      codecCase("Variant of Variant array",
                Variant::array(std::vector<Variant>{Variant::scalar(true)}),
                {0x98, 0x01, 0, 0, 0, 0x01, 0x01}),
      codecCase("Variant DataValue", Variant::scalar(statusOnly(0x80340000)),
                {0x17, 0x02, 0x00, 0x00, 0x34, 0x80}),
      codecCase("Variant DiagnosticInfo", Variant::scalar(symbolicOnly(7)),
                {0x19, 0x01, 0x07, 0, 0, 0}),
      codecCase("DiagnosticInfo full", fullDiagnosticInfo(),
                {0x7F, 0x01, 0, 0, 0, 0x02, 0,    0,    0,    0x03, 0,    0,    0, 0x04, 0, 0,
                 0,    0x01, 0, 0, 0, 'x',  0x00, 0x00, 0x00, 0x80, 0x01, 0x09, 0, 0,    0}),
      codecCase("DiagnosticInfo empty", DiagnosticInfo{}, {0x00}),
  };
}

// The plain TESTs below share this name but not the fixture: gtest registers the parameterised
// suite with the prefix AllTypes/, so the two do not collide.
class BuiltinCodec : public testing::TestWithParam<CodecCase> {};

TEST_P(BuiltinCodec, DecodesValueAndEncodesTheSameBytes) {
  const CodecCase& c = GetParam();
  // The bytes that come back have to equal those that went in, so a value that decodes correctly
  // but is written in another form fails as well.
  EXPECT_EQ(c.decodeCheckEncode(c.bytes), c.bytes);
}

// A row suits this test only if no shorter piece of its bytes is a complete value, which holds
// where lengths and masks stand ahead of what they announce.
TEST_P(BuiltinCodec, EveryTruncationFailsCleanly) { expectEveryPrefixFails(GetParam()); }

// caseName makes the test names from the rows, and gtest needs them to be unique, so no two rows
// may end up with the same name.
INSTANTIATE_TEST_SUITE_P(AllTypes, BuiltinCodec, testing::ValuesIn(builtinCases()), caseName);

// Bytes that are well-formed but not in the canonical form our encoder writes.
TEST(BuiltinCodec, AcceptsNonCanonicalForms) {
  // The id 5 in the seven-byte numeric form; the encoder would write it in two bytes, 00 05, so
  // this could not be a row of the table.
  const Bytes numericSmall{0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  Cursor c(numericSmall);
  EXPECT_EQ(decode<NodeId>(c), NodeId(0, 5u));

  // A string id of length -1 is read as the empty string, so the difference between null and empty
  // is given up here.
  const Bytes nullNodeIdString{0x03, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  Cursor s(nullNodeIdString);
  EXPECT_EQ(decode<NodeId>(s), NodeId(1, std::string()));

  // For arrays the difference is kept: a null array also has no elements, but isNullArray() tells
  // it apart and it does not equal an empty one. Without that it would be written back with length
  // 0 instead of -1.
  const Bytes nullArray{0x86, 0xFF, 0xFF, 0xFF, 0xFF};
  Cursor a(nullArray);
  const auto v = decode<Variant>(a);
  ASSERT_NE(v.arrayIf<std::int32_t>(), nullptr);
  EXPECT_TRUE(v.arrayIf<std::int32_t>()->empty());
  EXPECT_TRUE(v.isNullArray());
  EXPECT_NE(v, Variant::array(std::vector<std::int32_t>{}));
}

// The null QualifiedName goes with a null name; an unset one keeps the empty name it always had.
TEST(BuiltinCodec, NullQualifiedNameHasANullName) {
  Writer null;
  // The third member marks the name as null and gives the length -1. Without it, as in
  // QualifiedName{} below, the same namespace and name are written with length 0.
  encode(null, QualifiedName{0, {}, true});
  EXPECT_EQ(std::move(null).take(), (Bytes{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  Writer unset;
  encode(unset, QualifiedName{});
  EXPECT_EQ(std::move(unset).take(), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// OPC 10000-6, 5.2.2.16: the reserved type ids are read as ByteString.
TEST(BuiltinCodec, ReadsTheReservedTypeIdsAsByteString) {
  // 31 is the last reserved id; 32 is refused, as the malformed cases below show. The result
  // equals an ordinary ByteString Variant, so the id that was read cannot be recovered from it.
  for (std::uint8_t type = 26; type <= 31; ++type) {
    SCOPED_TRACE("type id " + std::to_string(type));
    const Bytes reserved{type, 0x02, 0, 0, 0, 0xAB, 0xCD};
    Cursor c(reserved);
    const auto v = decode<Variant>(c);
    EXPECT_TRUE(c.atEnd());
    EXPECT_EQ(v, Variant::scalar(UaByteString(Bytes{0xAB, 0xCD})));
  }
}

// decodeIt hides the type to be decoded, so cases for different types can stand in one list.
// expectedInMessage need only be a part of the error text.
struct MalformedCase {
  std::string name;
  Bytes bytes;
  std::function<void(Cursor&)> decodeIt;
  std::string expectedInMessage;
};

template <class T>
MalformedCase malformed(std::string name, Bytes bytes, std::string expected) {
  // T is fixed in the lambda when the case is built. The decoded value is dropped, since only the
  // exception matters.
  return {std::move(name), std::move(bytes), [](Cursor& c) { decode<T>(c); }, std::move(expected)};
}

TEST(BuiltinCodec, RejectsMalformedInputNamingWhatAndWhere) {
  // Some limits at work: the first String claims 2147483647 bytes where four follow, and its
  // offset 4 is the place just after the length. Two Int32 elements need eight bytes where four
  // are left. 0x46 is type 6 with the flag for dimensions but without the one for an array. A
  // dimension of -1 is refused beside one element, though the table above accepts it with none.
  const std::vector<MalformedCase> cases{
      malformed<UaString>("huge string length", {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c', 'd'},
                          "String bei Offset 4"),
      malformed<UaString>("length below -1", {0xFE, 0xFF, 0xFF, 0xFF}, "negative Länge"),
      malformed<UaByteString>("huge bytestring", {0x00, 0x00, 0x00, 0x40, 1}, "ByteString"),
      malformed<NodeId>("unknown node id form", {0x06, 0x00}, "NodeId"),
      malformed<NodeId>("expanded flags in a NodeId", {0x80, 0x01}, "NodeId"),
      malformed<Variant>("type id beyond 31", {0x20}, "unbekannte Built-in-Typ-Id 32"),
      malformed<Variant>("huge array", {0x86, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}, "Feld mit"),
      malformed<Variant>("Int32 array longer than its bytes", {0x86, 0x02, 0, 0, 0, 1, 2, 3, 4},
                         "Feld mit 2 Elementen"),
      malformed<Variant>("dimensions not matching",
                         {0xC3, 0x02, 0, 0, 0, 1, 2, 0x01, 0, 0, 0, 0x03, 0, 0, 0}, "dimensionen"),
      malformed<Variant>("negative dimension on an element",
                         {0xC3, 0x01, 0, 0, 0, 7, 0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                         "dimensionen"),
      malformed<Variant>("dimensions on a scalar", {0x46, 1, 0, 0, 0}, "Skalar"),
      malformed<ExtensionObject>("unknown body encoding", {0x00, 0x00, 0x03}, "Rumpfkodierung"),
      malformed<ExtensionObject>("huge body", {0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0},
                                 "ExtensionObject-Rumpf"),
  };
  for (const auto& m : cases) {
    Cursor c(m.bytes);
    try {
      m.decodeIt(c);
      // Records the failure and lets the loop go on, so one run shows all the cases that are
      // wrongly accepted. An exception other than DecodeError is not caught and ends the test.
      ADD_FAILURE() << m.name << ": decoded without error";
    } catch (const DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(m.expectedInMessage), std::string::npos)
          << m.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace opcua

namespace opcua {
namespace {

// What a caller hands in wrongly is a StackError like every other failure of the stack.
TEST(BuiltinValues, RefusedArgumentsAreStackErrorsWithTheirStatus) {
  // The texts are compared whole, not in part as for malformed bytes, since they have to repeat
  // the refused argument: the GUID in quotes or the number of elements.
  const struct {
    const char* name;
    std::function<void()> make;
    const char* text;
  } cases[] = {
      {"GUID too short", [] { parseGuid("72962B91-FA75"); }, "ungültige GUID \"72962B91-FA75\""},
      {"GUID with a non-hex digit", [] { parseGuid("72962B91-FA75-4AE6-8D28-B404DC7DAF6X"); },
       "ungültige GUID \"72962B91-FA75-4AE6-8D28-B404DC7DAF6X\""},
      {"dimensions not matching the elements",
       [] {
         // Dimensions 2 and 2 call for four elements, and three are given.
         Variant::array(std::vector<std::int32_t>{1, 2, 3}, {2, 2});
       },
       "Variant: Dimensionen passen nicht zu den 3 Feldelementen"},
      {"dimensions on a scalar", [] { Variant::fromArray(Variant::Array{}, {1}); },
       "Variant: Dimensionen für einen Skalar angegeben"},
  };
  for (const auto& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const StackError& e) {
      EXPECT_EQ(e.status(), status::BadInvalidArgument) << c.name;
      EXPECT_STREQ(e.what(), c.text) << c.name;
    }
  }
}

}  // namespace
}  // namespace opcua

namespace opcua {
namespace {

// An array of ExtensionObjects decoded over one decoded before holds exactly what is on the
// wire, however many elements and bodies the old one had; and keeps the bodies' storage.
TEST(ExtensionObjectArrayTest, DecodedOverAnOldArrayGivesWhatIsOnTheWire) {
  const ExtensionObject a{NodeId(0, 811u), BodyEncoding::ByteString, {1, 2, 3, 4, 5, 6, 7, 8}};
  const ExtensionObject b{NodeId(0, 820u), BodyEncoding::None, {}};
  const ExtensionObject c{NodeId(0, 811u), BodyEncoding::Xml, {'<', 'x', '/', '>'}};
  // The order matters, as each array is decoded over the one before: three elements shrink to one
  // without a body, grow to two, vanish, and come back as one. The first element goes from eight
  // body bytes to none and then to four of another encoding.
  const std::vector<std::vector<ExtensionObject>> arrays = {{a, c, b}, {b}, {c, a}, {}, {a}};
  // Declared outside the loop, so that each decoding finds the elements and bodies of the previous
  // round.
  std::vector<ExtensionObject> kept;
  for (const auto& wanted : arrays) {
    SCOPED_TRACE(wanted.size());
    Writer w;
    encodeArray(w, wanted);
    Cursor cursor(w.data());
    // Address and capacity have to be noted before decoding, which replaces what they describe.
    const std::uint8_t* storage = kept.empty() ? nullptr : kept.front().body.data();
    const std::size_t capacity = kept.empty() ? 0 : kept.front().body.capacity();
    // True means that the array was not null, and this holds for the empty one among the arrays
    // too.
    EXPECT_TRUE(decodeArray(cursor, kept, "Feld"));
    EXPECT_EQ(kept, wanted);
    EXPECT_TRUE(cursor.atEnd());
    // A first body that fits where the old one was stays in its storage.
    if (storage && !wanted.empty() && wanted.front().body.size() <= capacity &&
        !wanted.front().body.empty()) {
      // Only {c, a}, decoded over {b}, can get this far: its first body has four bytes and fits if
      // the element kept the capacity from the eight bytes of the first round. Elsewhere there is
      // no old element, no new one, or no new body.
      EXPECT_EQ(kept.front().body.data(), storage);
    }
  }
  // A null array decodes as empty and says so.
  Writer nullArray;
  // The length -1 alone is the whole encoding of a null array.
  nullArray.writeInt32(-1);
  Cursor cursor(nullArray.data());
  EXPECT_FALSE(decodeArray(cursor, kept, "Feld"));
  // The last round left one element in kept, so this also shows that a null array clears what was
  // there.
  EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace opcua

// UA values to OLE variants and back, and the UTF-8/UTF-16 texts between them.
#include <gtest/gtest.h>

#include "opcua/com/com_error.h"
#include "opcua/com/utf16.h"
#include "opcua/com/value_conversion.h"
#include "thrown.h"

namespace opcua::com {
namespace {

using UaVariant = opcua::Variant;

// Each row pairs a UA scalar with the exact OLE variant that toOleVariant must give. The empty
// cases differ on purpose: a null Variant becomes VT_EMPTY, a null String an empty string, and a
// null ByteString VT_NULL. Some rows lose information: a LocalizedText keeps its text but not its
// locale, and a QualifiedName in namespace 0 gets no "0:" prefix.
TEST(ValueConversionTest, ScalarsBecomeTheirOleTypes) {
  struct Case {
    const char* what;
    // The alias is needed because a bare Variant inside opcua::com names the OLE class, not the UA
    // one.
    UaVariant ua;
    com::Variant ole;
  };
  const Case cases[] = {
      {"null", UaVariant(), com::Variant()},
      {"Boolean", UaVariant::scalar(true), com::Variant::fromBool(true)},
      {"SByte", UaVariant::scalar(std::int8_t{-5}), com::Variant::fromI1(-5)},
      {"Byte", UaVariant::scalar(std::uint8_t{250}), com::Variant::fromUI1(250)},
      {"Int16", UaVariant::scalar(std::int16_t{-300}), com::Variant::fromI2(-300)},
      {"UInt16", UaVariant::scalar(std::uint16_t{60000}), com::Variant::fromUI2(60000)},
      {"Int32", UaVariant::scalar(std::int32_t{-70000}), com::Variant(-70000)},
      {"UInt32", UaVariant::scalar(std::uint32_t{4000000000u}), com::Variant::fromUI4(4000000000u)},
      {"Int64", UaVariant::scalar(std::int64_t{-1} << 40),
       com::Variant::fromI8(std::int64_t{-1} << 40)},
      {"UInt64", UaVariant::scalar(std::uint64_t{1} << 63),
       com::Variant::fromUI8(std::uint64_t{1} << 63)},
      {"Float", UaVariant::scalar(0.25f), com::Variant::fromR4(0.25f)},
      {"Double", UaVariant::scalar(-2.5), com::Variant::fromR8(-2.5)},
      {"String", UaVariant::scalar(UaString("Prüfwert")), com::Variant::fromString(u"Prüfwert")},
      {"null String", UaVariant::scalar(UaString()), com::Variant::fromString(u"")},
      // 1899-12-30 is 109205 days after 1601-01-01.
      {"DateTime epoch", UaVariant::scalar(DateTime{109205 * kTicksPerDay}),
       com::Variant::fromDate(0)},
      {"DateTime noon",
       UaVariant::scalar(DateTime{(109205 + 45351) * kTicksPerDay + kTicksPerDay / 2}),
       com::Variant::fromDate(45351.5)},
      {"StatusCode", UaVariant::scalar(StatusCode{0x80340000}),
       com::Variant::fromError(0x80340000)},
      {"QualifiedName", UaVariant::scalar(QualifiedName{2, "QMR"}),
       com::Variant::fromString(u"2:QMR")},
      {"QualifiedName ns 0", UaVariant::scalar(QualifiedName{0, "Root"}),
       com::Variant::fromString(u"Root")},
      {"LocalizedText", UaVariant::scalar(LocalizedText{UaString("de"), UaString("Wert")}),
       com::Variant::fromString(u"Wert")},
      {"NodeId", UaVariant::scalar(NodeId(2, std::string("A"))),
       com::Variant::fromString(u"ns=2;s=A")},
      {"ByteString", UaVariant::scalar(UaByteString(std::vector<std::uint8_t>{1, 255})),
       com::Variant::fromByteString({1, 255})},
      {"null ByteString", UaVariant::scalar(UaByteString()), com::Variant::null()},
      {"nested Variant", UaVariant::scalar(UaVariant::scalar(std::int32_t{9})), com::Variant(9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Equality of OLE variants covers the type as well as the value, so an Int16 that came back as
    // VT_I4 would fail here even with the right number. The message, and with it the second
    // conversion, is evaluated only on failure.
    EXPECT_EQ(toOleVariant(c.ua), c.ole) << "vt " << toOleVariant(c.ua).vt();
  }
}

TEST(ValueConversionTest, ArraysKeepElementTypesAndDimensions) {
  const com::Variant ints = toOleVariant(UaVariant::array(std::vector<std::int16_t>{1, -1}));
  EXPECT_EQ(ints,
            com::Variant::fromArray(VT_I2, {com::Variant::fromI2(1), com::Variant::fromI2(-1)}));

  // The six values stay one flat list in their given order and the dimensions travel beside them:
  // 2 * 3 = 6, so index 5 is the last element and holds 6.
  const com::Variant matrix =
      toOleVariant(UaVariant::array(std::vector<double>{1, 2, 3, 4, 5, 6}, {2, 3}));
  EXPECT_EQ(matrix.vt(), VT_R8 | VT_ARRAY);
  EXPECT_EQ(matrix.dimensions(), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(matrix.elements()[5], com::Variant::fromR8(6));

  // Inside an array a null String turns into an empty string just as a scalar does, because an
  // element of a VT_BSTR array cannot change its type to say that it is null.
  const com::Variant texts =
      toOleVariant(UaVariant::array(std::vector<UaString>{UaString("a"), UaString()}));
  EXPECT_EQ(texts, com::Variant::fromArray(
                       VT_BSTR, {com::Variant::fromString(u"a"), com::Variant::fromString(u"")}));

  // Elements of a Variant array are unwrapped one by one and keep their own types, so only the
  // array itself is VT_VARIANT.
  const com::Variant mixed = toOleVariant(UaVariant::array(
      std::vector<UaVariant>{UaVariant::scalar(true), UaVariant::scalar(UaString("x"))}));
  EXPECT_EQ(mixed, com::Variant::fromArray(
                       VT_VARIANT, {com::Variant::fromBool(true), com::Variant::fromString(u"x")}));
}

TEST(ValueConversionTest, NullAndEmptyArraysStayApartAndBytesStayCompact) {
  // A null array loses its element type and becomes VT_EMPTY, for bytes as for other elements,
  // while an array with no elements remains an array of its type. Merging the two would make "no
  // value" and "a list of length zero" look alike to the caller.
  EXPECT_EQ(toOleVariant(UaVariant::nullArray<std::int32_t>()).vt(), VT_EMPTY);
  EXPECT_EQ(toOleVariant(UaVariant::nullArray<std::uint8_t>()).vt(), VT_EMPTY);
  EXPECT_EQ(toOleVariant(UaVariant::array(std::vector<std::int32_t>{})),
            com::Variant::fromArray(VT_I4, {}));
  // Dimensions of an empty array pass through unchanged, including the -1; they are neither
  // clamped to 0 nor dropped.
  EXPECT_EQ(toOleVariant(UaVariant::array(std::vector<std::int32_t>{}, {0, -1})).dimensions(),
            (std::vector<std::int32_t>{0, -1}));
  const std::vector<std::uint8_t> bytes{0x89, 0x50, 0x4E};
  // A ByteString and an array of Byte are both bytes in memory, told apart by the mark.
  EXPECT_EQ(toOleVariant(UaVariant::scalar(UaByteString(bytes))),
            com::Variant::fromByteString(bytes));
  EXPECT_EQ(toOleVariant(UaVariant::array(bytes)), com::Variant::fromBytes(bytes));
  // The way back relies on the same mark: without it a ByteString read from the server would be
  // written back as an array of Byte, which is a different UA type.
  EXPECT_EQ(toUaVariant(com::Variant::fromBytes(bytes)), UaVariant::array(bytes));
  EXPECT_EQ(toUaVariant(com::Variant::fromByteString(bytes)),
            UaVariant::scalar(UaByteString(bytes)));
}

// Little-endian bytes as OPC 10000-6, 5.2 lays them out, written by hand.
class Bytes {
 public:
  // Shifts out the lowest byte first, so le(30, 4) appends 1E 00 00 00. The size must not exceed
  // 8, since shifting a 64-bit value by 64 or more is undefined.
  Bytes& le(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
  // The length prefix counts UTF-8 bytes, not characters: "Prüfserver" has 10 characters but is
  // written with length 11. A null string, whose length would be -1, cannot be written this way.
  Bytes& text(std::string_view s) {
    le(s.size(), 4);
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // Moves the buffer out and returns it by value, so a chain that starts from a temporary Bytes()
  // may end with this call; the builder is not meant to be used afterwards.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Wraps a binary body only; the XML and null cases below construct their ExtensionObject directly.
ExtensionObject objectOf(NodeId typeId, std::vector<std::uint8_t> body) {
  return ExtensionObject{std::move(typeId), BodyEncoding::ByteString, std::move(body)};
}

TEST(ValueConversionTest, StructuresBecomeRecords) {
  // 2026-12-16 06:00 and 2026-12-16 00:00 as DateTime ticks.
  const std::int64_t morning = (109205 + 46372) * kTicksPerDay + kTicksPerDay / 4;
  const std::int64_t midnight = (109205 + 46372) * kTicksPerDay;
  // The cases below patch and cut this body by offset, so its layout matters: StartTime is at 0,
  // CurrentTime at 8, State at 16 and BuildInfo from 20. After BuildInfo come 4 bytes of seconds,
  // 1 mask byte, a 4-byte length and the 7 bytes of "Wartung", 16 in all. Changing a text before
  // the end of BuildInfo is harmless, but changing the last text moves the cut at end() - 16.
  const std::vector<std::uint8_t> status = Bytes()
                                               .le(midnight, 8)
                                               .le(morning, 8)
                                               .le(4, 4)  // Shutdown
                                               .text("urn:tervalo:server")
                                               .text("Tervalo")
                                               .text("Prüfserver")
                                               .text("1.2")
                                               .text("345")
                                               .le(midnight, 8)
                                               .le(30, 4)
                                               .le(0x02, 1)  // LocalizedText with text only
                                               .text("Wartung")
                                               .take();
  const com::Variant buildInfo = com::Variant::fromRecord(
      u"BuildInfo",
      {u"ProductUri", u"ManufacturerName", u"ProductName", u"SoftwareVersion", u"BuildNumber",
       u"BuildDate"},
      {com::Variant::fromString(u"urn:tervalo:server"), com::Variant::fromString(u"Tervalo"),
       com::Variant::fromString(u"Prüfserver"), com::Variant::fromString(u"1.2"),
       com::Variant::fromString(u"345"), com::Variant::fromDate(46372)});
  // The State number 4 is shown by its name, the nested BuildInfo becomes a record within the
  // record, and the ShutdownReason is reduced to its text.
  const com::Variant serverStatus =
      com::Variant::fromRecord(u"ServerStatusDataType",
                               {u"StartTime", u"CurrentTime", u"State", u"BuildInfo",
                                u"SecondsTillShutdown", u"ShutdownReason"},
                               {com::Variant::fromDate(46372), com::Variant::fromDate(46372.25),
                                com::Variant::fromString(u"Shutdown"), buildInfo,
                                com::Variant::fromUI4(30), com::Variant::fromString(u"Wartung")});
  std::vector<std::uint8_t> unknownState = status;
  // Overwrites the lowest byte of State, whose other three bytes are zero, so the field reads as
  // 99. With no name for that number the field becomes a VT_I4, and the rest of the record is
  // still decoded.
  unknownState[16] = 99;
  // The last text still announces 7 bytes but only 4 are left. The expected result is the whole
  // body as bytes, not a record with the fields read up to that point.
  const std::vector<std::uint8_t> truncated(status.begin(), status.end() - 3);
  std::vector<std::uint8_t> lying = status;
  // Byte 20 is the lowest byte of the length, which goes from 18 to 127. The body is 106 bytes
  // long and only 82 follow the length field, so a decoder that trusted the number would read past
  // the end.
  lying[20] = 0x7F;  // ProductUri's length far beyond the body

  struct Case {
    const char* what;
    ExtensionObject object;
    com::Variant ole;
  };
  const Case cases[] = {
      {"ServerStatusDataType", objectOf(NodeId(0, 864), status), serverStatus},
      {"a state outside the enumeration by its number", objectOf(NodeId(0, 864), unknownState),
       com::Variant::fromRecord(u"ServerStatusDataType", serverStatus.fieldNames(),
                                {com::Variant::fromDate(46372), com::Variant::fromDate(46372.25),
                                 com::Variant::fromI4(99), buildInfo, com::Variant::fromUI4(30),
                                 com::Variant::fromString(u"Wartung")})},
      {"BuildInfo alone",
       objectOf(NodeId(0, 340), std::vector<std::uint8_t>(status.begin() + 20, status.end() - 16)),
       buildInfo},
      {"truncated body stays bytes", objectOf(NodeId(0, 864), truncated),
       com::Variant::fromOpaqueRecord(u"i=864", truncated)},
      {"a length beyond the body stays bytes", objectOf(NodeId(0, 864), lying),
       com::Variant::fromOpaqueRecord(u"i=864", lying)},
      {"the server's own structure", objectOf(NodeId(2, 5001), {1, 2, 3}),
       com::Variant::fromOpaqueRecord(u"ns=2;i=5001", {1, 2, 3})},
      {"XML body by its encoding id",
       ExtensionObject{NodeId(0, 865), BodyEncoding::Xml, {'<', 'a', '/', '>'}},
       com::Variant::fromOpaqueRecord(u"i=865", {'<', 'a', '/', '>'})},
      {"null ExtensionObject", ExtensionObject{}, com::Variant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(toOleVariant(UaVariant::scalar(c.object)), c.ole);
  }

  // An array of structures becomes a VT_VARIANT array rather than one of records, which lets a
  // null element keep its place as VT_EMPTY next to decoded ones.
  const com::Variant array = toOleVariant(UaVariant::array(
      std::vector<ExtensionObject>{objectOf(NodeId(0, 864), status), ExtensionObject{}}));
  EXPECT_EQ(array, com::Variant::fromArray(VT_VARIANT, {serverStatus, com::Variant()}));
}

TEST(ValueConversionTest, DataValuesAndDiagnosticInfosShowTheFieldsTheyHold) {
  DataValue full;
  full.value = UaVariant::scalar(std::int32_t{5});
  full.status = StatusCode{0x80340000};
  full.sourceTimestamp = DateTime{109205 * kTicksPerDay};
  // Picoseconds are set without a server timestamp to show that each field appears on its own
  // account; the record must not contain a ServerTimestamp for them.
  full.serverPicoseconds = 7;
  EXPECT_EQ(toOleVariant(UaVariant::scalar(Box<DataValue>(full))),
            com::Variant::fromRecord(
                u"DataValue", {u"Value", u"StatusCode", u"SourceTimestamp", u"ServerPicoseconds"},
                {com::Variant(5), com::Variant::fromError(0x80340000), com::Variant::fromDate(0),
                 com::Variant::fromUI2(7)}));
  // A DataValue with nothing set is still a DataValue: it becomes a record with no fields, not
  // VT_EMPTY.
  EXPECT_EQ(toOleVariant(UaVariant::scalar(Box<DataValue>(DataValue{}))),
            com::Variant::fromRecord(u"DataValue", {}, {}));

  // The inner info is converted by the same rules, so it becomes a nested record that lists only
  // the one field it has.
  DiagnosticInfo inner;
  inner.additionalInfo = UaString("innen");
  DiagnosticInfo info;
  info.symbolicId = 3;
  info.innerStatusCode = StatusCode{0x80000000};
  info.innerDiagnosticInfo = Box<DiagnosticInfo>(inner);
  EXPECT_EQ(toOleVariant(UaVariant::scalar(info)),
            com::Variant::fromRecord(
                u"DiagnosticInfo", {u"SymbolicId", u"InnerStatusCode", u"InnerDiagnosticInfo"},
                {com::Variant(3), com::Variant::fromError(0x80000000),
                 com::Variant::fromRecord(u"DiagnosticInfo", {u"AdditionalInfo"},
                                          {com::Variant::fromString(u"innen")})}));
}

TEST(ValueConversionTest, WrittenValuesRoundTrip) {
  const com::Variant values[] = {
      com::Variant(),
      com::Variant(42),
      com::Variant::fromBool(true),
      com::Variant::fromI1(-1),
      com::Variant::fromUI2(65535),
      com::Variant::fromUI8(18446744073709551615ull),
      com::Variant::fromR4(1.5f),
      com::Variant::fromR8(1e-300),
      com::Variant::fromDate(45351.5),
      com::Variant::fromString(u"Grüße €"),
      com::Variant::fromError(0x80340000),
      com::Variant::fromByteString({0, 0xFF}),
      com::Variant::fromArray(
          VT_I4, {com::Variant(1), com::Variant(2), com::Variant(3), com::Variant(4)}, {2, 2}),
      com::Variant::fromArray(VT_VARIANT, {com::Variant(1), com::Variant::fromString(u"z")}),
  };
  for (const com::Variant& v : values) {
    SCOPED_TRACE(v.vt());
    // The trip starts and ends on the OLE side, so both type and dimensions must survive it, as
    // for the 2 by 2 array. VT_NULL is left out of the list because it becomes an empty UA value,
    // and that converts to VT_EMPTY.
    EXPECT_EQ(toOleVariant(toUaVariant(v)), v);
  }
  // A round trip alone would also pass if both directions shared the same mistake, so one UA value
  // is checked directly.
  EXPECT_EQ(toUaVariant(com::Variant(7)), UaVariant::scalar(std::int32_t{7}));
  EXPECT_TRUE(toUaVariant(com::Variant::null()).isEmpty());
  // 1e9 days are about 8.64e20 ticks of 100 ns, more than the 9.22e18 a signed 64-bit count can
  // hold, so the conversion must throw instead of wrapping round.
  EXPECT_EQ(
      testsupport::thrownBy<ComError>([] { toUaVariant(com::Variant::fromDate(1e9)); }).code(),
      DISP_E_OVERFLOW);
}

TEST(ValueConversionTest, ArraysOfEveryConvertibleTypeRoundTrip) {
  // One element per VT with a UA counterpart: the array's VT must survive the way there and
  // back, so both directions name the same pairs.
  const com::Variant elements[] = {
      com::Variant::fromBool(false),  com::Variant::fromI1(-8),
      com::Variant::fromUI1(8),       com::Variant::fromI2(-16),
      com::Variant::fromUI2(16),      com::Variant(-32),
      com::Variant::fromUI4(32),      com::Variant::fromI8(-64),
      com::Variant::fromUI8(64),      com::Variant::fromR4(0.5f),
      com::Variant::fromR8(0.25),     com::Variant::fromDate(2.5),
      com::Variant::fromString(u"ä"), com::Variant::fromError(0x40000000),
  };
  for (const com::Variant& e : elements) {
    SCOPED_TRACE(e.vt());
    const com::Variant array = com::Variant::fromArray(e.vt(), {e, e});
    EXPECT_EQ(toOleVariant(toUaVariant(array)), array);
  }
}

TEST(ValueConversionTest, TypesWithoutUaCounterpartFailAsTypeMismatch) {
  struct Case {
    com::Variant value;
    const char* text;
  };
  // The first array is empty, so it is the array's element type that is refused and not some
  // element. In the second the outer VT_VARIANT is acceptable but its element is itself an array:
  // 8195 is VT_ARRAY, 8192, plus VT_I4, 3.
  const Case cases[] = {
      {com::Variant::fromArray(VT_CY, {}),
       "Typkonflikt: Variant-Typ 6 hat keine OPC UA-Entsprechung"},
      {com::Variant::fromArray(VT_VARIANT, {com::Variant::fromArray(VT_I4, {com::Variant(1)})}),
       "Typkonflikt: Variant-Typ 8195 hat keine OPC UA-Entsprechung"},
  };
  for (const Case& c : cases) {
    const ComError e = testsupport::thrownBy<ComError>([&] { toUaVariant(c.value); });
    EXPECT_EQ(e.code(), DISP_E_TYPEMISMATCH);
    EXPECT_STREQ(e.what(), c.text);
  }
}

TEST(Utf16Test, ConvertsBothWaysAndReplacesMalformedInput) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"Grüße", u"Grüße"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // outside the BMP: a surrogate pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUtf16(c.utf8), c.utf16);
    EXPECT_EQ(toUtf8(c.utf16), c.utf8);
  }
  EXPECT_EQ(toUtf16("a\xC3"), u"a\uFFFD");        // cut short
  // Both bytes together give one U+FFFD, and so do the three of the encoded surrogate below;
  // emitting one per byte would fail these checks.
  EXPECT_EQ(toUtf16("\xC0\xAF"), u"\uFFFD");      // over-long form
  EXPECT_EQ(toUtf16("\xED\xA0\x80"), u"\uFFFD");  // a surrogate encoded as UTF-8
  // The literal is split because a hex escape takes every hex digit that follows, so "\xFFb" would
  // be read as one oversized escape. The b must survive: decoding resumes right after the bad
  // byte.
  EXPECT_EQ(toUtf16("\xFF"
                    "b"),
            u"\uFFFD"
            u"b");
  EXPECT_EQ(toUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");  // lone surrogate
}

}  // namespace
}  // namespace opcua::com

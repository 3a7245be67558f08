/*
 * Pins down the contract of the OLE Variant that the value conversion builds on. Factories fix a
 * variant's type, and accessors hand the content back only for a fitting kind; otherwise they
 * throw a ComError, which the tests catch with thrownBy to compare its code. DISP_E_TYPEMISMATCH
 * stands for the wrong kind, DISP_E_OVERFLOW for a number out of range, and E_INVALIDARG for
 * factory arguments that contradict each other. Equality is strict about type, which the other
 * tests rely on when they compare whole variants.
 */
#include <gtest/gtest.h>

#include <limits>

#include "opcua/com/com_error.h"
#include "opcua/com/variant.h"
#include "thrown.h"

namespace opcua::com {
namespace {

TEST(VariantTest, EachFactoryGivesItsTypeAndValue) {
  struct Case {
    Variant v;
    VarType vt;
    // One column can serve integers and floating types because the chosen numbers are exactly
    // representable as double; a value such as 2^53 + 1 would not be.
    double asDouble;
  };
  const Case cases[] = {
      {Variant::fromBool(true), VT_BOOL, -1},  // VARIANT_TRUE
      {Variant::fromBool(false), VT_BOOL, 0},
      {Variant::fromI1(-128), VT_I1, -128},
      {Variant::fromUI1(255), VT_UI1, 255},
      {Variant::fromI2(-32768), VT_I2, -32768},
      {Variant::fromUI2(65535), VT_UI2, 65535},
      {Variant(-7), VT_I4, -7},
      {Variant::fromI4(std::numeric_limits<std::int32_t>::min()), VT_I4, -2147483648.0},
      {Variant::fromUI4(4294967295u), VT_UI4, 4294967295.0},
      {Variant::fromI8(-9000000000), VT_I8, -9000000000.0},
      {Variant::fromUI8(9000000000), VT_UI8, 9000000000.0},
      {Variant::fromR4(-1.5f), VT_R4, -1.5},
      {Variant::fromR8(1e300), VT_R8, 1e300},
      {Variant::fromDate(45351.5), VT_DATE, 45351.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    EXPECT_EQ(c.v.vt(), c.vt);
    EXPECT_FALSE(c.v.isArray());
    EXPECT_EQ(c.v.toDouble(), c.asDouble);
  }
  EXPECT_EQ(Variant().vt(), VT_EMPTY);
  EXPECT_EQ(Variant::null().vt(), VT_NULL);
  EXPECT_EQ(Variant::fromString(u"Grüße").toString(), u"Grüße");
  EXPECT_EQ(Variant::fromI8(std::numeric_limits<std::int64_t>::min()).toInt64(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Variant::fromUI8(std::numeric_limits<std::uint64_t>::max()).toUInt64(),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(VariantTest, WrongKindOrOverflowFails) {
  EXPECT_EQ(testsupport::thrownBy<ComError>([] { Variant(1).toString(); }).code(),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(testsupport::thrownBy<ComError>([] { Variant::fromString(u"1").toInt64(); }).code(),
            DISP_E_TYPEMISMATCH);
  // Accessors do not coerce: a double is refused as an integer even when it is whole, just as the
  // text "1" above is not parsed.
  EXPECT_EQ(testsupport::thrownBy<ComError>([] { Variant::fromR8(1).toInt64(); }).code(),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(testsupport::thrownBy<ComError>([] { Variant().toDouble(); }).code(),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(testsupport::thrownBy<ComError>([] { Variant(1).elements(); }).code(),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(testsupport::thrownBy<ComError>([] { Variant(-1).toUInt64(); }).code(),
            DISP_E_OVERFLOW);
  // 2^63 is one more than the largest Int64. The kind is right and only the range is wrong, hence
  // the other code.
  EXPECT_EQ(testsupport::thrownBy<ComError>([] { Variant::fromUI8(1ull << 63).toInt64(); }).code(),
            DISP_E_OVERFLOW);
}

TEST(VariantTest, ArraysKeepElementTypeAndDimensions) {
  const Variant list = Variant::fromArray(VT_I4, {Variant(1), Variant(2)});
  EXPECT_EQ(list.vt(), VT_I4 | VT_ARRAY);
  EXPECT_TRUE(list.isArray());
  // An array made without dimensions reports none, not a single dimension of 2.
  EXPECT_TRUE(list.dimensions().empty());
  EXPECT_EQ(list.elements()[1], Variant(2));

  std::vector<Variant> six(6, Variant(0));
  const Variant matrix = Variant::fromArray(VT_I4, six, {2, 3});
  EXPECT_EQ(matrix.dimensions(), (std::vector<std::int32_t>{2, 3}));
  // The dimensions must multiply to the element count: 2 * 2 = 4 does not cover six elements.
  EXPECT_EQ(testsupport::thrownBy<ComError>([&] {
              Variant::fromArray(VT_I4, six, {2, 2});
            }).code(),
            E_INVALIDARG);
  // The product of -2 and -3 is 6 and matches the count, so a check of the product alone would let
  // this through; negative dimensions need a check of their own.
  EXPECT_EQ(testsupport::thrownBy<ComError>([&] {
              Variant::fromArray(VT_I4, six, {-2, -3});
            }).code(),
            E_INVALIDARG);
  EXPECT_NO_THROW(Variant::fromArray(VT_I4, {}, {0, 3}));
  EXPECT_NO_THROW(Variant::fromArray(VT_I4, {}, {-1}));  // as in OPC UA: no elements
}

TEST(VariantTest, AByteArrayHoldsItsBytesCompactly) {
  const Variant bytes = Variant::fromBytes({1, 2, 0xFF});
  EXPECT_EQ(bytes.vt(), VT_UI1 | VT_ARRAY);
  EXPECT_EQ(bytes.bytes(), (std::vector<std::uint8_t>{1, 2, 0xFF}));
  // Built from elements it is the same byte array.
  EXPECT_EQ(Variant::fromArray(VT_UI1,
                               {Variant::fromUI1(1), Variant::fromUI1(2), Variant::fromUI1(0xFF)}),
            bytes);
  EXPECT_NE(Variant::fromBytes({1, 2}), bytes);
  // The compact form is reached only through bytes() and the general one only through elements(),
  // so a caller has to look at vt() before choosing.
  EXPECT_EQ(testsupport::thrownBy<ComError>([] {
              Variant::fromBytes({1, 2}).elements();
            }).code(),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(testsupport::thrownBy<ComError>([] { Variant::fromArray(VT_I4, {}).bytes(); }).code(),
            DISP_E_TYPEMISMATCH);
  // Variant(256) is a VT_I4, yet the failure is an overflow and not a type mismatch: the element
  // is judged by its value, and 256 must not be cut down to the byte 0.
  EXPECT_EQ(
      testsupport::thrownBy<ComError>([] { Variant::fromArray(VT_UI1, {Variant(256)}); }).code(),
      DISP_E_OVERFLOW);
  EXPECT_EQ(Variant::fromBytes({1, 2, 3, 4, 5, 6}, {2, 3}).dimensions(),
            (std::vector<std::int32_t>{2, 3}));
}

TEST(VariantTest, ByteStringsStatusCodesAndRecordsKeepWhatTheyAre) {
  const Variant byteString = Variant::fromByteString({1, 2});
  EXPECT_EQ(byteString.vt(), VT_UI1 | VT_ARRAY);
  EXPECT_TRUE(byteString.isByteString());
  EXPECT_EQ(byteString.bytes(), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(Variant::fromBytes({1, 2}).isByteString());
  // vt() and bytes() agree for the two, so the mark has to take part in equality; otherwise tests
  // that compare converted values could not tell them apart.
  EXPECT_NE(byteString, Variant::fromBytes({1, 2}));

  const Variant status = Variant::fromError(0x80340000);
  EXPECT_EQ(status.vt(), VT_ERROR);
  EXPECT_EQ(status.toError(), 0x80340000u);
  EXPECT_NE(status, Variant::fromUI4(0x80340000));
  // A status code is not a number to the accessors, although it has 32 bits like a VT_UI4, and a
  // VT_UI4 is no status code either.
  EXPECT_EQ(testsupport::thrownBy<ComError>([&] { status.toUInt64(); }).code(),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(testsupport::thrownBy<ComError>([] { Variant::fromUI4(1).toError(); }).code(),
            DISP_E_TYPEMISMATCH);

  const Variant record =
      Variant::fromRecord(u"BuildInfo", {u"ProductName"}, {Variant::fromString(u"Tervalo")});
  EXPECT_EQ(record.vt(), VT_RECORD);
  EXPECT_FALSE(record.isOpaqueRecord());
  EXPECT_EQ(record.typeName(), u"BuildInfo");
  EXPECT_EQ(record.fieldNames(), (std::vector<std::u16string>{u"ProductName"}));
  EXPECT_EQ(record.fieldValues(), (std::vector<Variant>{Variant::fromString(u"Tervalo")}));
  EXPECT_NE(record,
            Variant::fromRecord(u"BuildInfo", {u"ProductUri"}, {Variant::fromString(u"Tervalo")}));
  EXPECT_EQ(testsupport::thrownBy<ComError>([&] { record.body(); }).code(), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(testsupport::thrownBy<ComError>([&] { record.elements(); }).code(),
            DISP_E_TYPEMISMATCH);
  // Names and values belong together by position, so two names with one value are rejected when
  // the record is made.
  EXPECT_EQ(testsupport::thrownBy<ComError>([] {
              Variant::fromRecord(u"BuildInfo", {u"ProductName", u"ProductUri"}, {Variant(1)});
            }).code(),
            E_INVALIDARG);

  const Variant opaque = Variant::fromOpaqueRecord(u"ns=2;i=5001", {7, 8, 9});
  EXPECT_TRUE(opaque.isOpaqueRecord());
  EXPECT_EQ(opaque.typeName(), u"ns=2;i=5001");
  EXPECT_EQ(opaque.body(), (std::vector<std::uint8_t>{7, 8, 9}));
  // An opaque record answers fieldValues() with an empty list instead of throwing, so emptiness
  // does not prove that a record was decoded; isOpaqueRecord() does. The reverse is strict: body()
  // on a decoded record throws.
  EXPECT_TRUE(opaque.fieldValues().empty());
  EXPECT_NE(opaque, Variant::fromRecord(u"ns=2;i=5001", {}, {}));
  EXPECT_EQ(testsupport::thrownBy<ComError>([] { Variant(1).typeName(); }).code(),
            DISP_E_TYPEMISMATCH);
}

TEST(VariantTest, EqualityComparesTypeAndValue) {
  EXPECT_EQ(Variant(3), Variant::fromI4(3));
  EXPECT_NE(Variant(3), Variant::fromI2(3));
  EXPECT_NE(Variant(3), Variant(4));
  // VT_EMPTY and VT_NULL both hold nothing but remain two different values.
  EXPECT_NE(Variant(), Variant::null());
  EXPECT_NE(Variant::fromR4(1.0f), Variant::fromR8(1.0));
  EXPECT_NE(Variant::fromArray(VT_I4, {Variant(1)}), Variant::fromArray(VT_I4, {Variant(2)}));
}

}  // namespace
}  // namespace opcua::com

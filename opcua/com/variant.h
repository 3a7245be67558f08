#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/com/ole_date.h"

namespace opcua::com {

enum VarType : std::uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_RECORD = 36,
  VT_ARRAY = 0x2000
};

// An OLE automation variant with value semantics. Reading it as the wrong kind throws
// ComError(DISP_E_TYPEMISMATCH); a value that does not fit throws ComError(DISP_E_OVERFLOW).
class Variant {
 public:
  Variant() = default;
  explicit Variant(std::int32_t value);

  static Variant null();
  static Variant fromBool(bool value);
  static Variant fromI1(std::int8_t value);
  static Variant fromUI1(std::uint8_t value);
  static Variant fromI2(std::int16_t value);
  static Variant fromUI2(std::uint16_t value);
  static Variant fromI4(std::int32_t value);
  static Variant fromUI4(std::uint32_t value);
  static Variant fromI8(std::int64_t value);
  static Variant fromUI8(std::uint64_t value);
  static Variant fromR4(float value);
  static Variant fromR8(double value);
  static Variant fromDate(OleDate value);
  static Variant fromString(std::u16string value);
  // dimensions empty means one dimension of elements.size(); otherwise their product must
  // equal elements.size() (ComError(E_INVALIDARG) if not).
  // A VT_UI1 array is kept as bytes(), like fromBytes.
  static Variant fromArray(VarType elementType, std::vector<Variant> elements,
                           std::vector<std::int32_t> dimensions = {});
  // A byte array (VT_ARRAY|VT_UI1), one byte per element in memory, as an OLE SAFEARRAY of
  // VT_UI1 holds it.
  static Variant fromBytes(std::vector<std::uint8_t> bytes,
                           std::vector<std::int32_t> dimensions = {});
  // A ByteString: a byte array like fromBytes, marked as one value of bytes rather than an
  // array of numbers.
  static Variant fromByteString(std::vector<std::uint8_t> bytes);
  // A status code as VT_ERROR, its 32 bits kept as OLE keeps an SCODE.
  static Variant fromError(std::uint32_t code);
  // A structure (VT_RECORD) decoded into its fields, named in order; the two lists must be of
  // one length (ComError(E_INVALIDARG) if not).
  static Variant fromRecord(std::u16string typeName, std::vector<std::u16string> fieldNames,
                            std::vector<Variant> fieldValues);
  // A structure of a type this component does not decode: the text of its encoding id and its
  // body's bytes.
  static Variant fromOpaqueRecord(std::u16string encodingId, std::vector<std::uint8_t> body);

  VarType vt() const { return vt_; }
  bool isArray() const { return (vt_ & VT_ARRAY) != 0; }
  bool isByteArray() const { return vt_ == (VT_ARRAY | VT_UI1); }
  bool isByteString() const { return isByteArray() && byteString_; }
  bool isRecord() const { return vt_ == VT_RECORD; }
  // A record of fromOpaqueRecord.
  bool isOpaqueRecord() const { return isRecord() && opaque_; }

  // Integer kinds and bool (true is -1, VARIANT_TRUE, as OLE converts it).
  std::int64_t toInt64() const;
  std::uint64_t toUInt64() const;
  // R4, R8, DATE, and the integer kinds.
  double toDouble() const;
  const std::u16string& toString() const;  // BSTR
  // The elements of an array other than a byte array.
  const std::vector<Variant>& elements() const;
  // The bytes of a byte array.
  const std::vector<std::uint8_t>& bytes() const;
  const std::vector<std::int32_t>& dimensions() const;
  std::uint32_t toError() const;  // ERROR
  // A record's type name, or for an opaque one the text of its encoding id.
  const std::u16string& typeName() const;
  // A decoded record's fields; none for an opaque one.
  const std::vector<std::u16string>& fieldNames() const;
  const std::vector<Variant>& fieldValues() const;
  // An opaque record's body.
  const std::vector<std::uint8_t>& body() const;

  bool operator==(const Variant& other) const;

 private:
  explicit Variant(VarType vt) : vt_(vt) {}
  bool isSigned() const;
  bool isUnsigned() const;
  static void checkDimensions(const std::vector<std::int32_t>& dimensions, std::size_t count);

  VarType vt_ = VT_EMPTY;
  std::int64_t signed_ = 0;     // I1..I8, BOOL
  std::uint64_t unsigned_ = 0;  // UI1..UI8, ERROR
  double real_ = 0;             // R4, R8, DATE
  bool byteString_ = false;
  bool opaque_ = false;
  std::u16string text_;              // BSTR, a record's type name
  std::vector<Variant> elements_;    // array elements, a record's field values
  std::vector<std::uint8_t> bytes_;  // byte array, an opaque record's body
  std::vector<std::int32_t> dimensions_;
  std::vector<std::u16string> names_;  // a record's field names
};

}  // namespace opcua::com

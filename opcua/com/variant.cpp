/*
 * Builds tagged OLE values and reads them back with strict checks of their kind. The static
 * factories set the tag vt_ and fill the member that belongs to it, leaving the others at their
 * defaults; the accessors test the tag before they touch that member. Integers, reals, text,
 * elements and raw bytes have separate storage, and arrays and records share some of it, so the
 * tag alone says what a member means. A new kind therefore needs its factory, its accessor and the
 * tag tests to agree.
 */
#include "opcua/com/variant.h"

#include <limits>

#include "opcua/com/com_error.h"

namespace opcua::com {
namespace {

[[noreturn]] void mismatch() { throw ComError(DISP_E_TYPEMISMATCH, "Typkonflikt"); }
[[noreturn]] void overflow() { throw ComError(DISP_E_OVERFLOW, "Überlauf"); }

}  // namespace

Variant::Variant(std::int32_t value) : vt_(VT_I4), signed_(value) {}

// VT_NULL is a VarType, so overload resolution picks the private tag constructor and not the
// public one taking an int32_t value.
Variant Variant::null() { return Variant(VT_NULL); }

[[gnu::hot]] Variant Variant::fromBool(bool value) {
  Variant v(VT_BOOL);
  v.signed_ = value ? -1 : 0;
  return v;
}

// The tag given here must be one that isSigned() accepts, since the numeric accessors choose
// between signed_ and unsigned_ by the tag alone.
#define TERVALO_SIGNED_FACTORY(name, type, tag)    \
  [[gnu::hot]] Variant Variant::name(type value) { \
    Variant v(tag);                                \
    v.signed_ = value;                             \
    return v;                                      \
  }
// The counterpart for unsigned_; its tags must be those isUnsigned() lists.
#define TERVALO_UNSIGNED_FACTORY(name, type, tag)  \
  [[gnu::hot]] Variant Variant::name(type value) { \
    Variant v(tag);                                \
    v.unsigned_ = value;                           \
    return v;                                      \
  }
TERVALO_SIGNED_FACTORY(fromI1, std::int8_t, VT_I1)
TERVALO_SIGNED_FACTORY(fromI2, std::int16_t, VT_I2)
TERVALO_SIGNED_FACTORY(fromI4, std::int32_t, VT_I4)
TERVALO_SIGNED_FACTORY(fromI8, std::int64_t, VT_I8)
TERVALO_UNSIGNED_FACTORY(fromUI1, std::uint8_t, VT_UI1)
TERVALO_UNSIGNED_FACTORY(fromUI2, std::uint16_t, VT_UI2)
TERVALO_UNSIGNED_FACTORY(fromUI4, std::uint32_t, VT_UI4)
TERVALO_UNSIGNED_FACTORY(fromUI8, std::uint64_t, VT_UI8)
#undef TERVALO_SIGNED_FACTORY
#undef TERVALO_UNSIGNED_FACTORY

[[gnu::hot]] Variant Variant::fromR4(float value) {
  Variant v(VT_R4);
  v.real_ = value;
  return v;
}

[[gnu::hot]] Variant Variant::fromR8(double value) {
  Variant v(VT_R8);
  v.real_ = value;
  return v;
}

Variant Variant::fromDate(OleDate value) {
  Variant v(VT_DATE);
  v.real_ = value;
  return v;
}

Variant Variant::fromString(std::u16string value) {
  Variant v(VT_BSTR);
  v.text_ = std::move(value);
  return v;
}

Variant Variant::fromArray(VarType elementType, std::vector<Variant> elements,
                           std::vector<std::int32_t> dimensions) {
  // The array bit is masked out first, so VT_I4 and VT_I4|VT_ARRAY both give an array of VT_I4.
  const auto base = static_cast<VarType>(elementType & ~VT_ARRAY);
  if (base == VT_UI1) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(elements.size());
    for (const Variant& e : elements) {
      // Elements may be of another integer kind as long as the value fits a byte: a VT_I4 of 200
      // is taken, while 256 or -1 fails with DISP_E_OVERFLOW and text with DISP_E_TYPEMISMATCH.
      const std::uint64_t b = e.toUInt64();
      if (b > std::numeric_limits<std::uint8_t>::max()) overflow();
      bytes.push_back(static_cast<std::uint8_t>(b));
    }
    return fromBytes(std::move(bytes), std::move(dimensions));
  }
  checkDimensions(dimensions, elements.size());
  // The cast is essential: the | yields an int, which would select the int32_t constructor and
  // make a VT_I4 holding 8195 (0x2003) instead of an array.
  Variant v(static_cast<VarType>(base | VT_ARRAY));
  v.elements_ = std::move(elements);
  v.dimensions_ = std::move(dimensions);
  return v;
}

Variant Variant::fromBytes(std::vector<std::uint8_t> bytes, std::vector<std::int32_t> dimensions) {
  checkDimensions(dimensions, bytes.size());
  Variant v(static_cast<VarType>(VT_UI1 | VT_ARRAY));
  v.bytes_ = std::move(bytes);
  v.dimensions_ = std::move(dimensions);
  return v;
}

Variant Variant::fromByteString(std::vector<std::uint8_t> bytes) {
  Variant v = fromBytes(std::move(bytes));
  v.byteString_ = true;
  return v;
}

[[gnu::hot]] Variant Variant::fromError(std::uint32_t code) {
  Variant v(VT_ERROR);
  // Kept in unsigned_, yet VT_ERROR is not among the kinds of isUnsigned(), so only toError()
  // reads it as a number.
  v.unsigned_ = code;
  return v;
}

Variant Variant::fromRecord(std::u16string typeName, std::vector<std::u16string> fieldNames,
                            std::vector<Variant> fieldValues) {
  if (fieldNames.size() != fieldValues.size()) {
    throw ComError(E_INVALIDARG, "Feldnamen passen nicht zur Anzahl der Felder der Struktur");
  }
  Variant v(VT_RECORD);
  v.text_ = std::move(typeName);
  v.names_ = std::move(fieldNames);
  v.elements_ = std::move(fieldValues);
  return v;
}

Variant Variant::fromOpaqueRecord(std::u16string encodingId, std::vector<std::uint8_t> body) {
  Variant v(VT_RECORD);
  v.opaque_ = true;
  v.text_ = std::move(encodingId);
  v.bytes_ = std::move(body);
  return v;
}

void Variant::checkDimensions(const std::vector<std::int32_t>& dimensions, std::size_t count) {
  if (dimensions.empty()) return;
  // A dimension of 0 or less means no elements, as in OPC UA (OPC 10000-6, 5.2.2.16).
  std::uint64_t product = 1;
  for (std::int32_t d : dimensions) {
    if (d <= 0) {
      product = 0;
      break;
    }
    // Before each multiplication the product is at most count, and the loop stops once it exceeds
    // it, so a long list of large dimensions cannot wrap around. For {2, 3} it runs 2, then 6: six
    // elements pass, five throw.
    product *= static_cast<std::uint64_t>(d);
    if (product > count) break;
  }
  if (product != count) {
    throw ComError(E_INVALIDARG, "Array-Dimensionen passen nicht zur Anzahl der Elemente");
  }
}

bool Variant::isSigned() const {
  return vt_ == VT_I1 || vt_ == VT_I2 || vt_ == VT_I4 || vt_ == VT_I8 || vt_ == VT_BOOL;
}

bool Variant::isUnsigned() const {
  return vt_ == VT_UI1 || vt_ == VT_UI2 || vt_ == VT_UI4 || vt_ == VT_UI8;
}

std::int64_t Variant::toInt64() const {
  if (isSigned()) return signed_;
  if (!isUnsigned()) mismatch();
  // Guards the cast below: values from 2^63 upwards have no int64_t counterpart.
  if (unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) overflow();
  return static_cast<std::int64_t>(unsigned_);
}

std::uint64_t Variant::toUInt64() const {
  if (isUnsigned()) return unsigned_;
  if (!isSigned()) mismatch();
  if (signed_ < 0) overflow();
  return static_cast<std::uint64_t>(signed_);
}

double Variant::toDouble() const {
  if (vt_ == VT_R4 || vt_ == VT_R8 || vt_ == VT_DATE) return real_;
  if (isSigned()) return static_cast<double>(signed_);
  // A double holds integers exactly up to 2^53; larger 64-bit values are rounded, not rejected.
  if (isUnsigned()) return static_cast<double>(unsigned_);
  mismatch();
}

const std::u16string& Variant::toString() const {
  if (vt_ != VT_BSTR) mismatch();
  return text_;
}

const std::vector<Variant>& Variant::elements() const {
  // Byte arrays are turned away because their data lies in bytes_; elements_ would look empty.
  if (!isArray() || isByteArray()) mismatch();
  return elements_;
}

const std::vector<std::uint8_t>& Variant::bytes() const {
  if (!isByteArray()) mismatch();
  return bytes_;
}

const std::vector<std::int32_t>& Variant::dimensions() const {
  if (!isArray()) mismatch();
  return dimensions_;
}

std::uint32_t Variant::toError() const {
  if (vt_ != VT_ERROR) mismatch();
  return static_cast<std::uint32_t>(unsigned_);
}

const std::u16string& Variant::typeName() const {
  if (!isRecord()) mismatch();
  return text_;
}

const std::vector<std::u16string>& Variant::fieldNames() const {
  if (!isRecord()) mismatch();
  return names_;
}

const std::vector<Variant>& Variant::fieldValues() const {
  // An opaque record passes this test too and yields an empty list, since fromOpaqueRecord() never
  // fills elements_.
  if (!isRecord()) mismatch();
  return elements_;
}

const std::vector<std::uint8_t>& Variant::body() const {
  if (!isOpaqueRecord()) mismatch();
  return bytes_;
}

bool Variant::operator==(const Variant& other) const {
  // Comparing every member works because factories leave unused ones at their defaults. Equality
  // is strict: a VT_I4 1 differs from a VT_I2 1, a ByteString from a plain byte array of the same
  // bytes, and an array without dimensions from one stating its length. A NaN equals nothing,
  // itself included.
  return vt_ == other.vt_ && signed_ == other.signed_ && unsigned_ == other.unsigned_ &&
         real_ == other.real_ && byteString_ == other.byteString_ && opaque_ == other.opaque_ &&
         text_ == other.text_ && elements_ == other.elements_ && bytes_ == other.bytes_ &&
         dimensions_ == other.dimensions_ && names_ == other.names_;
}

}  // namespace opcua::com

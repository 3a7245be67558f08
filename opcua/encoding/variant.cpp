/*
 * Encodes and decodes Variant and DataValue in UA Binary; both begin with a mask byte that tells
 * what follows. For a Variant, the type id in the mask is at once the index into two decoder
 * tables built at compile time and the index of the alternative in the storage, so the order of
 * alternatives in the header is part of the wire format. The two decoders call each other, since
 * each type can hold the other, and each sets a depth guard. Dimensions are checked against the
 * element count both while decoding and when an array Variant is built.
 */
#include "opcua/encoding/variant.h"

#include <array>
#include <string>
#include <utility>

#include "opcua/encoding/array.h"
#include "opcua/encoding/primitives.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua {

namespace {

// The mask byte splits into six type bits and two flags: 0xC6 is 0x80 + 0x40 + 6, an Int32 array
// with dimensions.
constexpr std::uint8_t kTypeMask = 0x3F;
constexpr std::uint8_t kHasDimensions = 0x40;
constexpr std::uint8_t kIsArray = 0x80;
constexpr std::size_t kTypeCount = std::variant_size_v<Variant::Scalar>;

// Decoders shall accept the reserved ids 26 to 31 and read them as ByteString
// (OPC 10000-6, 5.2.2.16).
constexpr std::uint8_t kLastReservedType = 31;

// Maps a storage alternative to the type that is really decoded: Box<DataValue> gives DataValue
// with boxed true, and a plain type gives itself.
template <class T>
struct Unboxed {
  using type = T;
  static constexpr bool boxed = false;
};
template <class T>
struct Unboxed<Box<T>> {
  using type = T;
  static constexpr bool boxed = true;
};

template <std::size_t I>
void decodeScalarAt(Cursor& c, Variant::Scalar& out) {
  using Stored = std::variant_alternative_t<I, Variant::Scalar>;
  using Value = typename Unboxed<Stored>::type;
  // Charged before the value is created and decoded, so that a nested value counts against the
  // cursor before any work is done on it.
  if constexpr (Unboxed<Stored>::boxed) c.charge(sizeof(Value), "Variant");
  // Decoded into a local first: if decode throws, out still holds its former scalar.
  Value value{};
  decode(c, value);
  // A value of the type the variant held before takes over its storage in place.
  if (out.index() == I) {
    std::get<I>(out) = Stored(std::move(value));
  } else {
    out.template emplace<I>(std::move(value));
  }
}

// False for a null array.
template <std::size_t I>
bool decodeArrayAt(Cursor& c, Variant::Array& out) {
  return decodeArray(c, out.template emplace<I>(), "Variant-Feld");
}

using ScalarDecoder = void (*)(Cursor&, Variant::Scalar&);
using ArrayDecoder = bool (*)(Cursor&, Variant::Array&);

// Index 0 (Null) is handled before these tables are consulted.
template <std::size_t... I>
constexpr std::array<ScalarDecoder, kTypeCount> scalarDecoders(std::index_sequence<0, I...>) {
  return {nullptr, &decodeScalarAt<I>...};
}
template <std::size_t... I>
constexpr std::array<ArrayDecoder, kTypeCount> arrayDecoders(std::index_sequence<0, I...>) {
  return {nullptr, &decodeArrayAt<I>...};
}

constexpr auto kScalarDecoders = scalarDecoders(std::make_index_sequence<kTypeCount>{});
constexpr auto kArrayDecoders = arrayDecoders(std::make_index_sequence<kTypeCount>{});

// A null array and an empty one both count as 0 here; nullArray_ alone tells them apart.
std::size_t arrayLength(const Variant::Array& a) {
  return std::visit(
      [](const auto& values) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
          return 0;
        } else {
          return values.size();
        }
      },
      a);
}

// Product of the dimensions, or -1 when it grows beyond anything an Int32
// array length can hold. A dimension of 0 or less means no elements at all
// (OPC 10000-6, 5.2.2.16).
std::int64_t dimensionProduct(const std::vector<std::int32_t>& dims) {
  std::int64_t product = 1;
  // Zeros are looked for before multiplying, so {70000, 70000, 0} gives 0. Without this pass the
  // product 4900000000 would return -1 before the 0 is reached.
  for (std::int32_t d : dims) {
    if (d <= 0) return 0;
  }
  for (std::int32_t d : dims) {
    // Cannot overflow: both factors are at most 2^31 - 1, so the product stays below 2^62 before
    // it is tested.
    product *= d;
    if (product > std::numeric_limits<std::int32_t>::max()) return -1;
  }
  return product;
}

}  // namespace

// Dimensions {2, 3} need exactly 6 elements. The -1 for an oversized product equals no array
// length, so such dimensions are refused by the same comparison.
void Variant::checkDimensions() const {
  if (dimensions_.empty()) return;
  if (!isArray()) {
    throw StackError(status::BadInvalidArgument, "Variant: Dimensionen für einen Skalar angegeben");
  }
  if (dimensionProduct(dimensions_) != static_cast<std::int64_t>(arrayLength(array_))) {
    throw StackError(status::BadInvalidArgument, "Variant: Dimensionen passen nicht zu den " +
                                                     std::to_string(arrayLength(array_)) +
                                                     " Feldelementen");
  }
}

[[gnu::hot]] void decode(Cursor& c, Variant& v) {
  Cursor::DepthGuard depth(c, "Variant");
  const std::uint8_t mask = c.readByte();
  std::uint8_t type = mask & kTypeMask;
  // Ids 32 to 63 fail here and 26 to 31 become ByteString below, so type is a valid table index
  // afterwards. This relies on c.fail not returning.
  if (type > kLastReservedType) {
    c.fail("Variant", "unbekannte Built-in-Typ-Id " + std::to_string(type));
  }
  if (type >= kTypeCount) type = static_cast<std::uint8_t>(VariantType::ByteString);
  if (type == 0) {
    // A Null variant is the single byte 0; 0x80 or 0x40 with type 0 is refused.
    if (mask != 0) c.fail("Variant", "Feld- oder Dimensions-Flag an einer Null-Variant");
    v = Variant();
    return;
  }
  if (!(mask & kIsArray)) {
    if (mask & kHasDimensions) c.fail("Variant", "Dimensions-Flag an einem Skalar");
    // Straight into v: a read of the same node decodes into the storage of the one before.
    if (v.array_.index() != 0) v.array_.emplace<0>();
    // Dimensions left from an earlier array would make encode set the dimension flag on a scalar.
    v.dimensions_.clear();
    v.nullArray_ = false;
    kScalarDecoders[type](c, v.scalar_);
    return;
  }
  // The old content is dropped first, so a failure further down leaves v as a Null variant, not as
  // a mix of old and new.
  v = Variant();
  Variant::Array a;
  const bool present = kArrayDecoders[type](c, a);
  std::vector<std::int32_t> dims;
  // The dimensions follow the elements on the wire, so the count to compare with is already known.
  // A null array has length 0 and passes with dimensions such as {0, 3}.
  if (mask & kHasDimensions) {
    decodeArray(c, dims, "Variant-Felddimensionen");
    if (dimensionProduct(dims) != static_cast<std::int64_t>(arrayLength(a))) {
      c.fail("Variant", "Felddimensionen passen nicht zu den " + std::to_string(arrayLength(a)) +
                            " Elementen");
    }
  }
  v = Variant::fromArray(std::move(a), std::move(dims));
  // Set last, because fromArray returns a variant whose nullArray_ is false.
  v.nullArray_ = !present;
}

// Mirrors decode: mask, then the scalar or the elements, then any dimensions. A Null variant is
// finished after its mask byte.
[[gnu::hot]] void encode(Writer& w, const Variant& v) {
  auto mask = static_cast<std::uint8_t>(v.type());
  if (v.isArray()) mask |= kIsArray;
  if (!v.dimensions().empty()) mask |= kHasDimensions;
  w.writeByte(mask);
  if (v.isArray()) {
    std::visit(
        [&w, &v](const auto& values) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
            // Length -1 with no elements after it; encodeArray would see just an empty vector here
            // and could not tell that the array is null.
            if (v.isNullArray()) return w.writeInt32(-1);
            encodeArray(w, values);
          }
        },
        v.arrayValue());
    if (!v.dimensions().empty()) encodeArray(w, v.dimensions());
    return;
  }
  std::visit(
      [&w](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        // Boxes are dereferenced so that the overload for the value inside is called, which
        // recurses for nested variants.
        if constexpr (std::is_same_v<T, Box<DataValue>> || std::is_same_v<T, Box<Variant>>) {
          encode(w, *value);
        } else if constexpr (!std::is_same_v<T, std::monostate>) {
          encode(w, value);
        }
      },
      v.scalarValue());
}

namespace {
// Bit order is not wire order: source picoseconds has the higher bit 0x10, yet is sent before the
// server timestamp with bit 0x08.
constexpr std::uint8_t kHasValue = 0x01;
constexpr std::uint8_t kHasStatus = 0x02;
constexpr std::uint8_t kHasSourceTimestamp = 0x04;
constexpr std::uint8_t kHasServerTimestamp = 0x08;
constexpr std::uint8_t kHasSourcePicoseconds = 0x10;
constexpr std::uint8_t kHasServerPicoseconds = 0x20;

template <class T>
void decodeIf(Cursor& c, std::uint8_t mask, std::uint8_t bit, std::optional<T>& out) {
  if (!(mask & bit)) {
    // An absent field must be cleared, or a reused DataValue would keep the one from the previous
    // message.
    out.reset();
    return;
  }
  // Each decoder overwrites the whole value, so one kept from the message before is reused.
  decode(c, out ? *out : out.emplace());
}

template <class T>
void encodeIf(Writer& w, const std::optional<T>& v) {
  if (v) encode(w, *v);
}
}  // namespace

[[gnu::hot]] void decode(Cursor& c, DataValue& v) {
  Cursor::DepthGuard depth(c, "DataValue");
  const std::uint8_t mask = c.readByte();
  // Wire order: value, status, source time and picoseconds, server time and picoseconds.
  decodeIf(c, mask, kHasValue, v.value);
  decodeIf(c, mask, kHasStatus, v.status);
  decodeIf(c, mask, kHasSourceTimestamp, v.sourceTimestamp);
  decodeIf(c, mask, kHasSourcePicoseconds, v.sourcePicoseconds);
  decodeIf(c, mask, kHasServerTimestamp, v.serverTimestamp);
  decodeIf(c, mask, kHasServerPicoseconds, v.serverPicoseconds);
}

// The mask must agree with the fields written by encodeIf, in the order decode reads them. A
// status and a server timestamp alone give 0x02 + 0x08 = 0x0A.
[[gnu::hot]] void encode(Writer& w, const DataValue& v) {
  std::uint8_t mask = 0;
  if (v.value) mask |= kHasValue;
  if (v.status) mask |= kHasStatus;
  if (v.sourceTimestamp) mask |= kHasSourceTimestamp;
  if (v.serverTimestamp) mask |= kHasServerTimestamp;
  if (v.sourcePicoseconds) mask |= kHasSourcePicoseconds;
  if (v.serverPicoseconds) mask |= kHasServerPicoseconds;
  w.writeByte(mask);
  encodeIf(w, v.value);
  encodeIf(w, v.status);
  encodeIf(w, v.sourceTimestamp);
  encodeIf(w, v.sourcePicoseconds);
  encodeIf(w, v.serverTimestamp);
  encodeIf(w, v.serverPicoseconds);
}

}  // namespace opcua

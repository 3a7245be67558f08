/*
 * Translates values between UA variants and OLE variants. Going out, toOleVariant visits the
 * scalar or array, and the toOle overloads choose an OLE form, with text or a record where OLE has
 * no matching type; nested values recurse through the same overloads. Coming in, toUaVariant looks
 * the VT up in TypeTable and converts by the paired UA type, and a VT without a pair ends in a
 * ComError. The directions are not mirror images: a NodeId goes out as text and comes back as a
 * string.
 */
#include "opcua/com/value_conversion.h"

#include <optional>
#include <tuple>
#include <type_traits>

#include "opcua/com/com_error.h"
#include "opcua/com/utf16.h"
#include "opcua/encoding/node_id_text.h"
#include "opcua/messages/server_status.h"

namespace opcua::com {
namespace {

using OleVariant = com::Variant;

OleVariant text(std::string_view utf8) { return OleVariant::fromString(toUtf16(utf8)); }

// The null scalar becomes an empty variant; uaScalar turns that back into the null scalar.
OleVariant toOle(std::monostate) { return {}; }
OleVariant toOle(bool v) { return OleVariant::fromBool(v); }
OleVariant toOle(std::int8_t v) { return OleVariant::fromI1(v); }
OleVariant toOle(std::uint8_t v) { return OleVariant::fromUI1(v); }
OleVariant toOle(std::int16_t v) { return OleVariant::fromI2(v); }
OleVariant toOle(std::uint16_t v) { return OleVariant::fromUI2(v); }
OleVariant toOle(std::int32_t v) { return OleVariant::fromI4(v); }
OleVariant toOle(std::uint32_t v) { return OleVariant::fromUI4(v); }
OleVariant toOle(std::int64_t v) { return OleVariant::fromI8(v); }
OleVariant toOle(std::uint64_t v) { return OleVariant::fromUI8(v); }
OleVariant toOle(float v) { return OleVariant::fromR4(v); }
OleVariant toOle(double v) { return OleVariant::fromR8(v); }
// A null string and an empty one give the same text here, whereas a null ByteString stays distinct
// from an empty one.
OleVariant toOle(const UaString& v) { return text(v.value_or("")); }
OleVariant toOle(const DateTime& v) { return OleVariant::fromDate(toOleDate(v)); }
OleVariant toOle(const Guid& v) { return text(formatGuid(v)); }
OleVariant toOle(const UaByteString& v) {
  return v ? OleVariant::fromByteString(*v) : OleVariant::null();
}
OleVariant toOle(const XmlElement& v) { return text(v.xml.value_or("")); }
OleVariant toOle(const NodeId& v) { return text(formatNodeId(v)); }
OleVariant toOle(const ExpandedNodeId& v) { return text(formatExpandedNodeId(v)); }
OleVariant toOle(const StatusCode& v) { return OleVariant::fromError(v.value); }
OleVariant toOle(const QualifiedName& v) {
  // Namespace 0 is left out of the text: "Value" stays "Value" there but becomes "2:Value" in
  // namespace 2.
  return text(v.namespaceIndex == 0 ? v.name : std::to_string(v.namespaceIndex) + ":" + v.name);
}
OleVariant toOle(const LocalizedText& v) { return text(v.text.value_or("")); }
// Declared ahead of the templates that call toOle, since ordinary name lookup from a template body
// finds only overloads declared before it.
OleVariant toOle(const ExtensionObject& v);
OleVariant toOle(const DataValue& v);
OleVariant toOle(const opcua::Variant& v) { return toOleVariant(v); }
OleVariant toOle(const DiagnosticInfo& v);
template <class T>
OleVariant toOle(const Box<T>& v) {
  // An empty box becomes an empty variant; otherwise the content is converted as if it were not
  // boxed.
  return v ? toOle(*v) : OleVariant();
}
template <Structure T>
requires requires { T::kFieldNames; }
OleVariant toOle(const T& v);

// An enumeration by its name, or by its number where it has none.
template <class E>
requires std::is_enum_v<E> OleVariant toOle(E v) {
  const std::string_view name = enumName(v);
  return name.empty() ? OleVariant::fromI4(static_cast<std::int32_t>(v)) : text(name);
}

// The fields of a structure as a record, added one by one.
class Record {
 public:
  // Names and values grow in step, so equal positions in the two vectors belong together. A
  // structured value becomes a nested record through toOle.
  template <class T>
  void add(std::string_view name, const T& value) {
    names_.push_back(toUtf16(name));
    values_.push_back(toOle(value));
  }
  // An absent field is left out altogether, name included, so records of one type can differ in
  // their number of fields.
  template <class T>
  void addPresent(std::string_view name, const std::optional<T>& value) {
    if (value) add(name, *value);
  }
  // Moves the collected fields out, so it is the last call on a Record.
  OleVariant take(std::string_view typeName) {
    return OleVariant::fromRecord(toUtf16(typeName), std::move(names_), std::move(values_));
  }

 private:
  std::vector<std::u16string> names_;
  std::vector<OleVariant> values_;
};

template <Structure T>
requires requires { T::kFieldNames; }
OleVariant toOle(const T& v) {
  Record record;
  std::size_t field = 0;
  // The comma fold runs from left to right, so the counter pairs the first name with the first
  // field and so on. kFieldNames must therefore list its names in the order fields() returns the
  // members.
  std::apply([&](const auto&... f) { (record.add(T::kFieldNames[field++], f), ...); }, v.fields());
  return record.take(T::kTypeName);
}

OleVariant toOle(const DataValue& v) {
  Record record;
  record.addPresent("Value", v.value);
  record.addPresent("StatusCode", v.status);
  record.addPresent("SourceTimestamp", v.sourceTimestamp);
  record.addPresent("SourcePicoseconds", v.sourcePicoseconds);
  record.addPresent("ServerTimestamp", v.serverTimestamp);
  record.addPresent("ServerPicoseconds", v.serverPicoseconds);
  return record.take("DataValue");
}

// An inner DiagnosticInfo ends up as a record inside this one, so the result is nested as deep as
// the input.
OleVariant toOle(const DiagnosticInfo& v) {
  Record record;
  record.addPresent("SymbolicId", v.symbolicId);
  record.addPresent("NamespaceUri", v.namespaceUri);
  record.addPresent("Locale", v.locale);
  record.addPresent("LocalizedText", v.localizedText);
  if (v.additionalInfo) record.add("AdditionalInfo", v.additionalInfo);
  record.addPresent("InnerStatusCode", v.innerStatusCode);
  if (v.innerDiagnosticInfo) record.add("InnerDiagnosticInfo", v.innerDiagnosticInfo);
  return record.take("DiagnosticInfo");
}

// The standard structures decoded into their fields; any other is shown by its encoding id.
using KnownStructures = std::tuple<ServerStatusDataType, BuildInfo>;

// Gives nullopt both when fromExtensionObject yields no value and when the body fails to decode,
// so the caller can go on to the next type.
template <class T>
std::optional<OleVariant> decodedAs(const ExtensionObject& v) {
  try {
    if (const std::optional<T> value = fromExtensionObject<T>(v)) return toOle(*value);
  } catch (const DecodeError&) {
    // A body that is not what its type id says stays the bytes it is.
  }
  return std::nullopt;
}

OleVariant toOle(const ExtensionObject& v) {
  // No type and no body is the null ExtensionObject (OPC 10000-6, 5.2.2.15).
  if (v.typeId.isNull() && v.encoding == BodyEncoding::None) return {};
  std::optional<OleVariant> known;
  // The default-made tuple only supplies the types to try. The fold stops at the first type that
  // decodes; a further structure is supported by adding it to KnownStructures, provided it has a
  // toOle.
  std::apply(
      [&](auto... types) { (void)((known || (known = decodedAs<decltype(types)>(v))) || ...); },
      KnownStructures{});
  return known ? *std::move(known)
               : OleVariant::fromOpaqueRecord(toUtf16(formatNodeId(v.typeId)), v.body);
}

// The one table of VT and UA built-in type pairs that convert both ways; every other VT
// has no UA counterpart.
template <VarType V, class T>
struct Pair {
  static constexpr VarType vt = V;
  using Ua = T;
};
using TypeTable =
    std::tuple<Pair<VT_BOOL, bool>, Pair<VT_I1, std::int8_t>, Pair<VT_UI1, std::uint8_t>,
               Pair<VT_I2, std::int16_t>, Pair<VT_UI2, std::uint16_t>, Pair<VT_I4, std::int32_t>,
               Pair<VT_UI4, std::uint32_t>, Pair<VT_I8, std::int64_t>, Pair<VT_UI8, std::uint64_t>,
               Pair<VT_R4, float>, Pair<VT_R8, double>, Pair<VT_DATE, DateTime>,
               Pair<VT_BSTR, UaString>, Pair<VT_ERROR, StatusCode>,
               Pair<VT_VARIANT, opcua::Variant>>;

// Calls f with the table's pair for vt; false when vt has none.
template <class F>
bool withPairOf(VarType vt, F f) {
  // The fold stops at the first matching pair, so f runs at most once. The pair is passed as an
  // object because its type carries the UA type that f needs at compile time.
  return std::apply([&](auto... pairs) { return ((pairs.vt == vt && (f(pairs), true)) || ...); },
                    TypeTable{});
}

template <class T, class... Pairs>
constexpr VarType tableVt(std::tuple<Pairs...>) {
  // The result for a type without a pair: std::int16_t finds VT_I2, while DataValue keeps
  // VT_VARIANT.
  VarType vt = VT_VARIANT;
  ((std::is_same_v<T, typename Pairs::Ua> ? (vt = Pairs::vt, 0) : 0), ...);
  return vt;
}

// The VT of array elements of UA type T: the table's, except that the types OLE lacks count as
// text (as toOle gives them); the rest travel as variants.
template <class T>
constexpr VarType elementType() {
  // These types must match the toOle overloads that return text; otherwise the array would
  // announce a VT its elements do not have.
  if constexpr (std::is_same_v<T, Guid> || std::is_same_v<T, XmlElement> ||
                std::is_same_v<T, NodeId> || std::is_same_v<T, ExpandedNodeId> ||
                std::is_same_v<T, QualifiedName> || std::is_same_v<T, LocalizedText>) {
    return VT_BSTR;
  } else {
    return tableVt<T>(TypeTable{});
  }
}

[[noreturn]] void mismatch(VarType vt) {
  throw ComError(DISP_E_TYPEMISMATCH, "Typkonflikt: Variant-Typ " + std::to_string(vt) +
                                          " hat keine OPC UA-Entsprechung");
}

// The UA value of type T of one OLE value; integers are narrowed as OLE does, without a check.
template <class T>
T fromOle(const OleVariant& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v.toInt64() != 0;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    // The low bits are kept: 300 taken as std::int8_t becomes 44.
    return static_cast<T>(v.toInt64());
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(v.toUInt64());
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v.toDouble());
  } else if constexpr (std::is_same_v<T, DateTime>) {
    // Throws a ComError for a date outside the OLE range instead of clamping it.
    return fromOleDate(v.toDouble());
  } else if constexpr (std::is_same_v<T, UaString>) {
    return UaString(toUtf8(v.toString()));
  } else if constexpr (std::is_same_v<T, StatusCode>) {
    return StatusCode{v.toError()};
  } else {
    static_assert(std::is_same_v<T, opcua::Variant>);
    return toUaVariant(v);
  }
}

// The UA scalar of one OLE value of base type vt; empty and null give the null scalar.
opcua::Variant::Scalar uaScalar(const OleVariant& v, VarType vt) {
  // Handled ahead of the table, which has no pair for these two and would lead to a mismatch.
  if (vt == VT_EMPTY || vt == VT_NULL) return std::monostate{};
  opcua::Variant::Scalar scalar;
  // The vt passed in decides the UA type, not the one v carries; for elements of a typed array it
  // is that of the array.
  const bool known = withPairOf(vt, [&](auto pair) {
    using T = typename decltype(pair)::Ua;
    if constexpr (std::is_same_v<T, opcua::Variant>) {
      scalar = Box<opcua::Variant>(fromOle<T>(v));  // a nested variant is boxed in a scalar
    } else {
      scalar = fromOle<T>(v);
    }
  });
  if (!known) mismatch(vt);
  return scalar;
}

opcua::Variant collectBytes(const OleVariant& array) {
  return opcua::Variant::array(array.bytes(), array.dimensions());
}

template <class T>
opcua::Variant collect(const OleVariant& array, VarType vt) {
  std::vector<T> values;
  values.reserve(array.elements().size());
  for (const OleVariant& e : array.elements()) {
    // Elements of a VT_VARIANT array each bring their own type, so a mixed array works; in any
    // other array the common vt applies to each element.
    auto scalar = uaScalar(e, vt == VT_VARIANT ? static_cast<VarType>(e.vt()) : vt);
    if constexpr (std::is_same_v<T, opcua::Variant>) {
      values.push_back(opcua::Variant::fromScalar(std::move(scalar)));
    } else {
      // The scalar holds T because uaScalar looked up the same vt in the same table that gave this
      // function its T.
      values.push_back(std::get<T>(std::move(scalar)));
    }
  }
  // The elements stay one flat list; the dimensions alone carry the shape of a matrix.
  return opcua::Variant::array(std::move(values), array.dimensions());
}

}  // namespace

[[gnu::hot]] OleVariant toOleVariant(const opcua::Variant& value) {
  if (!value.isArray()) {
    return std::visit([](const auto& v) { return toOle(v); }, value.scalarValue());
  }
  // A null array has no value at all; an empty one is still an array.
  if (value.isNullArray()) return {};
  return std::visit(
      [&value](const auto& values) -> OleVariant {
        using Vector = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<Vector, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<Vector, std::vector<std::uint8_t>>) {
          // Bytes go over as one block rather than as one variant per element.
          return OleVariant::fromBytes(values, value.dimensions());
        } else {
          using T = typename Vector::value_type;
          std::vector<OleVariant> elements;
          elements.reserve(values.size());
          // The cast names the element type outright, so that a std::vector<bool>, whose iterators
          // may yield a proxy, still reaches the bool overload.
          for (const auto& e : values) elements.push_back(toOle(static_cast<const T&>(e)));
          return OleVariant::fromArray(elementType<T>(), std::move(elements), value.dimensions());
        }
      },
      value.arrayValue());
}

opcua::Variant toUaVariant(const OleVariant& value) {
  // Strips the array flag to leave the element type: VT_ARRAY with VT_I4 is 0x2003 and becomes 3.
  const auto vt = static_cast<VarType>(value.vt() & ~VT_ARRAY);
  if (!value.isArray()) {
    // Without this check a lone VT_VARIANT would recurse without end: uaScalar would find its
    // pair, and fromOle would call this function again with the same value.
    if (vt == VT_VARIANT) mismatch(vt);
    return opcua::Variant::fromScalar(uaScalar(value, vt));
  }
  // Has to precede the VT_UI1 test, as a ByteString is a scalar in UA while other byte arrays
  // become an array of Byte.
  if (value.isByteString()) return opcua::Variant::scalar(UaByteString(value.bytes()));
  if (vt == VT_UI1) return collectBytes(value);  // kept compact, as bytes
  opcua::Variant result;
  // result is assigned only when a pair matches, so known has to be checked before it is returned.
  const bool known =
      withPairOf(vt, [&](auto pair) { result = collect<typename decltype(pair)::Ua>(value, vt); });
  if (!known) mismatch(vt);
  return result;
}

}  // namespace opcua::com

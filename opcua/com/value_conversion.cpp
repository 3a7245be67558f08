#include "opcua/com/value_conversion.h"

#include "opcua/com/com_error.h"
#include "opcua/com/utf16.h"
#include "opcua/encoding/node_id_text.h"

namespace opcua::com {
namespace {

using OleVariant = com::Variant;

OleVariant text(std::string_view utf8) { return OleVariant::fromString(toUtf16(utf8)); }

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
OleVariant toOle(const UaString& v) { return text(v.value_or("")); }
OleVariant toOle(const DateTime& v) { return OleVariant::fromDate(toOleDate(v)); }
OleVariant toOle(const Guid& v) { return text(formatGuid(v)); }
OleVariant toOle(const UaByteString& v) {
  return v ? OleVariant::fromBytes(*v) : OleVariant::null();
}
OleVariant toOle(const XmlElement& v) { return text(v.xml.value_or("")); }
OleVariant toOle(const NodeId& v) { return text(formatNodeId(v)); }
OleVariant toOle(const ExpandedNodeId& v) { return text(formatExpandedNodeId(v)); }
OleVariant toOle(const StatusCode& v) { return OleVariant::fromUI4(v.value); }
OleVariant toOle(const QualifiedName& v) {
  return text(v.namespaceIndex == 0 ? v.name : std::to_string(v.namespaceIndex) + ":" + v.name);
}
OleVariant toOle(const LocalizedText& v) { return text(v.text.value_or("")); }
OleVariant toOle(const ExtensionObject& v) { return OleVariant::fromBytes(v.body); }
OleVariant toOle(const DataValue& v) { return v.value ? toOleVariant(*v.value) : OleVariant(); }
OleVariant toOle(const opcua::Variant& v) { return toOleVariant(v); }
OleVariant toOle(const DiagnosticInfo&) { return {}; }
template <class T>
OleVariant toOle(const Box<T>& v) {
  return v ? toOle(*v) : OleVariant();
}

// The VT of array elements of UA type T.
template <class T>
constexpr VarType elementType() {
  if constexpr (std::is_same_v<T, bool>) return VT_BOOL;
  if constexpr (std::is_same_v<T, std::int8_t>) return VT_I1;
  if constexpr (std::is_same_v<T, std::uint8_t>) return VT_UI1;
  if constexpr (std::is_same_v<T, std::int16_t>) return VT_I2;
  if constexpr (std::is_same_v<T, std::uint16_t>) return VT_UI2;
  if constexpr (std::is_same_v<T, std::int32_t>) return VT_I4;
  if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, StatusCode>) return VT_UI4;
  if constexpr (std::is_same_v<T, std::int64_t>) return VT_I8;
  if constexpr (std::is_same_v<T, std::uint64_t>) return VT_UI8;
  if constexpr (std::is_same_v<T, float>) return VT_R4;
  if constexpr (std::is_same_v<T, double>) return VT_R8;
  if constexpr (std::is_same_v<T, DateTime>) return VT_DATE;
  if constexpr (std::is_same_v<T, UaString> || std::is_same_v<T, Guid> ||
                std::is_same_v<T, XmlElement> || std::is_same_v<T, NodeId> ||
                std::is_same_v<T, ExpandedNodeId> || std::is_same_v<T, QualifiedName> ||
                std::is_same_v<T, LocalizedText>) {
    return VT_BSTR;
  }
  return VT_VARIANT;
}

[[noreturn]] void mismatch(VarType vt) {
  throw ComError(DISP_E_TYPEMISMATCH, "Typkonflikt: Variant-Typ " + std::to_string(vt) +
                                          " hat keine OPC UA-Entsprechung");
}

template <class T>
T narrowSigned(const OleVariant& v) {
  return static_cast<T>(v.toInt64());
}
template <class T>
T narrowUnsigned(const OleVariant& v) {
  return static_cast<T>(v.toUInt64());
}

DateTime uaDate(OleDate date) {
  try {
    return fromOleDate(date);
  } catch (const std::out_of_range&) {
    throw ComError(DISP_E_OVERFLOW, "Datum außerhalb des OLE-Bereichs");
  }
}

// The UA scalar of one OLE value of base type vt.
opcua::Variant::Scalar uaScalar(const OleVariant& v, VarType vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      return std::monostate{};
    case VT_BOOL:
      return v.toInt64() != 0;
    case VT_I1:
      return narrowSigned<std::int8_t>(v);
    case VT_UI1:
      return narrowUnsigned<std::uint8_t>(v);
    case VT_I2:
      return narrowSigned<std::int16_t>(v);
    case VT_UI2:
      return narrowUnsigned<std::uint16_t>(v);
    case VT_I4:
      return narrowSigned<std::int32_t>(v);
    case VT_UI4:
      return narrowUnsigned<std::uint32_t>(v);
    case VT_I8:
      return v.toInt64();
    case VT_UI8:
      return v.toUInt64();
    case VT_R4:
      return static_cast<float>(v.toDouble());
    case VT_R8:
      return v.toDouble();
    case VT_DATE:
      return uaDate(v.toDouble());
    case VT_BSTR:
      return UaString(toUtf8(v.toString()));
    case VT_VARIANT:
      return Box<opcua::Variant>(toUaVariant(v));
    default:
      mismatch(vt);
  }
}

opcua::Variant collectBytes(const OleVariant& array) {
  return opcua::Variant::array(array.bytes(), array.dimensions());
}

template <class T>
opcua::Variant collect(const OleVariant& array, VarType vt) {
  std::vector<T> values;
  values.reserve(array.elements().size());
  for (const OleVariant& e : array.elements()) {
    auto scalar = uaScalar(e, vt == VT_VARIANT ? static_cast<VarType>(e.vt()) : vt);
    if constexpr (std::is_same_v<T, opcua::Variant>) {
      values.push_back(opcua::Variant::fromScalar(std::move(scalar)));
    } else {
      values.push_back(std::get<T>(std::move(scalar)));
    }
  }
  return opcua::Variant::array(std::move(values), array.dimensions());
}

}  // namespace

OleVariant toOleVariant(const opcua::Variant& value) {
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
          return OleVariant::fromBytes(values, value.dimensions());
        } else {
          using T = typename Vector::value_type;
          std::vector<OleVariant> elements;
          elements.reserve(values.size());
          for (const auto& e : values) elements.push_back(toOle(static_cast<const T&>(e)));
          return OleVariant::fromArray(elementType<T>(), std::move(elements), value.dimensions());
        }
      },
      value.arrayValue());
}

opcua::Variant toUaVariant(const OleVariant& value) {
  const auto vt = static_cast<VarType>(value.vt() & ~VT_ARRAY);
  if (!value.isArray()) {
    if (vt == VT_VARIANT) mismatch(vt);
    return opcua::Variant::fromScalar(uaScalar(value, vt));
  }
  switch (vt) {
    case VT_BOOL:
      return collect<bool>(value, vt);
    case VT_I1:
      return collect<std::int8_t>(value, vt);
    case VT_UI1:
      return collectBytes(value);
    case VT_I2:
      return collect<std::int16_t>(value, vt);
    case VT_UI2:
      return collect<std::uint16_t>(value, vt);
    case VT_I4:
      return collect<std::int32_t>(value, vt);
    case VT_UI4:
      return collect<std::uint32_t>(value, vt);
    case VT_I8:
      return collect<std::int64_t>(value, vt);
    case VT_UI8:
      return collect<std::uint64_t>(value, vt);
    case VT_R4:
      return collect<float>(value, vt);
    case VT_R8:
      return collect<double>(value, vt);
    case VT_DATE:
      return collect<DateTime>(value, vt);
    case VT_BSTR:
      return collect<UaString>(value, vt);
    case VT_VARIANT:
      return collect<opcua::Variant>(value, vt);
    default:
      mismatch(vt);
  }
}

}  // namespace opcua::com

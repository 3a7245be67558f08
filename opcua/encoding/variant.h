#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "opcua/encoding/box.h"
#include "opcua/encoding/cursor.h"
#include "opcua/encoding/date_time.h"
#include "opcua/encoding/diagnostic_info.h"
#include "opcua/encoding/extension_object.h"
#include "opcua/encoding/guid.h"
#include "opcua/encoding/localized_text.h"
#include "opcua/encoding/node_id.h"
#include "opcua/encoding/qualified_name.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/string_types.h"
#include "opcua/encoding/writer.h"

namespace opcua {

// Built-in type ids (OPC 10000-6, 5.1.2); the values are the wire ids.
enum class VariantType : std::uint8_t {
  Null = 0,
  Boolean,
  SByte,
  Byte,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Float,
  Double,
  String,
  DateTime,
  Guid,
  ByteString,
  XmlElement,
  NodeId,
  ExpandedNodeId,
  StatusCode,
  QualifiedName,
  LocalizedText,
  ExtensionObject,
  DataValue,
  Variant,
  DiagnosticInfo,
};

struct DataValue;
class Variant;

// A scalar or an array (optionally a matrix) of one built-in type
// (OPC 10000-6, 5.2.2.16). In both storages the alternative's index equals
// the VariantType id.
class Variant {
 public:
  using Scalar =
      std::variant<std::monostate, bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                   std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, float, double,
                   UaString, DateTime, Guid, UaByteString, XmlElement, NodeId, ExpandedNodeId,
                   StatusCode, QualifiedName, LocalizedText, ExtensionObject, Box<DataValue>,
                   Box<Variant>, DiagnosticInfo>;
  using Array =
      std::variant<std::monostate, std::vector<bool>, std::vector<std::int8_t>,
                   std::vector<std::uint8_t>, std::vector<std::int16_t>, std::vector<std::uint16_t>,
                   std::vector<std::int32_t>, std::vector<std::uint32_t>, std::vector<std::int64_t>,
                   std::vector<std::uint64_t>, std::vector<float>, std::vector<double>,
                   std::vector<UaString>, std::vector<DateTime>, std::vector<Guid>,
                   std::vector<UaByteString>, std::vector<XmlElement>, std::vector<NodeId>,
                   std::vector<ExpandedNodeId>, std::vector<StatusCode>, std::vector<QualifiedName>,
                   std::vector<LocalizedText>, std::vector<ExtensionObject>, std::vector<DataValue>,
                   std::vector<Variant>, std::vector<DiagnosticInfo>>;

  Variant() = default;

  // Defined below DataValue: a Variant can only be made once DataValue is complete (clang
  // checks these bodies where they stand).
  template <class T>
  static Variant scalar(T value);

  // dimensions empty: a one-dimensional array. Otherwise their product must
  // equal values.size() (StackError(BadInvalidArgument) if not).
  template <class T>
  static Variant array(std::vector<T> values, std::vector<std::int32_t> dimensions = {});

  static Variant fromScalar(Scalar s);
  static Variant fromArray(Array a, std::vector<std::int32_t> dimensions = {});
  // A null array of type T (length -1 on the wire), distinct from an empty one.
  template <class T>
  static Variant nullArray();

  bool isArray() const noexcept { return array_.index() != 0; }
  // An array whose length on the wire was -1; it holds no elements.
  bool isNullArray() const noexcept { return nullArray_; }

  bool isEmpty() const noexcept { return !isArray() && scalar_.index() == 0; }
  VariantType type() const noexcept {
    return static_cast<VariantType>(isArray() ? array_.index() : scalar_.index());
  }

  // The scalar of type T, or nullptr when the variant holds something else.
  template <class T>
  const T* scalarIf() const noexcept {
    if constexpr (std::is_same_v<T, DataValue> || std::is_same_v<T, Variant>) {
      const auto* box = std::get_if<Box<T>>(&scalar_);
      return box ? box->get() : nullptr;
    } else {
      return std::get_if<T>(&scalar_);
    }
  }
  template <class T>
  const std::vector<T>* arrayIf() const noexcept {
    return std::get_if<std::vector<T>>(&array_);
  }

  const Scalar& scalarValue() const noexcept { return scalar_; }
  const Array& arrayValue() const noexcept { return array_; }
  // Empty for scalars and one-dimensional arrays.
  const std::vector<std::int32_t>& dimensions() const noexcept { return dimensions_; }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  friend void decode(Cursor& c, Variant& v);
  void checkDimensions() const;

  Scalar scalar_;
  Array array_;
  std::vector<std::int32_t> dimensions_;
  bool nullArray_ = false;
};

// OPC 10000-6, 5.2.2.17: a value with its status and timestamps, each
// field present or not as the mask says.
struct DataValue {
  std::optional<Variant> value;
  std::optional<StatusCode> status;
  std::optional<DateTime> sourceTimestamp;
  std::optional<std::uint16_t> sourcePicoseconds;
  std::optional<DateTime> serverTimestamp;
  std::optional<std::uint16_t> serverPicoseconds;
  friend bool operator==(const DataValue&, const DataValue&) = default;
};

template <class T>
Variant Variant::scalar(T value) {
  Variant v;
  if constexpr (std::is_same_v<T, DataValue> || std::is_same_v<T, Variant>) {
    v.scalar_.template emplace<Box<T>>(std::move(value));
  } else {
    v.scalar_.template emplace<T>(std::move(value));
  }
  return v;
}

template <class T>
Variant Variant::array(std::vector<T> values, std::vector<std::int32_t> dimensions) {
  Variant v;
  v.array_.template emplace<std::vector<T>>(std::move(values));
  v.dimensions_ = std::move(dimensions);
  v.checkDimensions();
  return v;
}

template <class T>
Variant Variant::nullArray() {
  Variant v = array(std::vector<T>{});
  v.nullArray_ = true;
  return v;
}

inline Variant Variant::fromScalar(Scalar s) {
  Variant v;
  v.scalar_ = std::move(s);
  return v;
}

inline Variant Variant::fromArray(Array a, std::vector<std::int32_t> dimensions) {
  Variant v;
  v.array_ = std::move(a);
  v.dimensions_ = std::move(dimensions);
  v.checkDimensions();
  return v;
}

void decode(Cursor& c, Variant& v);
void encode(Writer& w, const Variant& v);
void decode(Cursor& c, DataValue& v);
void encode(Writer& w, const DataValue& v);

}  // namespace opcua

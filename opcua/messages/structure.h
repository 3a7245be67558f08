#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "opcua/encoding/builtin_types.h"

// Structures are encoded as their fields in order (OPC 10000-6, 5.2.6).
// A structure lists its fields once with TERVALO_STRUCTURE; the generic
// decode/encode below walk that list, so no structure repeats the walk.
#define TERVALO_STRUCTURE(Type, encodingId, ...)                \
  static constexpr std::uint32_t kEncodingId = encodingId;      \
  static constexpr std::string_view kTypeName = #Type;          \
  static constexpr std::string_view kArrayName = #Type "-Feld"; \
  auto fields() { return std::tie(__VA_ARGS__); }               \
  auto fields() const { return std::tie(__VA_ARGS__); }         \
  friend bool operator==(const Type&, const Type&) = default

namespace opcua {

template <class T>
concept Structure = requires(T& v) {
  { T::kEncodingId } -> std::convertible_to<std::uint32_t>;
  v.fields();
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Enumerations travel as Int32 (OPC 10000-6, 5.2.4).
template <class T>
constexpr std::string_view arrayName() {
  if constexpr (requires { T::kArrayName; }) {
    return T::kArrayName;
  } else if constexpr (std::is_same_v<T, DataValue>) {
    return "DataValue-Feld";
  } else if constexpr (std::is_same_v<T, StatusCode>) {
    return "StatusCode-Feld";
  } else if constexpr (std::is_same_v<T, DiagnosticInfo>) {
    return "DiagnosticInfo-Feld";
  } else if constexpr (std::is_same_v<T, UaString>) {
    return "String-Feld";
  } else {
    return "Feld";
  }
}

template <class T>
void decodeField(Cursor& c, T& field) {
  if constexpr (std::is_enum_v<T>) {
    field = static_cast<T>(c.readInt32());
  } else if constexpr (IsVector<T>::value) {
    decodeArray(c, field, arrayName<typename T::value_type>());
  } else {
    decode(c, field);
  }
}

template <class T>
void encodeField(Writer& w, const T& field) {
  if constexpr (std::is_enum_v<T>) {
    w.writeInt32(static_cast<std::int32_t>(field));
  } else if constexpr (IsVector<T>::value) {
    encodeArray(w, field);
  } else {
    encode(w, field);
  }
}

}  // namespace detail

template <Structure T>
void decode(Cursor& c, T& v) {
  std::apply([&c](auto&... f) { (detail::decodeField(c, f), ...); }, v.fields());
}

template <Structure T>
void encode(Writer& w, const T& v) {
  std::apply([&w](const auto&... f) { (detail::encodeField(w, f), ...); }, v.fields());
}

// The type id of T's binary encoding, as it precedes a message body.
template <Structure T>
NodeId encodingIdOf() {
  return NodeId(0, T::kEncodingId);
}

// A service message on the wire: its encoding id, then its fields
// (OPC 10000-6, 7.1.2.3).
template <Structure T>
void encodeMessage(Writer& w, const T& message) {
  encode(w, encodingIdOf<T>());
  encode(w, message);
}

template <Structure T>
ExtensionObject toExtensionObject(const T& value) {
  Writer body;
  encode(body, value);
  return ExtensionObject{encodingIdOf<T>(), BodyEncoding::ByteString, std::move(body).take()};
}

// The body decoded as T when the object holds T's binary encoding, else nullopt.
template <Structure T>
std::optional<T> fromExtensionObject(const ExtensionObject& object) {
  if (object.encoding != BodyEncoding::ByteString || object.typeId != encodingIdOf<T>()) {
    return std::nullopt;
  }
  Cursor c(object.body);
  T value{};
  decode(c, value);
  return value;
}

}  // namespace opcua

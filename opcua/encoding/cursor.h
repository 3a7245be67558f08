#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "opcua/encoding/stack_error.h"

namespace opcua {

// Thrown for any malformed or truncated input, with status BadDecodingError; the text
// names what was being decoded and the byte offset where it failed.
class DecodeError : public StackError {
 public:
  explicit DecodeError(const std::string& detail);
  DecodeError withContext(std::string_view context) const {
    return DecodeError(std::string(context) + what());
  }
};

// The one reader for untrusted bytes. Every read is checked against what
// remains; lengths from the wire are checked before anything is allocated.
class Cursor {
 public:
  // Variant, DataValue, DiagnosticInfo and ExtensionObject may nest; deeper
  // input is rejected so hostile messages cannot exhaust the stack.
  static constexpr int kMaxDepth = 100;

  explicit Cursor(std::span<const std::uint8_t> data) noexcept : data_(data) {}

  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  bool atEnd() const noexcept { return pos_ == data_.size(); }

  bool readBoolean() { return readByte() != 0; }
  std::uint8_t readByte() { return need(1, "Byte")[0]; }
  std::int8_t readSByte() { return static_cast<std::int8_t>(readByte()); }
  std::uint16_t readUInt16() { return readLittle<std::uint16_t>("UInt16"); }
  std::int16_t readInt16() { return static_cast<std::int16_t>(readLittle<std::uint16_t>("Int16")); }
  std::uint32_t readUInt32() { return readLittle<std::uint32_t>("UInt32"); }
  std::int32_t readInt32() { return static_cast<std::int32_t>(readLittle<std::uint32_t>("Int32")); }
  std::uint64_t readUInt64() { return readLittle<std::uint64_t>("UInt64"); }
  std::int64_t readInt64() { return static_cast<std::int64_t>(readLittle<std::uint64_t>("Int64")); }
  float readFloat() { return std::bit_cast<float>(readLittle<std::uint32_t>("Float")); }
  double readDouble() { return std::bit_cast<double>(readLittle<std::uint64_t>("Double")); }

  // A view of the next n bytes; the cursor moves past them.
  std::span<const std::uint8_t> bytes(std::size_t n, std::string_view what = "Bytes") {
    return need(n, what);
  }

  // Int32 length prefix of a String or ByteString: -1 means null, other
  // negatives are invalid, and a length beyond the bytes left fails here.
  std::int32_t readByteLength(std::string_view what);

  // Int32 length prefix of an array: -1 means null. Each element takes at
  // least minElementSize bytes, so longer claims than the bytes left fail.
  std::int32_t readArrayLength(std::string_view what, std::size_t minElementSize = 1);

  [[noreturn]] void fail(std::string_view what, std::string_view problem) const;

  // Counts one level of nesting for as long as it lives.
  class DepthGuard {
   public:
    DepthGuard(Cursor& cursor, std::string_view what);
    ~DepthGuard() { --cursor_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Cursor& cursor_;
  };

 private:
  std::span<const std::uint8_t> need(std::size_t n, std::string_view what) {
    if (n > remaining()) failShort(n, what);
    auto view = data_.subspan(pos_, n);
    pos_ += n;
    return view;
  }

  template <class T>
  T readLittle(std::string_view what) {
    auto src = need(sizeof(T), what);
    T value;
    std::memcpy(&value, src.data(), sizeof(T));
    if constexpr (std::endian::native == std::endian::big) value = swapBytes(value);
    return value;
  }

  template <class T>
  static T swapBytes(T value) {
    T out = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      out = static_cast<T>((out << 8) | ((value >> (8 * i)) & 0xFF));
    }
    return out;
  }

  [[noreturn]] void failShort(std::size_t n, std::string_view what) const;

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace opcua

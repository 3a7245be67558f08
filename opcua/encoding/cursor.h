#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "opcua/encoding/byte_order.h"
#include "opcua/encoding/stack_error.h"

namespace opcua {

// Thrown for any malformed or truncated input, with status BadDecodingError; the text
// names what was being decoded and the byte offset where it failed.
class DecodeError : public StackError {
 public:
  explicit DecodeError(const std::string& detail);
  DecodeError withContext(std::string_view context) const {
    return DecodeError(status(), std::string(context) + what());
  }

 protected:
  DecodeError(std::uint32_t status, const std::string& detail) : StackError(status, detail) {}
};

// The decoded form would take more memory than one message may: well-formed but refused,
// with status BadEncodingLimitsExceeded.
class DecodeLimitError : public DecodeError {
 public:
  explicit DecodeLimitError(const std::string& detail);
};

// The one reader for untrusted bytes. Every read is checked against what
// remains; lengths from the wire are checked before anything is allocated.
class Cursor {
 public:
  // Variant, DataValue, DiagnosticInfo and ExtensionObject may nest; deeper
  // input is rejected so hostile messages cannot exhaust the stack.
  static constexpr int kMaxDepth = 100;
  // Memory the decoded form of one input may take. A length is only checked against the
  // bytes left, while one element in memory may be a hundred times its smallest encoding,
  // so every allocation a length causes is charged here first. With a 16 MiB message
  // beside it this keeps one decode well within 256 MiB.
  static constexpr std::size_t kMemoryBudget = 128 * 1024 * 1024;

  explicit Cursor(std::span<const std::uint8_t> data,
                  std::size_t memoryBudget = kMemoryBudget) noexcept
      : data_(data), budget_(memoryBudget) {}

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

  // Books bytes of decoded memory against the budget; DecodeLimitError once it is spent.
  void charge(std::size_t bytes, std::string_view what);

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
    return littleEndian(value);
  }

  [[noreturn]] void failShort(std::size_t n, std::string_view what) const;

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::size_t budget_;
};

}  // namespace opcua

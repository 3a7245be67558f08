#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "opcua/encoding/stack_error.h"

namespace opcua {

// Thrown with status BadEncodingError when a value cannot be represented in UA Binary
// (e.g. an array longer than an Int32 length allows).
class EncodeError : public StackError {
 public:
  explicit EncodeError(const std::string& detail);
};

// Appends UA Binary primitives (little-endian) to a byte buffer it owns.
class Writer {
 public:
  Writer() = default;
  // Takes over a buffer (its capacity is reused; its content is dropped).
  explicit Writer(std::vector<std::uint8_t> buffer) : buf_(std::move(buffer)) { buf_.clear(); }

  void reserve(std::size_t n) { buf_.reserve(n); }
  std::size_t size() const noexcept { return buf_.size(); }
  std::span<const std::uint8_t> data() const noexcept { return buf_; }
  std::vector<std::uint8_t> take() && { return std::move(buf_); }

  void writeBoolean(bool v) { buf_.push_back(v ? 1 : 0); }
  void writeByte(std::uint8_t v) { buf_.push_back(v); }
  void writeSByte(std::int8_t v) { buf_.push_back(static_cast<std::uint8_t>(v)); }
  void writeUInt16(std::uint16_t v) { writeLittle(v); }
  void writeInt16(std::int16_t v) { writeLittle(static_cast<std::uint16_t>(v)); }
  void writeUInt32(std::uint32_t v) { writeLittle(v); }
  void writeInt32(std::int32_t v) { writeLittle(static_cast<std::uint32_t>(v)); }
  void writeUInt64(std::uint64_t v) { writeLittle(v); }
  void writeInt64(std::int64_t v) { writeLittle(static_cast<std::uint64_t>(v)); }
  void writeFloat(float v) { writeLittle(std::bit_cast<std::uint32_t>(v)); }
  void writeDouble(double v) { writeLittle(std::bit_cast<std::uint64_t>(v)); }
  void writeBytes(std::span<const std::uint8_t> bytes) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  }

  // Overwrites four bytes already written, e.g. a message size known only
  // once the body is encoded. Throws StackError(BadInternalError) past the end.
  void patchUInt32(std::size_t offset, std::uint32_t v);

 private:
  template <class T>
  void writeLittle(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
  }

  std::vector<std::uint8_t> buf_;
};

}  // namespace opcua

#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "opcua/encoding/byte_order.h"
#include "opcua/encoding/stack_error.h"

namespace opcua {

// Thrown with status BadEncodingError when a value cannot be represented in UA Binary
// (e.g. an array longer than an Int32 length allows).
class EncodeError : public StackError {
 public:
  explicit EncodeError(const std::string& detail);
};

// Appends UA Binary primitives (little-endian) to a byte buffer it owns. The buffer is kept
// larger than what is written, so that a primitive costs one check and one store, not a
// capacity check per byte.
class Writer {
 public:
  Writer() = default;
  // Takes over a buffer (its capacity is reused; its content is dropped: its bytes are room
  // for the new ones).
  explicit Writer(std::vector<std::uint8_t> buffer) : buf_(std::move(buffer)) {}
  Writer(const Writer&) = default;
  Writer& operator=(const Writer&) = default;
  // A writer moved from is empty, as its buffer is.
  Writer(Writer&& other) noexcept
      : buf_(std::move(other.buf_)), used_(std::exchange(other.used_, 0)) {}
  Writer& operator=(Writer&& other) noexcept {
    buf_ = std::move(other.buf_);
    used_ = std::exchange(other.used_, 0);
    return *this;
  }

  void reserve(std::size_t n) { buf_.reserve(n); }
  std::size_t size() const noexcept { return used_; }
  std::span<const std::uint8_t> data() const noexcept { return {buf_.data(), used_}; }
  std::vector<std::uint8_t> take() && {
    buf_.resize(used_);
    used_ = 0;
    return std::move(buf_);
  }

  void writeBoolean(bool v) { writeByte(v ? 1 : 0); }
  void writeByte(std::uint8_t v) { *room(1) = v; }
  void writeSByte(std::int8_t v) { writeByte(static_cast<std::uint8_t>(v)); }
  void writeUInt16(std::uint16_t v) { writeLittle(v); }
  void writeInt16(std::int16_t v) { writeLittle(static_cast<std::uint16_t>(v)); }
  void writeUInt32(std::uint32_t v) { writeLittle(v); }
  void writeInt32(std::int32_t v) { writeLittle(static_cast<std::uint32_t>(v)); }
  void writeUInt64(std::uint64_t v) { writeLittle(v); }
  void writeInt64(std::int64_t v) { writeLittle(static_cast<std::uint64_t>(v)); }
  void writeFloat(float v) { writeLittle(std::bit_cast<std::uint32_t>(v)); }
  void writeDouble(double v) { writeLittle(std::bit_cast<std::uint64_t>(v)); }
  void writeBytes(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
  }

  // Overwrites four bytes already written, e.g. a message size known only
  // once the body is encoded. Throws StackError(BadInternalError) past the end.
  void patchUInt32(std::size_t offset, std::uint32_t v);

 private:
  template <class T>
  void writeLittle(T v) {
    const T ordered = littleEndian(v);
    std::memcpy(room(sizeof(T)), &ordered, sizeof(T));
  }

  // Where the next n bytes go, counted as written.
  std::uint8_t* room(std::size_t n) {
    if (buf_.size() - used_ < n) grow(n);
    std::uint8_t* at = buf_.data() + used_;
    used_ += n;
    return at;
  }
  void grow(std::size_t n);

  // Bytes [0, used_) are written; the rest up to buf_.size() is room for the next ones.
  std::vector<std::uint8_t> buf_;
  std::size_t used_ = 0;
};

}  // namespace opcua

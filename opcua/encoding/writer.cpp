#include "opcua/encoding/writer.h"

#include <algorithm>
#include <string>

#include "opcua/encoding/status_code.h"

namespace opcua {

EncodeError::EncodeError(const std::string& detail)
    : StackError(status::BadEncodingError, detail) {}

namespace {
constexpr std::size_t kFirstRoom = 64;
}

void Writer::grow(std::size_t n) {
  const std::size_t needed = used_ + n;
  std::size_t size = std::max({needed, 2 * buf_.size(), kFirstRoom});
  // Within the capacity the buffer has, so that a kept buffer is not allocated anew.
  if (needed <= buf_.capacity()) size = std::min(size, buf_.capacity());
  buf_.resize(size);
}

[[gnu::hot]] void Writer::patchUInt32(std::size_t offset, std::uint32_t v) {
  if (offset > used_ || used_ - offset < 4) {
    // A patch past the end is a fault of the encoder itself, not of the value.
    throw StackError(status::BadInternalError, "Writer::patchUInt32: offset " +
                                                   std::to_string(offset) + " beyond the " +
                                                   std::to_string(used_) + " bytes written");
  }
  for (std::size_t i = 0; i < 4; ++i) buf_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace opcua

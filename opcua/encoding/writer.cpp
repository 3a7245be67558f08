#include "opcua/encoding/writer.h"

#include <string>

#include "opcua/encoding/status_code.h"

namespace opcua {

EncodeError::EncodeError(const std::string& detail)
    : StackError(status::BadEncodingError, detail) {}

void Writer::patchUInt32(std::size_t offset, std::uint32_t v) {
  if (offset > buf_.size() || buf_.size() - offset < 4) {
    // A patch past the end is a fault of the encoder itself, not of the value.
    throw StackError(status::BadInternalError, "Writer::patchUInt32: offset " +
                                                   std::to_string(offset) + " beyond the " +
                                                   std::to_string(buf_.size()) + " bytes written");
  }
  for (std::size_t i = 0; i < 4; ++i) buf_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace opcua

#include "opcua/encoding/cursor.h"

namespace opcua {

void Cursor::fail(std::string_view what, std::string_view problem) const {
  std::string text = "decoding ";
  text += what;
  text += " at offset ";
  text += std::to_string(pos_);
  text += ": ";
  text += problem;
  throw DecodeError(text);
}

void Cursor::failShort(std::size_t n, std::string_view what) const {
  fail(what, "needs " + std::to_string(n) + " bytes, " + std::to_string(remaining()) + " left");
}

std::int32_t Cursor::readByteLength(std::string_view what) {
  const std::int32_t length = readInt32();
  if (length < -1) fail(what, "negative length " + std::to_string(length));
  if (length > 0 && static_cast<std::size_t>(length) > remaining()) {
    fail(what, "length " + std::to_string(length) + " exceeds the " + std::to_string(remaining()) +
                   " bytes left");
  }
  return length;
}

std::int32_t Cursor::readArrayLength(std::string_view what, std::size_t minElementSize) {
  const std::int32_t length = readInt32();
  if (length < -1) fail(what, "negative array length " + std::to_string(length));
  if (length > 0 && static_cast<std::size_t>(length) > remaining() / minElementSize) {
    fail(what, "array of " + std::to_string(length) + " elements exceeds the " +
                   std::to_string(remaining()) + " bytes left");
  }
  return length;
}

void Cursor::charge(std::size_t bytes, std::string_view what) {
  if (bytes > budget_) {
    throw DecodeLimitError("decoding " + std::string(what) + " at offset " + std::to_string(pos_) +
                           ": needs " + std::to_string(bytes) + " bytes of memory, beyond the " +
                           std::to_string(budget_) + " left of the limit for one message");
  }
  budget_ -= bytes;
}

Cursor::DepthGuard::DepthGuard(Cursor& cursor, std::string_view what) : cursor_(cursor) {
  if (cursor_.depth_ >= kMaxDepth) {
    cursor_.fail(what, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  ++cursor_.depth_;
}

}  // namespace opcua

/*
 * Holds the checks behind Cursor's reads: length prefixes are compared with the bytes left,
 * decoded memory with a budget and nesting with a fixed depth, and a breach throws before the
 * caller allocates or descends.
 */
#include "opcua/encoding/cursor.h"

#include "opcua/encoding/status_code.h"

namespace opcua {

DecodeError::DecodeError(const std::string& detail)
    : StackError(status::BadDecodingError, detail) {}

DecodeLimitError::DecodeLimitError(const std::string& detail)
    : DecodeError(status::BadEncodingLimitsExceeded, detail) {}

// pos_ is the offset after what was already read, so a bad length is reported 4 bytes past the
// start of its prefix.
void Cursor::fail(std::string_view what, std::string_view problem) const {
  std::string text = "Dekodieren von ";
  text += what;
  text += " bei Offset ";
  text += std::to_string(pos_);
  text += ": ";
  text += problem;
  throw DecodeError(text);
}

void Cursor::failShort(std::size_t n, std::string_view what) const {
  fail(what, std::to_string(n) + " Bytes nötig, " + std::to_string(remaining()) + " übrig");
}

std::int32_t Cursor::readByteLength(std::string_view what) {
  const std::int32_t length = readInt32();
  if (length < -1) fail(what, "negative Länge " + std::to_string(length));
  // Testing for a positive length first keeps -1 from becoming a huge unsigned number.
  if (length > 0 && static_cast<std::size_t>(length) > remaining()) {
    fail(what, "Länge " + std::to_string(length) + " übersteigt die " +
                   std::to_string(remaining()) + " übrigen Bytes");
  }
  return length;
}

[[gnu::hot]] std::int32_t Cursor::readArrayLength(std::string_view what,
                                                  std::size_t minElementSize) {
  const std::int32_t length = readInt32();
  if (length < -1) fail(what, "negative Feldlänge " + std::to_string(length));
  // Dividing avoids the overflow a product could have: 10 bytes left at 4 per element allow 2.
  // minElementSize must not be 0.
  if (length > 0 && static_cast<std::size_t>(length) > remaining() / minElementSize) {
    fail(what, "Feld mit " + std::to_string(length) + " Elementen übersteigt die " +
                   std::to_string(remaining()) + " übrigen Bytes");
  }
  return length;
}

[[gnu::hot]] void Cursor::charge(std::size_t bytes, std::string_view what) {
  if (bytes > budget_) {
    throw DecodeLimitError("Dekodieren von " + std::string(what) + " bei Offset " +
                           std::to_string(pos_) + ": " + std::to_string(bytes) +
                           " Bytes Speicher nötig, mehr als die " + std::to_string(budget_) +
                           " vom Limit einer Nachricht übrigen");
  }
  // Charges add up over the cursor's life and are not handed back.
  budget_ -= bytes;
}

[[gnu::hot]] Cursor::DepthGuard::DepthGuard(Cursor& cursor, std::string_view what)
    : cursor_(cursor) {
  // Throws before counting, since a guard whose constructor throws never runs the destructor that
  // would count down.
  if (cursor_.depth_ >= kMaxDepth) {
    cursor_.fail(what, "Verschachtelung tiefer als " + std::to_string(kMaxDepth) + " Ebenen");
  }
  ++cursor_.depth_;
}

}  // namespace opcua

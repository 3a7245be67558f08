/*
 * Converts bytes to hex text and back, a digit pair per byte, with fromHex refusing malformed text
 * instead of skipping it.
 */
#include "hex.h"

#include <stdexcept>

namespace testsupport {
namespace {

// Returns -1, outside the range 0 to 15, for a character that is no digit.
int digitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

Bytes fromHex(std::string_view hex) {
  // An even length is also what keeps hex[i + 1] within the text below.
  if (hex.size() % 2 != 0) {
    throw std::invalid_argument("odd count of hex digits: " + std::string(hex));
  }
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digitValue(hex[i]);
    const int low = digitValue(hex[i + 1]);
    if (high < 0 || low < 0) throw std::invalid_argument("not hex: " + std::string(hex));
    // "f0" gives 15 << 4 | 0, which is 240.
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace testsupport

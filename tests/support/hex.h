#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace testsupport {

// Bytes as the reference scripts write them: two lowercase hex digits a byte, no separators;
// no bytes are the empty text.
std::string toHex(std::span<const std::uint8_t> bytes);

// The bytes of such a text (either case); throws std::invalid_argument for an odd count of
// digits or anything that is not a hex digit, so that a garbled answer cannot pass as bytes.
Bytes fromHex(std::string_view hex);

}  // namespace testsupport

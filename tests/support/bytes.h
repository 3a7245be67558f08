#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// Bytes on the wire, as the tests write them out and compare them.
using Bytes = std::vector<std::uint8_t>;

}  // namespace testsupport

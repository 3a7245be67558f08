#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace opcua {

// Standard alphabet with '=' padding (RFC 4648, 4), as opaque node-id text uses.
std::string encodeBase64(std::span<const std::uint8_t> bytes);
// nullopt for characters outside the alphabet or a bad length/padding.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace opcua

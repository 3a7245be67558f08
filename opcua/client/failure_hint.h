#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace opcua::client {

// The step a failure came from: an opening step ("TCP connect", "HEL", ...) or a call on an
// open connection.
inline constexpr std::string_view kCallStep = "";

// What the user should check for a failure with this status in this step, in German; null
// where nothing better than the text itself is known. Failures whose text already says what to
// do (an untrusted certificate, no matching endpoint, a malformed node id) have none.
const char* failureHint(std::uint32_t status, std::string_view step);

// The final text of a failure, its hint, if any, at the end: "...; prüfen: ...".
std::string withHint(std::string text, std::uint32_t status, std::string_view step);

}  // namespace opcua::client

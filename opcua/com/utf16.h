#pragma once

#include <string>
#include <string_view>

namespace opcua::com {

// UA strings are UTF-8, the object model's texts UTF-16. Malformed input becomes U+FFFD
// rather than failing, so a server's odd text still reaches the window.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

}  // namespace opcua::com

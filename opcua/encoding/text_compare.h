#pragma once

#include <algorithm>
#include <string_view>

namespace opcua {

// Equal but for the case of ASCII letters, as names of modes and policies are matched; other
// bytes compare as they are, whatever the locale.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  constexpr auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [lower](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace opcua

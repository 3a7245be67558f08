#pragma once

#include <string_view>

namespace bench {

// Whether an opc.tcp URL names the loopback host, the only one a benchmark talks to.
inline bool isLoopbackUrl(std::string_view url) {
  for (std::string_view prefix :
       {"opc.tcp://127.0.0.1:", "opc.tcp://[::1]:", "opc.tcp://localhost:"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace bench

#pragma once

#include <string>
#include <vector>

namespace opcua::pki {

// The IPv4 and IPv6 addresses of this host's interfaces as text, sorted, each once; loopback
// and link-local addresses left out (a peer cannot reach us by them, and a link-local one needs
// its interface, which a certificate cannot name).
std::vector<std::string> hostAddresses();

}  // namespace opcua::pki
